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
// partition is left, or, when the host freed the library first, the thread
// that deletes its last parallel partition, as the last thing it does in the
// library. The exported delete_partition and clear_partitions are thunks (the
// end of this file): each takes a reference of its own for its caller, runs
// the deletion, in which the partitions' workers are joined and their
// references dropped (never the last, with the caller's held), and then jumps
// to the system's FreeLibrary with the host's return address in place. Once
// that reference goes, no frame and no instruction of the library is left on
// the thread: an unload it starts runs inside FreeLibrary, after every lock of
// the library is released, and the system returns to the host. The Java
// natives call the deletions without a thunk: the JVM unloads a native library
// only once its class can no longer be called, so no native runs then.
//
// What runs at a FreeLibrary (DLL_PROCESS_DETACH with `reserved` null), on the
// thread that drops the last reference: the C runtime destroys the library's
// objects (the environment with its partitions and store), and last of all,
// once nothing of the library uses a lock or a wait any more, the threads
// runtimes' records go. Boost.Thread and the POSIX threads runtime under
// libstdc++'s locks, both linked into the library, make a record for a host
// thread the first time the library uses a thread-specific value, a lock or a
// wait on it (an event; an event and a duplicate of the thread's handle) and
// release it when the thread ends, but only while the library is loaded. So
// every entry point notes its calling thread in a fiber-local slot, whose
// callback releases that thread's records when the thread ends, and which the
// unload frees: freeing the slot calls the callback, on the unloading thread,
// for every noted thread that still lives, and their records go then. The
// unloading thread's own records go after them, then the runtimes' TLS indexes
// and the C++ runtime's emergency exception buffer, so that loading and
// unloading the library again and again costs nothing. The locks and
// conditions of the library's own objects go with them; those the C++ runtime
// keeps for the guards of function-local statics it never destroys, so the
// library brings guards of its own that hold no kernel object.
//
// What runs at the process's end (a detach with `reserved` set). The system
// has already stopped the other threads wherever they were, in the heap or
// inside its own locks (wine takes the loader's lock first, so none of them
// was in a thread-detach callback). For the exiting thread it calls the
// library's fiber-local slot's callback, which returns at once then. Before
// the entry point it calls the library's TLS callbacks, in this order:
// Boost.Thread's, which acts at a thread's end only; the C runtime's
// thread-local initialisation, which does nothing at a detach; the C runtime's
// thread-local teardown, which walks the list of destructors registered for
// thread-local keys of the Win32 threads model (empty: the library uses the
// POSIX one) under that runtime's own critical section, taken nowhere else
// but in a thread-detach callback, then frees the list and deletes the
// critical section; and winpthreads', whose release of its thread records
// returns at once in this version. Then the entry point returns before the C
// runtime's detach, so no destructor runs and no memory is freed (freeing
// could wait for ever on a lock a stopped thread held; under wine it did, in
// the heap's wake-up of waiters that were gone). Everything the library holds
// is the process's and goes with it.
//
// The runtimes' records are private to them, so their release relies on parts
// of the toolchain it was written for: mingw-w64 10 with GCC 12 and the posix
// thread model (winpthreads 0.5: Debian 12's g++-mingw-w64-x86-64-posix
// 12.2.0-14 and mingw-w64 10.0.0-3) and Boost 1.74. Another toolchain stops
// the build, here on its version macros and in windows/CMakeLists.txt when a
// symbol below is missing, rather than building a library that leaks or
// crashes at its unload:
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
// The test executables link these sources without the DLL's entry points
// (PALM_FEATURE_MATCHER_DLL unset): they hold their own module, which never
// unloads, note no caller, and release nothing at their end.
#include "match/library_lifetime.h"

#include <windows.h>
#include <winternl.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cxxabi.h>
#include <stdexcept>

#include <boost/thread/detail/tss_hooks.hpp>
#include <boost/thread/thread.hpp>
#include <boost/version.hpp>

#if __GNUC__ != 12 || __MINGW64_VERSION_MAJOR != 10 || __WINPTHREADS_VERSION != 0x00050000 || \
    BOOST_VERSION != 107400
#error "feature_matcher_lifetime.cpp releases the threads runtimes' records through private parts of GCC 12, mingw-w64 10 (winpthreads 0.5) and Boost 1.74: check each one its opening comment lists before building with another toolchain"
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

