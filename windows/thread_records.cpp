// The threads runtimes' records of a DLL of this project, released at its
// unload (thread_records.h says what they are). Every entry point that a host
// thread calls notes it in a fiber-local slot, whose callback releases that
// thread's records when the thread ends, and which the unload frees: freeing
// the slot calls the callback, on the unloading thread, for every noted thread
// that still lives, and their records go then. The unloading thread's own
// records go after them, then the runtimes' TLS indexes and the C++ runtime's
// emergency exception buffer. All of it runs after the DLL's last object is
// destroyed (the slot's owner is built before every other object of the DLL),
// once nothing of the DLL uses a lock or a wait any more.
//
// At the process's end nothing is released: the system has already stopped
// the other threads wherever they were, in the heap or inside its own locks,
// and the slot's callback, which the system calls for the exiting thread,
// returns at once then.
//
// The records are private to the runtimes, so their release relies on parts
// of the toolchain it was written for: mingw-w64 10 with GCC 12 and the posix
// thread model (winpthreads 0.5: Debian 12's g++-mingw-w64-x86-64-posix
// 12.2.0-14 and mingw-w64 10.0.0-3) and Boost 1.74. Another toolchain stops
// the build, here on its version macros and in windows/CMakeLists.txt when a
// symbol below is missing, rather than building DLLs that leak or crash at
// their unload:
//  - winpthreads' TLS callback `__xl_f`, which at DLL_THREAD_DETACH releases
//    the record in the calling thread's slot of the runtime's TLS index, and
//    `__pth_gpointer_locked`, a record by thread id; the index itself, which
//    the runtime never frees, is found as the one slot holding the unloading
//    thread's record;
//  - Boost.Thread's on_thread_exit() (the same for its record, found by
//    get_current_thread_data() and its slot found likewise) and
//    on_process_exit(), which frees its index;
//  - libstdc++'s __gnu_cxx::__freeres(), which frees the emergency buffer;
//  - ntdll's RtlDllShutdownInProgress(), which tells the process's end;
//  - the thread environment block's TLS slots (winternl.h), through which the
//    unloading thread reads another thread's records. It releases them with
//    the runtimes' own code, by putting them in its own slots meanwhile.
// A program that links this (the matcher's test programs) never calls
// unload_begins: its module never unloads, and it releases nothing at its end.
#include "windows/thread_records.h"

#include <windows.h>
#include <winternl.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cxxabi.h>

#include <boost/thread/detail/tss_hooks.hpp>
#include <boost/thread/thread.hpp>
#include <boost/version.hpp>

#if __GNUC__ != 12 || __MINGW64_VERSION_MAJOR != 10 || __WINPTHREADS_VERSION != 0x00050000 || BOOST_VERSION != 107400
#error \
    "thread_records.cpp releases the threads runtimes' records through private parts of GCC 12, mingw-w64 10 (winpthreads 0.5) and Boost 1.74: check each one its opening comment lists before building with another toolchain"
#endif

static_assert(offsetof(TEB, TlsSlots) == (sizeof(void*) == 8 ? 0x1480 : 0xe10) &&
                  offsetof(TEB, TlsExpansionSlots) == (sizeof(void*) == 8 ? 0x1780 : 0xf94),
              "the thread environment block's TLS slots are not where the system keeps them");

extern "C" PIMAGE_TLS_CALLBACK __xl_f;
extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);
extern "C" void* __cdecl __pth_gpointer_locked(pthread_t id);
namespace __gnu_cxx {
void __freeres();
}

namespace {

// The C++ runtime's own guard functions wait on one threads-runtime lock and
// condition that it builds in place and never destroys; the first threads that
// meet a static under construction make the runtime give them kernel objects
// (an event and two semaphores), and each load of the DLL has its own
// runtime; and the runtime's once routine, which builds that lock, gives the
// thread a record of its own (what the unload cannot free: Boost.Thread's
// static exception objects, built on the loading thread at every load, made
// one on a load that called nothing). These replace them, on a slim lock and
// condition, which hold no memory and no handle.
// The compiler's inline test reads the guard's first byte (set once the
// static is built); the second marks a construction under way.
SRWLOCK guard_lock = SRWLOCK_INIT;
CONDITION_VARIABLE guard_changed = CONDITION_VARIABLE_INIT;

}  // namespace

extern "C" int __cxxabiv1::__cxa_guard_acquire(__guard* guard) noexcept {
    auto* const state = reinterpret_cast<unsigned char*>(guard);
    if (__atomic_load_n(&state[0], __ATOMIC_ACQUIRE)) return 0;
    AcquireSRWLockExclusive(&guard_lock);
    for (;;) {
        if (__atomic_load_n(&state[0], __ATOMIC_RELAXED)) {
            ReleaseSRWLockExclusive(&guard_lock);
            return 0;
        }
        if (!state[1]) {
            state[1] = 1;
            ReleaseSRWLockExclusive(&guard_lock);
            return 1;
        }
        SleepConditionVariableSRW(&guard_changed, &guard_lock, INFINITE, 0);
    }
}

extern "C" void __cxxabiv1::__cxa_guard_release(__guard* guard) noexcept {
    auto* const state = reinterpret_cast<unsigned char*>(guard);
    AcquireSRWLockExclusive(&guard_lock);
    state[1] = 0;
    __atomic_store_n(&state[0], 1, __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&guard_lock);
    WakeAllConditionVariable(&guard_changed);
}

