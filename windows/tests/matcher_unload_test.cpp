// feature_matcher.dll under a host that ends while parallel partitions
// identify. The DLL that ships is the one tested, bound at run time as a
// server binds it.
//  - ExitProcess from the main thread while parallel partitions identify on
//    other threads: the library's process-end detach must free no memory (the
//    threads the system stopped may have held the heap's locks; under wine
//    freeing then spun for ever). A child process checks it with the DLL's
//    import of free pointed at a function that sets an event of the parent's
//    when the exiting thread calls it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/match/match_fixture.h"

namespace {

constexpr int MEMBERS = 40;  // several workers per request (one per ten members)
constexpr int SEQUENTIAL = 1;
constexpr int PARALLEL = 2;

struct matcher {
    HMODULE module = nullptr;
    int (*create_partition)(int, int) = nullptr;
    int (*delete_partition)(int) = nullptr;
    int (*push_template)(const char*, const char*) = nullptr;
    int (*assign_user_to_partition)(int, const char*) = nullptr;
    int (*match_1vN)(int, const char*, const char*) = nullptr;
    const char* (*identify_name)(int) = nullptr;

    template <typename F>
    bool bind(const char* name, F& out)
    {
        out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return out != nullptr;
    }

    bool load()
    {
        module = LoadLibraryW(L"feature_matcher.dll");
        return module && bind("create_partition", create_partition) && bind("delete_partition", delete_partition) &&
               bind("push_template", push_template) && bind("assign_user_to_partition", assign_user_to_partition) &&
               bind("match_1vN", match_1vN) && bind("match_1vN_get_identify_user_name", identify_name);
    }
};

const std::vector<std::string>& gallery()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (int u = 0; u < MEMBERS; ++u)
            made.push_back(match_fixture::template_text(match_fixture::random_cells(u % 3 ? 1 : 10, 700 + u)));
        return made;
    }();
    return texts;
}

std::string user_name(int u)
{
    return "user" + std::to_string(u);
}

// Fills the given partitions with the gallery; false on any failure.
bool fill(const matcher& m, const std::vector<int>& partitions)
{
    for (int u = 0; u < MEMBERS; ++u) {
        if (m.push_template(user_name(u).c_str(), gallery()[u].c_str()) != 1) return false;
        for (int p : partitions)
            if (m.assign_user_to_partition(p, user_name(u).c_str()) != 1) return false;
    }
    return true;
}

bool identifies(const matcher& m, int partition, int u)
{
    return m.match_1vN(partition, gallery()[u].c_str(), "") == 1 && m.identify_name(partition) == user_name(u);
}

// ---- ExitProcess while parallel partitions identify ---------------------------

constexpr int EXIT_PARTITIONS = 4;
std::atomic<DWORD> exiting_thread{0};
HANDLE freed_at_exit = nullptr;  // the parent's event, set when the exiting thread frees memory in the library
using free_function = void(__cdecl*)(void*);
free_function real_free = nullptr;

void __cdecl watched_free(void* block)
{
    if (GetCurrentThreadId() == exiting_thread.load()) SetEvent(freed_at_exit);
    real_free(block);
}

// Points the module's import of the C runtime's free at watched_free.
bool watch_frees(HMODULE module)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(name->Name), "free") != 0) continue;
            DWORD was = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) return false;
            real_free = reinterpret_cast<free_function>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&watched_free);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            return true;
        }
    }
    return false;
}

// The child: parallel partitions identifying on as many threads, each having
// identified at least once, when the main thread calls ExitProcess.
int exit_while_identifying(const char* event_name)
{
    freed_at_exit = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
    matcher m;
    if (!freed_at_exit || !m.load() || !watch_frees(m.module)) return 10;
    std::vector<int> partitions;
    for (int p = 1; p <= EXIT_PARTITIONS; ++p) {
        if (m.create_partition(p, 1) != 1) return 11;
        partitions.push_back(p);
    }
    if (!fill(m, partitions)) return 12;
    std::atomic<int> identifying{0};
    for (int p : partitions) {
        std::thread([&m, &identifying, p] {
            bool counted = false;
            for (int k = 0;; ++k) {
                if (!identifies(m, p, k % MEMBERS)) TerminateProcess(GetCurrentProcess(), 13);
                if (!counted) identifying.fetch_add(1);
                counted = true;
            }
        }).detach();
    }
    while (identifying.load() < EXIT_PARTITIONS) Sleep(1);
    exiting_thread.store(GetCurrentThreadId());
    ExitProcess(0);
}

TEST(process_end, exit_while_parallel_partitions_identify_frees_nothing)
{
    const std::string event_name = "palm_matcher_freed_at_exit_" + std::to_string(GetCurrentProcessId());
    const HANDLE freed = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(freed, nullptr);
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --exit-while-identifying " +
                           std::wstring(event_name.begin(), event_name.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    CloseHandle(child.hThread);
    const DWORD waited = WaitForSingleObject(child.hProcess, 120000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    const bool freed_memory = WaitForSingleObject(freed, 0) == WAIT_OBJECT_0;
    CloseHandle(freed);
    EXPECT_FALSE(freed_memory) << "the library freed memory at the process's end";
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child did not end";
    EXPECT_EQ(code, 0u);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--exit-while-identifying") == 0) return exit_while_identifying(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
