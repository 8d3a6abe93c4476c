// Fiber-local storage slots for the per-thread work storage of the Windows
// builds (see thread_storage.h); Linux uses thread_local directly.
#if defined(_WIN32)

#include "algorithm/thread_storage.h"

#include <windows.h>

#include <new>

// ntdll's answer to whether the process is ending (no lock, no allocation).
extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);
// The module this code is linked into (the linker's symbol).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace palm_algorithm {
namespace thread_storage_detail {

unsigned long allocate(void (*destroy)(void*)) {
    const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    return slot;
}

// Only a DLL's unload frees the slot, when no thread runs the DLL's code any
// more. A program's storage goes as the program ends, through exit(), while
// its other threads may still use their objects; at the process's end the
// system has stopped the other threads wherever they were, inside its own
// locks too. Either way the slot is left as it is.
void release(unsigned long slot) {
    if (reinterpret_cast<HMODULE>(&__ImageBase) == GetModuleHandleW(nullptr) || process_ending()) return;
    FlsFree(slot);
}

bool process_ending() { return RtlDllShutdownInProgress() != FALSE; }

void* get(unsigned long slot) { return FlsGetValue(slot); }

void set(unsigned long slot, void* value) {
    if (!FlsSetValue(slot, value)) throw std::bad_alloc();
}

}  // namespace thread_storage_detail
}  // namespace palm_algorithm

#endif
