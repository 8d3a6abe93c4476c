// feature_matcher.dll under a host that loads and unloads it, frees it while
// parallel partitions exist, and ends while they identify. The DLL that ships
// is the one tested, bound at run time as a server binds it.
//  - Load and unload cycles, bare, with partitions, with partitions that
//    identified (which makes the threads runtimes keep records of the host's
//    thread), with a host thread that identified and outlives the unload, and
//    with several parallel partitions whose workers start and end together,
//    and with eight host threads identifying at once, each in a parallel
//    partition of its own, which they or the main thread then delete: the
//    process's kernel handles by type and its private committed memory must
//    not grow with the cycles, nor its free TLS and fiber-local storage
//    indexes become fewer.
//  - FreeLibrary, then delete_partition or clear_partitions of the last
//    parallel partitions: each call returns, a deletion that deletes nothing
//    answers 0 and leaves the library loaded, and the library is unloaded,
//    and the workers have ended, by the time the last deletion returns (the
//    deleting thread unloads it as it leaves); cycles of it leave nothing
//    behind either, neither for the thread that called in nor for the workers.
//  - ExitProcess from the main thread while parallel partitions identify on
//    other threads: the library's process-end detach must free no memory (the
//    threads the system stopped may have held the heap's locks; under wine
//    freeing then spun for ever). A child process checks it with the DLL's
//    import of free pointed at a function that sets an event of the parent's
//    when the exiting thread calls it; a hang at its end is judged by the
//    record of its detaches (support/process_end.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/match/match_fixture.h"
#include "tests/match/thread_list.h"
#include "windows/tests/support/process_end.h"
#include "windows/tests/support/process_handles.h"

