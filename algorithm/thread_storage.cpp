// Fiber-local storage slots for the per-thread work storage of the Windows
// builds (see thread_storage.h); Linux uses thread_local directly.
#if defined(_WIN32)

#include "algorithm/thread_storage.h"

#include <windows.h>

#include <new>

// ntdll's answer to whether the process is ending (no lock, no allocation).
extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress(void);

namespace palm_algorithm {
namespace thread_storage_detail {

unsigned long allocate(void (*destroy)(void*)) {
    const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    return slot;
}

bool process_ending() { return RtlDllShutdownInProgress() != FALSE; }

void* get(unsigned long slot) { return FlsGetValue(slot); }

void set(unsigned long slot, void* value) {
    if (!FlsSetValue(slot, value)) throw std::bad_alloc();
}

}  // namespace thread_storage_detail
}  // namespace palm_algorithm

#endif
