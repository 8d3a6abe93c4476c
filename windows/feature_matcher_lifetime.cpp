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
// runtimes' records go (windows/thread_records.h), so that loading and
// unloading the library again and again costs nothing. Every entry point
// notes its calling thread for that. The locks and conditions of the
// library's own objects go with them; those the C++ runtime keeps for the
// guards of function-local statics it never destroys, so the library brings
// guards of its own that hold no kernel object (windows/thread_records.cpp,
// shared with the controls).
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
// The test executables link these sources without the DLL's entry points
// (PALM_FEATURE_MATCHER_DLL unset): they hold their own module, which never
// unloads, note no caller, and release nothing at their end.
#include "match/library_lifetime.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "windows/thread_records.h"

namespace library_lifetime {

namespace {

std::atomic<bool> process_ended{false};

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
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&objects_may_go)), &held))
        throw std::runtime_error("the library's module cannot be held");
    module = held;
}

bool objects_may_go() { return !process_ended.load(); }

#if defined(PALM_FEATURE_MATCHER_DLL)

void note_caller() { thread_records::note_caller(); }

#else

void note_caller() {}

#endif

}  // namespace library_lifetime

#if defined(PALM_FEATURE_MATCHER_DLL)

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
    if (reason == DLL_PROCESS_DETACH) thread_records::unload_begins();
    return TRUE;
}

#endif