namespace {

constexpr int MEMBERS = 40;  // several workers per request (one per ten members)
constexpr int SEQUENTIAL = 1;
constexpr int PARALLEL = 2;

struct matcher {
    HMODULE module = nullptr;
    int (*create_partition)(int, int) = nullptr;
    int (*delete_partition)(int) = nullptr;
    void (*clear_partitions)() = nullptr;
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
               bind("clear_partitions", clear_partitions) && bind("push_template", push_template) &&
               bind("assign_user_to_partition", assign_user_to_partition) && bind("match_1vN", match_1vN) &&
               bind("match_1vN_get_identify_user_name", identify_name);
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

// Waits, with a generous limit, for `done` to be set by a call on another
// thread; the thread is left behind if it never comes back.
template <typename Call>
bool returns_within(Call call, std::chrono::seconds limit)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([call, done] {
        call();
        done->store(true);
    }).detach();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done->load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done->load();
}

// ---- load and unload cycles --------------------------------------------------

// Ends the process with a message if it is still armed after `limit`: a call
// that never returns would otherwise hold the test until CTest's limit.
class watchdog {
public:
    watchdog(const char* what, std::chrono::seconds limit)
        : disarmed(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          watcher([this, what, limit] {
              if (WaitForSingleObject(disarmed, static_cast<DWORD>(limit.count() * 1000)) == WAIT_OBJECT_0) return;
              std::fprintf(stderr, "%s did not finish within %lld s\n", what, static_cast<long long>(limit.count()));
              std::fflush(stderr);
              TerminateProcess(GetCurrentProcess(), 1);
          })
    {
    }
    ~watchdog()
    {
        SetEvent(disarmed);
        watcher.join();
        CloseHandle(disarmed);
    }
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

private:
    HANDLE disarmed;
    std::thread watcher;
};

// Runs `one_cycle` a few times, then counted_cycles times, and checks that the
// counted cycles left no thread, handle, storage index or committed memory
// behind. 40 cycles: a leak of one handle, one index or the C++ runtime's 73 KB
// emergency buffer per cycle is far above what comes and goes meanwhile.
constexpr int warm_up_cycles = 3;
constexpr int counted_cycles = 40;
constexpr long handle_noise = 8;
constexpr std::size_t commit_noise = 1u << 20;

void expect_cycles_leave_nothing(const std::function<void()>& one_cycle)
{
    settle_first_thread();
    for (int i = 0; i < warm_up_cycles; ++i) ASSERT_NO_FATAL_FAILURE(one_cycle());
    const std::size_t threads_before = thread_count();

    const auto handles_before = palm_test::process_handles_by_type();
    ASSERT_FALSE(handles_before.empty()) << "the system's handle table cannot be read";
    const unsigned long tls_before = palm_test::free_tls_indexes();
    const unsigned long fls_before = palm_test::free_fls_indexes();
    const std::size_t commit_before = palm_test::private_commit();

    for (int i = 0; i < counted_cycles; ++i) ASSERT_NO_FATAL_FAILURE(one_cycle());
    ASSERT_EQ(thread_count_once(threads_before), threads_before);

    const auto handles_after = palm_test::process_handles_by_type();
    EXPECT_LE(palm_test::handle_growth(handles_before, handles_after), handle_noise)
        << "handles after " << counted_cycles << " cycles:\n" << palm_test::handle_changes(handles_before, handles_after);
    EXPECT_EQ(palm_test::free_tls_indexes(), tls_before) << "TLS indexes are left behind";
    EXPECT_EQ(palm_test::free_fls_indexes(), fls_before) << "fiber-local storage indexes are left behind";
    const std::size_t commit_after = palm_test::private_commit();
    EXPECT_LE(commit_after, commit_before + commit_noise)
        << "committed memory grew from " << commit_before << " to " << commit_after << " bytes";
}

enum class cycle_use {
    bare,
    partitions,
    identified,
    caller_outlives_unload,
    many_workers,
    concurrent_callers_delete,
    concurrent_callers_then_main_deletes
};

struct cycle_case {
    const char* name;
    cycle_use use;
};

// What a host thread other than the one that unloads the library does in a
// cycle: both partitions made, filled, identified in and deleted.
bool identify_and_delete(const matcher& m)
{
    return m.create_partition(SEQUENTIAL, 0) == 1 && m.create_partition(PARALLEL, 1) == 1 &&
           fill(m, {SEQUENTIAL, PARALLEL}) && identifies(m, SEQUENTIAL, 7) && identifies(m, PARALLEL, 31) &&
           m.delete_partition(SEQUENTIAL) == 1 && m.delete_partition(PARALLEL) == 1;
}

// One load and unload in which another host thread calls in, stays alive
// until the library is unloaded, and ends only then.
void cycle_with_a_caller_outliving_the_unload()
{
    matcher m;
    ASSERT_TRUE(m.load());
    const HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE unloaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(called && unloaded);
    bool answered = false;
    std::thread caller([&] {
        answered = identify_and_delete(m);
        SetEvent(called);
        WaitForSingleObject(unloaded, INFINITE);
    });
    const bool returned = WaitForSingleObject(called, 60000) == WAIT_OBJECT_0;
    const bool freed = returned && FreeLibrary(m.module);
    const bool gone = freed && GetModuleHandleW(L"feature_matcher.dll") == nullptr;
    SetEvent(unloaded);
    caller.join();
    CloseHandle(called);
    CloseHandle(unloaded);
    ASSERT_TRUE(returned) << "the other thread's calls did not return";
    ASSERT_TRUE(answered) << "the other thread's calls failed";
    ASSERT_TRUE(freed);
    ASSERT_TRUE(gone) << "the library stayed loaded";
}

// One load and unload in which eight host threads, started at once, each
// identify in a parallel partition of their own (the first calls after a load
// meet the library's function-local statics still being built, and contend
// for the library's locks), then their partitions are deleted, by those
// threads themselves or by this one once they have ended.
void cycle_with_concurrent_callers(bool callers_delete) {
    constexpr int CALLERS = 8;
    matcher m;
    ASSERT_TRUE(m.load());
    for (int p = 1; p <= CALLERS; ++p) ASSERT_EQ(m.create_partition(p, 1), 1);
    std::vector<int> partitions;
    for (int p = 1; p <= CALLERS; ++p) partitions.push_back(p);
    ASSERT_TRUE(fill(m, partitions));
    const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    std::atomic<int> ready{0};
    bool answered[CALLERS] = {};
    std::vector<std::thread> callers;
    for (int p = 1; p <= CALLERS; ++p)
        callers.emplace_back([&, p] {
            ready.fetch_add(1);
            WaitForSingleObject(go, INFINITE);
            bool all = true;
            for (int k = 0; k < 3; ++k) all = identifies(m, p, (5 * p + 13 * k) % MEMBERS) && all;
            if (callers_delete) all = m.delete_partition(p) == 1 && all;
            answered[p - 1] = all;
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ready.load() < CALLERS && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SetEvent(go);
    for (auto& caller : callers) caller.join();
    CloseHandle(go);
    for (int p = 1; p <= CALLERS; ++p) EXPECT_TRUE(answered[p - 1]) << "the calls on partition " << p << " failed";
    if (!callers_delete) {
        for (int p : partitions) EXPECT_EQ(m.delete_partition(p), 1);
    }
    ASSERT_TRUE(FreeLibrary(m.module));
    ASSERT_EQ(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "the library stayed loaded";
}

// One load and unload with several parallel partitions, whose workers start
// and end together, deleted before the unload.
void cycle_with_many_workers()
{
    constexpr int PARTITIONS = 4;
    matcher m;
    ASSERT_TRUE(m.load());
    std::vector<int> partitions;
    for (int p = 1; p <= PARTITIONS; ++p) {
        ASSERT_EQ(m.create_partition(p, 1), 1);
        partitions.push_back(p);
    }
    ASSERT_TRUE(fill(m, partitions));
    for (int p : partitions) ASSERT_TRUE(identifies(m, p, 5 * p));
    for (int p : partitions) ASSERT_EQ(m.delete_partition(p), 1);
    ASSERT_TRUE(FreeLibrary(m.module));
    ASSERT_EQ(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "the library stayed loaded";
}

void cycle(cycle_use use)
{
    if (use == cycle_use::caller_outlives_unload) return cycle_with_a_caller_outliving_the_unload();
    if (use == cycle_use::many_workers) return cycle_with_many_workers();
    if (use == cycle_use::concurrent_callers_delete) return cycle_with_concurrent_callers(true);
    if (use == cycle_use::concurrent_callers_then_main_deletes) return cycle_with_concurrent_callers(false);
    matcher m;
    ASSERT_TRUE(m.load());
    if (use != cycle_use::bare) {
        ASSERT_EQ(m.create_partition(SEQUENTIAL, 0), 1);
        ASSERT_EQ(m.create_partition(PARALLEL, 1), 1);
        ASSERT_TRUE(fill(m, {SEQUENTIAL, PARALLEL}));
        if (use == cycle_use::identified) {
            ASSERT_TRUE(identifies(m, SEQUENTIAL, 7));
            ASSERT_TRUE(identifies(m, PARALLEL, 31));
        }
        ASSERT_EQ(m.delete_partition(SEQUENTIAL), 1);
        ASSERT_EQ(m.delete_partition(PARALLEL), 1);
    }
    ASSERT_TRUE(FreeLibrary(m.module));
    ASSERT_EQ(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "the library stayed loaded";
}

class load_unload : public ::testing::TestWithParam<cycle_case> {};

TEST_P(load_unload, holds_nothing_after_the_unload)
{
    const cycle_use use = GetParam().use;
    expect_cycles_leave_nothing([use] { cycle(use); });
}

INSTANTIATE_TEST_SUITE_P(
    cycles, load_unload,
    ::testing::Values(cycle_case{"bare", cycle_use::bare}, cycle_case{"partitions", cycle_use::partitions},
                      cycle_case{"identified", cycle_use::identified},
                      cycle_case{"caller_outlives_unload", cycle_use::caller_outlives_unload},
                      cycle_case{"many_workers", cycle_use::many_workers},
                      cycle_case{"concurrent_callers_delete", cycle_use::concurrent_callers_delete},
                      cycle_case{"concurrent_callers_then_main_deletes",
                                 cycle_use::concurrent_callers_then_main_deletes}),
    [](const ::testing::TestParamInfo<cycle_case>& info) { return info.param.name; });

// ---- FreeLibrary before the partitions are deleted ----------------------------

TEST(freed_library, the_last_parallel_partition_deleted_unloads_it)
{
    settle_first_thread();
    const std::size_t threads_before = thread_count();
    matcher m;
    ASSERT_TRUE(m.load());
    constexpr int OTHER_PARALLEL = 3;
    ASSERT_EQ(m.create_partition(SEQUENTIAL, 0), 1);
    ASSERT_EQ(m.create_partition(PARALLEL, 1), 1);
    ASSERT_EQ(m.create_partition(OTHER_PARALLEL, 1), 1);
    ASSERT_TRUE(fill(m, {SEQUENTIAL, PARALLEL, OTHER_PARALLEL}));
    ASSERT_TRUE(identifies(m, PARALLEL, 12));
    ASSERT_TRUE(identifies(m, OTHER_PARALLEL, 25));

    ASSERT_TRUE(FreeLibrary(m.module));
    ASSERT_NE(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "unloaded under its parallel partitions";
    ASSERT_TRUE(identifies(m, PARALLEL, 3));
    ASSERT_EQ(m.delete_partition(SEQUENTIAL), 1);
    ASSERT_EQ(m.delete_partition(OTHER_PARALLEL), 1);
    ASSERT_NE(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "unloaded under a parallel partition";

    // The last reference goes with this deletion.
    const auto delete_partition = m.delete_partition;
    auto answer = std::make_shared<std::atomic<int>>(-1);
    if (!returns_within([answer, delete_partition] { answer->store(delete_partition(PARALLEL)); },
                        std::chrono::seconds(60))) {
        // The process could not end either: its end waits for the loader's lock.
        std::fprintf(stderr, "delete_partition of the last parallel partition did not return\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    EXPECT_EQ(answer->load(), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetModuleHandleW(L"feature_matcher.dll") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "the library stayed loaded";
    EXPECT_EQ(thread_count_once(threads_before), threads_before);
}

// One load in which the host frees the library before it deletes its parallel
// partition, which identified, by delete_partition or clear_partitions: a
// deletion of nothing first answers 0 and keeps the library loaded, then the
// last deletion drops the last reference and the library is unloaded on the
// way out of that call, while this thread, which called in, lives on.
enum class last_deletion { by_number, all };

void freed_first_cycle(last_deletion how) {
    const std::size_t threads_before = thread_count();
    matcher m;
    ASSERT_TRUE(m.load());
    ASSERT_EQ(m.create_partition(PARALLEL, 1), 1);
    ASSERT_TRUE(fill(m, {PARALLEL}));
    ASSERT_TRUE(identifies(m, PARALLEL, 17));
    ASSERT_TRUE(FreeLibrary(m.module));
    ASSERT_NE(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "unloaded under its parallel partition";
    ASSERT_EQ(m.delete_partition(SEQUENTIAL), 0);
    ASSERT_NE(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "a deletion of nothing unloaded it";
    if (how == last_deletion::by_number)
        ASSERT_EQ(m.delete_partition(PARALLEL), 1);
    else
        m.clear_partitions();
    ASSERT_EQ(GetModuleHandleW(L"feature_matcher.dll"), nullptr) << "still loaded when the last deletion returned";
    ASSERT_EQ(thread_count_once(threads_before), threads_before) << "a worker did not end";
}

struct freed_first_case {
    const char* name;
    last_deletion how;
};

class freed_library_cycles : public ::testing::TestWithParam<freed_first_case> {};

TEST_P(freed_library_cycles, unload_on_the_last_deletion_leaves_nothing_behind) {
    const watchdog limit("the freed-first cycles", std::chrono::seconds(300));
    const last_deletion how = GetParam().how;
    expect_cycles_leave_nothing([how] { freed_first_cycle(how); });
}

INSTANTIATE_TEST_SUITE_P(freed_first, freed_library_cycles,
                         ::testing::Values(freed_first_case{"delete_partition", last_deletion::by_number},
                                           freed_first_case{"clear_partitions", last_deletion::all}),
                         [](const ::testing::TestParamInfo<freed_first_case>& info) { return info.param.name; });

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
    const std::wstring self = palm_test::own_path();
    ASSERT_FALSE(self.empty());
    const std::wstring command = L"\"" + self + L"\" --exit-while-identifying " +
                                 std::wstring(event_name.begin(), event_name.end());
    // Wine's own C runtime, at its detach after the library's, may spin for
    // ever on a heap lock one of the stopped threads held (a few runs in a
    // thousand on two cores); the record of the child's detaches tells that
    // from a hang of the library, and a free by the exiting thread puts the
    // library on the path too.
    const palm_test::ending_result end =
        palm_test::run_ending_child(command, std::chrono::seconds(60), [freed]() -> std::string {
            return WaitForSingleObject(freed, 0) == WAIT_OBJECT_0 ? "the exiting thread freed memory in the library"
                                                                 : "";
        });
    const bool freed_memory = WaitForSingleObject(freed, 0) == WAIT_OBJECT_0;
    CloseHandle(freed);
    EXPECT_FALSE(freed_memory) << "the library freed memory at the process's end";
    ASSERT_TRUE(end.failure.empty()) << end.failure;
    ASSERT_TRUE(end.ended) << "the child did not end";
    EXPECT_EQ(end.code, 0u);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--exit-while-identifying") == 0) return exit_while_identifying(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