namespace library_lifetime {

namespace {

std::atomic<bool> process_ended{false};

// ---- the threads runtimes' records ------------------------------------------

// Releases the calling thread's records. Using a lock or a wait again makes new ones.
void release_own_records()
{
    boost::on_thread_exit();
    __xl_f(nullptr, DLL_THREAD_DETACH, nullptr);
}

}  // namespace

// ---- holds ---------------------------------------------------------------------

library_hold::~library_hold()
{
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

void library_hold::take()
{
    if (module) return;
    HMODULE held = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&release_own_records)), &held))
        throw std::runtime_error("the library's module cannot be held");
    module = held;
}

bool objects_may_go() { return !process_ended.load(); }

#if defined(PALM_FEATURE_MATCHER_DLL)

namespace {

std::atomic<bool> unloading{false};

// The calling thread's environment block. GCC 12 takes NtCurrentTeb()'s read
// through the segment register for a read at a small address and warns of
// it, so the warning is off for this one function, kept out of line.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
__attribute__((noinline)) const TEB* own_block()
{
    return reinterpret_cast<const TEB*>(NtCurrentTeb());
}
#pragma GCC diagnostic pop

// The runtimes' TLS indexes, found on the unloading thread.
DWORD boost_index = TLS_OUT_OF_INDEXES;
DWORD posix_index = TLS_OUT_OF_INDEXES;

// The calling thread's TLS index whose slot holds `record`, or
// TLS_OUT_OF_INDEXES unless exactly one does.
DWORD index_holding(const void* record)
{
    constexpr DWORD TLS_INDEXES = TLS_MINIMUM_AVAILABLE + 1024;
    DWORD found = TLS_OUT_OF_INDEXES;
    for (DWORD i = 0; record && i < TLS_INDEXES; ++i) {
        if (TlsGetValue(i) != record) continue;
        if (found != TLS_OUT_OF_INDEXES) return TLS_OUT_OF_INDEXES;
        found = i;
    }
    return found;
}

// Both indexes, by the calling thread's records, made if it has none.
void find_runtime_indexes()
{
    posix_index = index_holding(__pth_gpointer_locked(pthread_self()));
    try {
        if (!boost::detail::get_current_thread_data()) boost::this_thread::at_thread_exit([] {});
    } catch (...) {
    }
    boost_index = index_holding(boost::detail::get_current_thread_data());
}

// Another thread's slot of a TLS index, read from its environment block as
// TlsGetValue reads the calling thread's.
void* slot_of(const TEB* thread, DWORD index)
{
    if (index < TLS_MINIMUM_AVAILABLE) return thread->TlsSlots[index];
    const auto* expansion = static_cast<void* const*>(thread->TlsExpansionSlots);
    return expansion ? expansion[index - TLS_MINIMUM_AVAILABLE] : nullptr;
}

// Runs a runtime's release of the calling thread's record with `record` in
// the calling thread's slot of `index`, then puts the slot's own value back.
template <typename Release>
void release_as_own(DWORD index, void* record, Release release)
{
    if (index == TLS_OUT_OF_INDEXES || !record) return;
    void* const own = TlsGetValue(index);
    if (!TlsSetValue(index, record)) return;
    release();
    TlsSetValue(index, own);
}

// The records of a thread that lives on while the library unloads: it runs
// nothing of the library's (its host unloads it), and the unload then frees
// both indexes, which empties its slots.
void release_records_of(const TEB* thread)
{
    release_as_own(boost_index, slot_of(thread, boost_index), [] { boost::on_thread_exit(); });
    release_as_own(posix_index, slot_of(thread, posix_index), [] { __xl_f(nullptr, DLL_THREAD_DETACH, nullptr); });
}

// The fiber-local slot's callback. A noted thread's value is its environment
// block: the callback meets it on that thread as the thread ends, and on the
// unloading thread when the unload frees the slot (a host's fiber deleted
// elsewhere would bring it to another thread too: only the unload's may
// release another thread's records).
void NTAPI caller_leaves(void* noted)
{
    if (RtlDllShutdownInProgress()) return;  // the process's end
    if (noted == own_block())
        release_own_records();
    else if (unloading.load())
        release_records_of(static_cast<const TEB*>(noted));
}

void release_at_unload(DWORD callers)
{
    find_runtime_indexes();
    if (callers != FLS_OUT_OF_INDEXES) FlsFree(callers);
    release_own_records();
    if (posix_index != TLS_OUT_OF_INDEXES && TlsGetValue(posix_index) == nullptr) TlsFree(posix_index);
    boost::on_process_exit();
    __gnu_cxx::__freeres();
}

// Built before every other object of the library, so destroyed after all of
// them: nothing of the library uses the threads runtimes after it.
struct noted_callers {
    const DWORD slot = FlsAlloc(&caller_leaves);
    ~noted_callers()
    {
        if (unloading.load()) release_at_unload(slot);
    }
};
noted_callers callers __attribute__((init_priority(101)));

}  // namespace

