// The process-end helper (support/process_end.h) on children whose end is
// made to hang where the test chooses: in the detach of a module of the build
// tree (the project's code on the path: a failure at once), in the detach of
// a module in the system folder (as wine's own C runtime hang: run once more,
// a second hang a failure), or before the end (a program that never returns
// from main: a failure, never a second run). The child is this program,
// loading end_stall.dll from one of the two folders, with threads alive.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "windows/tests/support/process_end.h"

namespace {

constexpr DWORD CHILD_CODE = 7;
constexpr auto RUN_LIMIT = std::chrono::seconds(20);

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

enum class where { build_tree, system_folder, nowhere };

struct end_case {
    const char* name;
    where dll;
    const wchar_t* stall;  // PALM_END_STALL: null, L"always" or L"once"
    bool stuck_in_main;
    int runs;
    bool ended;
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
    if (c.stall) stall = std::wcscmp(c.stall, L"once") == 0 ? L"once:" + event_name : c.stall;
    ASSERT_TRUE(SetEnvironmentVariableW(L"PALM_END_STALL", c.stall ? stall.c_str() : nullptr));

    const std::wstring command = L"\"" + palm_test::own_path() + L"\" " +
                                 (c.stuck_in_main ? std::wstring(L"--stuck-in-main") : L"--child \"" + dll + L"\"");
    const palm_test::ending_result result = palm_test::run_ending_child(command, RUN_LIMIT);
    SetEnvironmentVariableW(L"PALM_END_STALL", nullptr);
    CloseHandle(once);
    if (c.dll == where::system_folder) DeleteFileW(dll.c_str());

    EXPECT_EQ(result.runs, c.runs);
    EXPECT_EQ(result.ended, c.ended);
    if (c.ended) {
        EXPECT_EQ(result.code, CHILD_CODE);
    }
    if (*c.failure) {
        EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
    } else {
        EXPECT_EQ(result.failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    children, process_end_helper,
    ::testing::Values(
        end_case{"ends", where::build_tree, nullptr, false, 1, true, ""},
        end_case{"project_detach_hangs", where::build_tree, L"always", false, 1, false,
                 "end_stall.dll's process-end detach was entered and never returned"},
        end_case{"system_detach_hangs_once", where::system_folder, L"once", false, 2, true, ""},
        end_case{"system_detach_hangs_twice", where::system_folder, L"always", false, 2, false,
                 "hung at its end twice"},
        end_case{"stuck_before_the_end", where::nowhere, nullptr, true, 1, false,
                 "before any module's process-end detach"}),
    [](const ::testing::TestParamInfo<end_case>& info) { return info.param.name; });

// The child: the DLL loaded, two threads alive, and main returns.
int child(const wchar_t* dll)
{
    if (!LoadLibraryW(dll)) return 3;
    for (int i = 0; i < 2; ++i) std::thread([] { Sleep(INFINITE); }).detach();
    return CHILD_CODE;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--stuck-in-main") == 0) Sleep(INFINITE);
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        int count = 0;
        wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
        return wide && count == 3 ? child(wide[2]) : 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
