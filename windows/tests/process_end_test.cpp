// The process-end helper (support/process_end.h) on children whose end is
// made to hang where the test chooses: in the detach or the TLS callback of a
// module of the build tree (the project's code on the path: a failure at
// once), in the detach of a module in the system folder (as wine's own C
// runtime hang: run once more, a second hang a failure) or in project code
// such a detach calls, before the end (a program that never returns from
// main: a failure, never a second run), and after a run whose tests failed
// (a failure, whatever the hang). The child is this program, loading
// end_stall.dll from one of the two folders, with threads alive.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "windows/tests/support/process_end.h"

namespace {

constexpr DWORD FAILED_CODE = 7;
constexpr auto RUN_LIMIT = std::chrono::seconds(20);
constexpr int MANY_LOADS = 600;

std::wstring folder_of(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The stall DLL as one of the system's modules.
std::wstring system_copy()
{
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\palm_end_stall_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
}

std::wstring widened(const char* text) { return std::wstring(text, text + std::strlen(text)); }

int lines_in(const std::wstring& path) {
    std::ifstream file(path.c_str());
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    return lines;
}

enum class where { build_tree, system_folder, nowhere };

struct end_case {
    const char* name;
    where dll;
    const char* stall;  // PALM_END_STALL, "once" standing for "once:<event>"; null for none
    // What the child does besides (any of): 'f' its tests fail on the run
    // before the stall's event is set; 'l' loads a system DLL after the stall
    // DLL, which its end then detaches first; 's' gives the stall DLL a
    // function of this program that spins; 'x' ends with ExitProcess, not by
    // returning from main; 'm' loads and frees the stall DLL many times first
    // (more modules than the record has places for).
    const char* child;
    bool stuck_in_main;
    int runs;
    bool ended;
    DWORD code;
    const char* failure;  // a part of the failure expected, or "" for none
};

class process_end_helper : public ::testing::TestWithParam<end_case> {};

TEST_P(process_end_helper, tells_the_projects_hang_from_another)
{
    const end_case& c = GetParam();
    const std::wstring project_dll = folder_of(palm_test::own_path()) + L"end_stall.dll";
    std::wstring dll = project_dll;
    if (c.dll == where::system_folder) {
        dll = system_copy();
        ASSERT_TRUE(CopyFileW(project_dll.c_str(), dll.c_str(), FALSE)) << "the system folder cannot be written";
    }
    const std::wstring event_name = L"palm_end_stall_" + std::to_wstring(GetCurrentProcessId());
    const HANDLE once = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(once, nullptr);
    std::wstring stall;
    if (c.stall) {
        stall = widened(c.stall);
        const std::size_t at = stall.rfind(L"once");
        if (at != std::wstring::npos && at + 4 == stall.size()) stall += L":" + event_name;
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"PALM_END_STALL", c.stall ? stall.c_str() : nullptr));
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring retry_log = temp + (L"palm_end_retries_" + std::to_wstring(GetCurrentProcessId()) + L".txt");
    DeleteFileW(retry_log.c_str());
    ASSERT_TRUE(SetEnvironmentVariableW(L"PALM_END_RETRY_LOG", retry_log.c_str()));

    const std::wstring command =
        L"\"" + palm_test::own_path() + L"\" " +
        (c.stuck_in_main ? std::wstring(L"--stuck-in-main")
                         : L"--child \"" + dll + L"\" " + event_name + L" \"" + widened(c.child) + L"\"");
    const palm_test::ending_result result = palm_test::run_ending_child(command, RUN_LIMIT);
    SetEnvironmentVariableW(L"PALM_END_STALL", nullptr);
    SetEnvironmentVariableW(L"PALM_END_RETRY_LOG", nullptr);
    CloseHandle(once);
    if (c.dll == where::system_folder) DeleteFileW(dll.c_str());
    const int retries_logged = lines_in(retry_log);
    DeleteFileW(retry_log.c_str());

    EXPECT_EQ(result.runs, c.runs);
    EXPECT_EQ(result.ended, c.ended);
    if (c.ended) {
        EXPECT_EQ(result.code, c.code);
    }
    if (*c.failure) {
        EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
    } else {
        EXPECT_EQ(result.failure, "");
    }
    // Every run again, and only those, is in the log.
    EXPECT_EQ(retries_logged, c.runs - 1);
}

INSTANTIATE_TEST_SUITE_P(
    children, process_end_helper,
    ::testing::Values(end_case{"ends", where::build_tree, nullptr, "f", false, 1, true, FAILED_CODE, ""},
                      end_case{"project_detach_hangs", where::build_tree, "always", "", false, 1, false, 0,
                               "end_stall.dll's process-end detach was entered and never returned"},
                      end_case{"system_detach_hangs_once", where::system_folder, "once", "", false, 2, true, 0, ""},
                      end_case{"system_detach_hangs_twice", where::system_folder, "always", "", false, 2, false, 0,
                               "hung at its end twice"},
                      end_case{"stuck_before_the_end", where::nowhere, nullptr, "", true, 1, false, 0,
                               "before any module's process-end detach"},
                      // A run whose tests failed is not run again, though its second run
                      // would pass and its hang is wine's.
                      end_case{"failed_run_hangs_in_system_detach", where::system_folder, "once", "f", false, 1, false,
                               0, "its run had failed (exit code 7)"},
                      // An end begun by ExitProcess, not by main's return, is as clean.
                      end_case{"exit_process_then_system_detach_hangs_once", where::system_folder, "once", "x", false,
                               2, true, 0, ""},
                      // The TLS callback of a project DLL that is not the first to detach
                      // (another DLL loaded after it), hanging once.
                      end_case{"project_tls_callback_hangs", where::build_tree, "tls:once", "l", false, 1, false, 0,
                               "end_stall.dll's process-end TLS callbacks were entered and never returned"},
                      // A DLL loaded after many loads and unloads is still recorded.
                      end_case{"project_detach_hangs_after_many_loads", where::build_tree, "always", "m", false, 1,
                               false, 0, "end_stall.dll's process-end detach was entered and never returned"},
                      // The exiting thread spinning in this program, called from a system
                      // module's detach, once.
                      end_case{"thread_in_project_code", where::system_folder, "call:once", "s", false, 1, false, 0,
                               "a thread is in test_process_end.exe"}),
    [](const ::testing::TestParamInfo<end_case>& info) { return info.param.name; });

volatile LONG spins = 0;

void spin_for_ever() {
    for (;;) InterlockedIncrement(&spins);
}

// The child: the DLL loaded, two threads alive, and main returns (or
// ExitProcess ends it).
int child(const wchar_t* dll, const wchar_t* event_name, const std::wstring& does) {
    if (does.find(L'm') != std::wstring::npos)
        for (int i = 0; i < MANY_LOADS; ++i) {
            const HMODULE loaded = LoadLibraryW(dll);
            if (!loaded || !FreeLibrary(loaded)) return 7;
        }
    const HMODULE stall = LoadLibraryW(dll);
    if (!stall) return 3;
    if (does.find(L'l') != std::wstring::npos && !LoadLibraryW(L"msimg32.dll")) return 4;
    if (does.find(L's') != std::wstring::npos) {
        using give = void (*)(void (*)());
        const auto at_end = reinterpret_cast<give>(reinterpret_cast<void*>(GetProcAddress(stall, "end_stall_at_end")));
        if (!at_end) return 5;
        at_end(&spin_for_ever);
    }
    for (int i = 0; i < 2; ++i) std::thread([] { Sleep(INFINITE); }).detach();
    DWORD code = 0;
    if (does.find(L'f') != std::wstring::npos) {
        const HANDLE once = OpenEventW(SYNCHRONIZE, FALSE, event_name);
        if (!once) return 6;
        if (WaitForSingleObject(once, 0) != WAIT_OBJECT_0) code = FAILED_CODE;
    }
    if (does.find(L'x') != std::wstring::npos) ExitProcess(code);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--stuck-in-main") == 0) Sleep(INFINITE);
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        return wide && count >= 4 ? child(wide[2], wide[3], count > 4 ? wide[4] : L"") : 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