void note_caller()
{
    if (callers.slot == FLS_OUT_OF_INDEXES) return;
    const DWORD error = GetLastError();
    if (!FlsGetValue(callers.slot)) FlsSetValue(callers.slot, const_cast<TEB*>(own_block()));
    SetLastError(error);
}

#else

void note_caller() {}

#endif

}  // namespace library_lifetime

#if defined(PALM_FEATURE_MATCHER_DLL)

// ---- the guards of function-local statics --------------------------------------

namespace {

// The C++ runtime's own guard functions wait on one threads-runtime lock and
// condition that it builds in place and never destroys; the first threads that
// meet a static under construction make the runtime give them kernel objects
// (an event and two semaphores), and each load of the library has its own
// runtime: these replace them, on a slim lock and condition, which hold none.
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

// ---- the deletions' own references ----------------------------------------------

// The exported delete_partition and clear_partitions (feature_matcher.def
// exports these thunks under their names). The thunk takes a reference on the
// library for its caller, runs the function, and then jumps to the system's
// FreeLibrary with the caller's return address in place: the reference is
// dropped, and the library unloaded if it was the last one, only once nothing
// of the library is left on the thread's stack, and the system returns to the
// host. A deletion's result is what that call answers: FreeLibrary's TRUE (1)
// for a partition deleted, LdrUnloadDll's STATUS_SUCCESS (0) for none. A
// reference that cannot be taken answers 0 and deletes nothing.
extern "C" int feature_matcher_hold_caller() {
    HMODULE held = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&feature_matcher_hold_caller)), &held)
               ? 1
               : 0;
}

#if defined(__x86_64__)
// The argument is kept in the caller's home slot; 40 bytes keep the stack
// aligned for the calls; each way out is an epilogue the unwinder knows.
asm(R"(
    .text
    .globl held_delete_partition
    .def held_delete_partition; .scl 2; .type 32; .endef
    .seh_proc held_delete_partition
held_delete_partition:
    movq %rcx, 8(%rsp)
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    call feature_matcher_hold_caller
    testl %eax, %eax
    jz 2f
    movq 48(%rsp), %rcx
    call delete_partition
    leaq __ImageBase(%rip), %rcx
    testl %eax, %eax
    jz 1f
    addq $40, %rsp
    rex.W jmp *__imp_FreeLibrary(%rip)
1:  addq $40, %rsp
    rex.W jmp *__imp_LdrUnloadDll(%rip)
2:  xorl %eax, %eax
    addq $40, %rsp
    ret
    .seh_endproc

    .globl held_clear_partitions
    .def held_clear_partitions; .scl 2; .type 32; .endef
    .seh_proc held_clear_partitions
held_clear_partitions:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    call feature_matcher_hold_caller
    testl %eax, %eax
    jz 1f
    call clear_partitions
    leaq __ImageBase(%rip), %rcx
    addq $40, %rsp
    rex.W jmp *__imp_FreeLibrary(%rip)
1:  addq $40, %rsp
    ret
    .seh_endproc
)");
#else
// cdecl: the caller pops its argument. The return address's slot takes the
// module, the return address goes below it, and FreeLibrary (stdcall) pops
// both, leaving the stack as a return would.
asm(R"(
    .text
    .globl _held_delete_partition
    .def _held_delete_partition; .scl 2; .type 32; .endef
_held_delete_partition:
    call _feature_matcher_hold_caller
    testl %eax, %eax
    jz 2f
    pushl 4(%esp)
    call _delete_partition
    addl $4, %esp
    movl (%esp), %ecx
    movl $___ImageBase, (%esp)
    pushl %ecx
    testl %eax, %eax
    jz 1f
    jmp *__imp__FreeLibrary@4
1:  jmp *__imp__LdrUnloadDll@4
2:  xorl %eax, %eax
    ret

    .globl _held_clear_partitions
    .def _held_clear_partitions; .scl 2; .type 32; .endef
_held_clear_partitions:
    call _feature_matcher_hold_caller
    testl %eax, %eax
    jz 1f
    call _clear_partitions
    movl (%esp), %ecx
    movl $___ImageBase, (%esp)
    pushl %ecx
    jmp *__imp__FreeLibrary@4
1:  ret
)");
#endif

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
    if (reason == DLL_PROCESS_DETACH) library_lifetime::unloading.store(true);
    return TRUE;
}

#endif