extern "C" void __cxxabiv1::__cxa_guard_abort(__guard* guard) noexcept {
    auto* const state = reinterpret_cast<unsigned char*>(guard);
    AcquireSRWLockExclusive(&guard_lock);
    state[1] = 0;
    ReleaseSRWLockExclusive(&guard_lock);
    WakeAllConditionVariable(&guard_changed);
}

namespace thread_records {

namespace {

std::atomic<bool> unloading{false};
// Whether a host thread has called an entry point: until one has, nothing of
// the DLL has used the POSIX threads runtime, which then holds no record and
// no TLS index to give back (looking for them would make a record).
std::atomic<bool> called{false};

// The calling thread's environment block. GCC 12 takes NtCurrentTeb()'s read
// through the segment register for a read at a small address and warns of
// it, so the warning is off for this one function, kept out of line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
__attribute__((noinline)) const TEB* own_block() { return reinterpret_cast<const TEB*>(NtCurrentTeb()); }
#pragma GCC diagnostic pop

// The runtimes' TLS indexes, found on the unloading thread.
DWORD boost_index = TLS_OUT_OF_INDEXES;
DWORD posix_index = TLS_OUT_OF_INDEXES;

// The calling thread's TLS index whose slot holds `record`, or
// TLS_OUT_OF_INDEXES unless exactly one does.
DWORD index_holding(const void* record) {
    constexpr DWORD TLS_INDEXES = TLS_MINIMUM_AVAILABLE + 1024;
    DWORD found = TLS_OUT_OF_INDEXES;
    for (DWORD i = 0; record && i < TLS_INDEXES; ++i) {
        if (TlsGetValue(i) != record) continue;
        if (found != TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
        found = i;
    }
    return found;
}

// Both indexes, by the calling thread's records, made if it has none (the
// POSIX threads runtime's only once a host thread has called in).
void find_runtime_indexes() {
    if (called.load()) posix_index = index_holding(__pth_gpointer_locked(pthread_self()));
    try {
        if (!boost::detail::get_current_thread_data()) boost::this_thread::at_thread_exit([] {});
    } catch (...) {
    }
    boost_index = index_holding(boost::detail::get_current_thread_data());
}

// Another thread's slot of a TLS index, read from its environment block as
// TlsGetValue reads the calling thread's.
void* slot_of(const TEB* thread, DWORD index) {
    if (index < TLS_MINIMUM_AVAILABLE) return thread->TlsSlots[index];
    const auto* expansion = static_cast<void* const*>(thread->TlsExpansionSlots);
    return expansion ? expansion[index - TLS_MINIMUM_AVAILABLE] : nullptr;
}

// Runs a runtime's release of the calling thread's record with `record` in
// the calling thread's slot of `index`, then puts the slot's own value back.
template <typename Release>
void release_as_own(DWORD index, void* record, Release release) {
    if (index == TLS_OUT_OF_INDEXES || !record) return;
    void* const own = TlsGetValue(index);
    if (!TlsSetValue(index, record)) return;
    release();
    TlsSetValue(index, own);
}

// The records of a thread that lives on while the DLL unloads: it runs
// nothing of the DLL's (its host unloads it), and the unload then frees both
// indexes, which empties its slots.
void release_records_of(const TEB* thread) {
    release_as_own(boost_index, slot_of(thread, boost_index), [] { boost::on_thread_exit(); });
    release_as_own(posix_index, slot_of(thread, posix_index), [] { __xl_f(nullptr, DLL_THREAD_DETACH, nullptr); });
}

// The fiber-local slot's callback. A noted thread's value is its environment
// block: the callback meets it on that thread as the thread ends, and on the
// unloading thread when the unload frees the slot (a host's fiber deleted
// elsewhere would bring it to another thread too: only the unload's may
// release another thread's records).
void NTAPI caller_leaves(void* noted) {
    if (RtlDllShutdownInProgress()) return;  // the process's end
    if (noted == own_block())
        release_own();
    else if (unloading.load())
        release_records_of(static_cast<const TEB*>(noted));
}

void release_at_unload(DWORD callers) {
    find_runtime_indexes();
    if (callers != FLS_OUT_OF_INDEXES) FlsFree(callers);
    release_own();
    if (posix_index != TLS_OUT_OF_INDEXES && TlsGetValue(posix_index) == nullptr) TlsFree(posix_index);
    boost::on_process_exit();
    __gnu_cxx::__freeres();
}

// Built before every other object of the DLL, so destroyed after all of
// them: nothing of the DLL uses the threads runtimes after it.
struct noted_callers {
    const DWORD slot = FlsAlloc(&caller_leaves);
    ~noted_callers() {
        if (unloading.load()) release_at_unload(slot);
    }
};
noted_callers callers __attribute__((init_priority(101)));

}  // namespace

void release_own() {
    boost::on_thread_exit();
    __xl_f(nullptr, DLL_THREAD_DETACH, nullptr);
}

void note_caller() {
    called.store(true);
    if (callers.slot == FLS_OUT_OF_INDEXES) return;
    const DWORD error = GetLastError();
    if (!FlsGetValue(callers.slot)) FlsSetValue(callers.slot, const_cast<TEB*>(own_block()));
    SetLastError(error);
}

void unload_begins() { unloading.store(true); }

}  // namespace thread_records
