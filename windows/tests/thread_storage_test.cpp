// The Windows form of the per-thread work storage: a thread's object goes when
// the thread ends; a DLL's storage goes when the DLL is unloaded, with the
// objects of the threads still alive, and leaves no storage index behind; and
// nothing is destroyed at the process's end, when the system calls the
// storage's callback for the exiting thread after it has stopped the other
// threads wherever they were (in the heap, holding its lock: freeing then can
// spin for ever). A child process of this program makes an object on its main
// thread and calls ExitProcess; the object's destructor sets an event of the
// parent's.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "algorithm/thread_storage.h"
#include "windows/tests/support/process_end.h"
#include "windows/tests/support/process_handles.h"

namespace {

HANDLE destroyed_event = nullptr;  // set by every destructor of a `noted`

struct noted {
    int uses = 0;
    ~noted()
    {
        if (destroyed_event) SetEvent(destroyed_event);
    }
};

palm_algorithm::thread_storage<noted> storage;

constexpr DWORD THREAD_END_LIMIT_MS = 120000;

TEST(thread_storage, a_threads_object_goes_when_the_thread_ends)
{
    destroyed_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(destroyed_event, nullptr);
    std::thread([] { ++storage.get().uses; }).join();
    EXPECT_EQ(WaitForSingleObject(destroyed_event, THREAD_END_LIMIT_MS), WAIT_OBJECT_0) << "the thread's object was kept";
    EXPECT_EQ(storage.find(), nullptr) << "another thread's object seen";
    CloseHandle(destroyed_event);
    destroyed_event = nullptr;
}

TEST(thread_storage, a_dlls_storage_goes_with_its_unload) {
    const unsigned long fls_before = palm_test::free_fls_indexes();
    const std::wstring self = palm_test::own_path();
    const std::wstring dll = self.substr(0, self.find_last_of(L"\\/") + 1) + L"thread_storage_module.dll";
    const HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr) << "thread_storage_module.dll: " << GetLastError();
    using use_storage = void (*)(HANDLE);
    const auto use = reinterpret_cast<use_storage>(reinterpret_cast<void*>(GetProcAddress(module, "use_storage")));
    ASSERT_NE(use, nullptr);
    const HANDLE destroyed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE used = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(destroyed && used && go_on);
    // A thread that made its object and lives on past the unload.
    std::thread alive([&] {
        use(destroyed);
        SetEvent(used);
        WaitForSingleObject(go_on, INFINITE);
    });
    const bool made = WaitForSingleObject(used, THREAD_END_LIMIT_MS) == WAIT_OBJECT_0;
    const bool freed = made && FreeLibrary(module);
    const bool gone = freed && GetModuleHandleW(dll.c_str()) == nullptr;
    const bool destroyed_at_unload = WaitForSingleObject(destroyed, 0) == WAIT_OBJECT_0;
    // Its end must not call into the unloaded DLL.
    SetEvent(go_on);
    alive.join();
    CloseHandle(destroyed);
    CloseHandle(used);
    CloseHandle(go_on);
    ASSERT_TRUE(made) << "the thread made no object";
    ASSERT_TRUE(freed);
    ASSERT_TRUE(gone) << "the DLL stayed loaded";
    EXPECT_TRUE(destroyed_at_unload) << "the live thread's object outlived the DLL";
    EXPECT_EQ(palm_test::free_fls_indexes(), fls_before) << "the storage's index outlived the DLL";
}

int exit_holding_an_object(const char* event_name)
{
    destroyed_event = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name);
    if (!destroyed_event) return 10;
    ++storage.get().uses;
    ExitProcess(0);
}

TEST(thread_storage, nothing_is_destroyed_at_the_process_end)
{
    const std::string event_name = "palm_thread_storage_destroyed_" + std::to_string(GetCurrentProcessId());
    const HANDLE destroyed = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(destroyed, nullptr);
    const std::wstring self = palm_test::own_path();
    ASSERT_FALSE(self.empty());
    const std::wstring command = L"\"" + self + L"\" --exit-holding-an-object " +
                                 std::wstring(event_name.begin(), event_name.end());
    // Wine's own end may hang once (support/process_end.h); a destructor run
    // at the end puts the storage on the path.
    const palm_test::ending_result end =
        palm_test::run_ending_child(command, std::chrono::seconds(120), [destroyed]() -> std::string {
            return WaitForSingleObject(destroyed, 0) == WAIT_OBJECT_0 ? "the exiting thread's object was destroyed" : "";
        });
    const bool destroyed_at_exit = WaitForSingleObject(destroyed, 0) == WAIT_OBJECT_0;
    CloseHandle(destroyed);
    EXPECT_FALSE(destroyed_at_exit) << "the exiting thread's object was destroyed at the process's end";
    ASSERT_TRUE(end.failure.empty()) << end.failure;
    ASSERT_TRUE(end.ended) << "the child did not end";
    EXPECT_EQ(end.code, 0u);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--exit-holding-an-object") == 0) return exit_holding_an_object(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
