// The life of feature_matcher.dll: what keeps it loaded, who lets it go, and
// what runs when it goes (match/library_lifetime.h is the seam the matching
// code calls).
//
// What holds it: the host's LoadLibrary references, and one reference of its
// own per parallel partition while the partition's workers run (library_hold,
// taken by this code's address), so that a host's FreeLibrary never unloads
// the code under a worker, which could neither run on in unloaded code nor be
// joined under the loader's lock.
//
// Who drops the last reference: the host's FreeLibrary once no parallel
// partition is left, or, when the host freed the library first, the deletion
// of its last parallel partition. That deletion must not drop the partition's
// reference itself: the library would unload under the deleting thread, which
// is still on its way out and holds the environment's lock that the library's
// destructors take. The partition's last worker takes the reference instead
// and drops it as it ends (FreeLibraryAndExitThread), after which nothing of
// the library runs on that thread. The deleting thread waits until that worker
// has ended or the library has begun to unload on it (the unload event, set by
// DllMain), and the unload waits until the deleting thread has left the
// deletion before it destroys anything (library_object, deleting_caller).
//
// What runs at a FreeLibrary (DLL_PROCESS_DETACH with `reserved` null), on the
// thread that drops the last reference: DllMain sets the unload event, the C
// runtime destroys the library's objects (the environment with its partitions
// and store), and last of all, once nothing of the library uses a lock or a
// wait any more, the unload event is closed and the threads runtimes' records
// go (windows/thread_records.h), so that loading and unloading the library
// again and again costs nothing. Every entry point notes its calling thread
// for that, and a worker that drops the library's last reference releases its
// own records first.
//
// What runs at the process's end (a detach with `reserved` set): nothing of the
// library's. The system has already stopped the other threads wherever they
// were, in the heap or inside its own locks; the entry point returns before the
// C runtime's detach, so no destructor runs and no memory is freed (freeing
// could wait for ever on a lock a stopped thread held; under wine it did, in
// the heap's wake-up of waiters that were gone), and the noted callers' slot
// callback, which the system calls for the exiting thread, releases nothing
// then. Everything the library holds is the process's and goes with it.
//
// The test executables link these sources without the DLL's entry points
// (PALM_FEATURE_MATCHER_DLL unset): they hold their own module, which never
// unloads, note no caller, and release nothing at their end.
#include "match/library_lifetime.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "windows/thread_records.h"

namespace library_lifetime {

namespace {

std::atomic<bool> process_ended{false};

// ---- the unload event --------------------------------------------------------

// Manual-reset, made on first use; set when the library begins to unload.
std::atomic<HANDLE> unload_event{nullptr};

HANDLE made_unload_event()
{
    if (HANDLE made = unload_event.load()) return made;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!made) return nullptr;
    HANDLE earlier = nullptr;
    if (unload_event.compare_exchange_strong(earlier, made)) return made;
    CloseHandle(made);
    return earlier;
}

}  // namespace

// ---- holds and the last worker ---------------------------------------------------

library_hold::~library_hold()
{
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void library_hold::take()
{
    if (module) return;
    HMODULE held = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&made_unload_event)), &held))
        throw std::runtime_error("the library's module cannot be held");
    module = held;
}

void stop_last_worker(library_hold& hold, boost::thread& worker, match_thread_data& data)
{
    const HANDLE unloading = hold.module ? made_unload_event() : nullptr;
    if (!unloading) {
        // Without the event to wait for, a hold is kept: the library then
        // stays loaded until the process ends.
        hold.module = nullptr;
        data.stop();
        worker.join();
        return;
    }
    data.library = std::exchange(hold.module, nullptr);
    data.stop();
    const HANDLE ends[] = {worker.native_handle(), unloading};
    WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    worker.detach();
}

void leave_worker(match_thread_data& data)
{
    // The record may be gone once the hold is dropped. This thread's end
    // releases its runtime records only while the library is still loaded,
    // and another thread may unload it first: they go now.
    if (const HMODULE library = static_cast<HMODULE>(data.library)) {
        thread_records::release_own();
        FreeLibraryAndExitThread(library, 0);
    }
}

bool objects_may_go()
{
    if (process_ended.load()) return false;
    while (deleting_callers.load() != 0) std::this_thread::yield();
    return true;
}

#if defined(PALM_FEATURE_MATCHER_DLL)

namespace {

// Built just after the threads runtimes' records' owner (thread_records.cpp),
// so destroyed just before their release, after every other object of the
// library: the unload event goes once no deletion can wait for it.
struct unload_event_owner {
    ~unload_event_owner() {
        if (HANDLE event = unload_event.exchange(nullptr)) CloseHandle(event);
    }
};
unload_event_owner unload_event_closer __attribute__((init_priority(102)));

}  // namespace

void note_caller() { thread_records::note_caller(); }

#else

void note_caller() {}

#endif

}  // namespace library_lifetime

#if defined(PALM_FEATURE_MATCHER_DLL)

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID);

// The library's entry point (linked as such): at the process's end it returns
// before the C runtime's detach.
extern "C" BOOL WINAPI feature_matcher_entry(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved) {
        library_lifetime::process_ended.store(true);
        return TRUE;
    }
    return DllMainCRTStartup(module, reason, reserved);
}

// Windows calls it under the loader's lock: it starts and waits for nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        thread_records::unload_begins();
        // A thread waiting for the last worker of a partition goes on.
        if (HANDLE event = library_lifetime::unload_event.load()) SetEvent(event);
    }
    return TRUE;
}

#endif
