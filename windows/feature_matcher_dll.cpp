// The entry points of feature_matcher.dll. Windows calls them under the
// loader's lock, so they start and wait for nothing of their own.
//
// At the process's end (a detach with `reserved` set) the system has already
// stopped the other threads, wherever they were: in the heap, or inside the
// system's own locks. The library then tears nothing down: its entry returns
// before the C runtime's detach, so no destructor runs and no memory is freed
// (freeing memory could wait for ever on a lock a stopped thread held; under
// wine it did, spinning in the heap's wake-up of waiters that were gone).
// Everything it holds is the process's memory and goes with it.
//
// A FreeLibrary (`reserved` null) never meets live workers: a parallel
// partition holds the library loaded until it is deleted, and its last worker
// lets go of it. The destructors then run, and last of all the threads
// runtime's records of the thread that unloads the library are released: the
// runtime made one for that thread when the library first used a lock or a
// wait on it (a Boost.Thread record with an event; a POSIX threads record with
// an event and a duplicate of the thread's handle), and it releases those only
// when a thread ends while the library is still loaded. Its thread-local index
// and the C++ runtime's emergency exception buffer are given back too, so that
// loading and unloading the library again and again costs nothing.
#include <windows.h>

#include <pthread.h>

#include <atomic>

#include <boost/thread/detail/tss_hooks.hpp>

#include "match/func.h"
#include "match/parallel_scan.h"

// The POSIX threads runtime's record of a thread, by id.
extern "C" void* __cdecl __pth_gpointer_locked(pthread_t id);

namespace __gnu_cxx {
void __freeres();  // frees the C++ runtime's emergency exception buffer
}

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID);

namespace {

std::atomic<bool> unloading{false};

// The TLS index whose slot holds `record` on this thread, or TLS_OUT_OF_INDEXES
// unless exactly one does.
DWORD index_holding(const void* record)
{
    constexpr DWORD TLS_INDEXES = 64 + 1024;
    DWORD found = TLS_OUT_OF_INDEXES;
    for (DWORD i = 0; i < TLS_INDEXES; ++i) {
        if (TlsGetValue(i) != record) continue;
        if (found != TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
        found = i;
    }
    return found;
}

void release_unloading_thread()
{
    // The POSIX threads runtime keeps its records of threads in a TLS index of
    // its own, which it never frees: found by the record it holds.
    const void* record = __pth_gpointer_locked(pthread_self());
    const DWORD index = record ? index_holding(record) : TLS_OUT_OF_INDEXES;
    release_thread_records();
    if (index != TLS_OUT_OF_INDEXES && TlsGetValue(index) == nullptr) TlsFree(index);
    close_library_unload_event();
    boost::on_process_exit();  // Boost.Thread's TLS index
    __gnu_cxx::__freeres();
}

// Built before every other object of the library, so destroyed after all of
// them: nothing of the library uses the threads runtime after it.
struct unload_release {
    ~unload_release()
    {
        if (unloading.load()) release_unloading_thread();
    }
};
unload_release release_at_unload __attribute__((init_priority(101)));

}  // namespace

// The library's entry point (linked as such): at the process's end it returns
// before the C runtime's detach.
extern "C" BOOL WINAPI feature_matcher_entry(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved) {
        rcg_environment::process_ending();
        return TRUE;
    }
    return DllMainCRTStartup(module, reason, reserved);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        unloading.store(true);
        library_unloads();  // a caller waiting for the last worker of a partition returns
    }
    return TRUE;
}
