// Fiber-local storage slots for the per-thread work storage of the Windows
// builds (see thread_storage.h); Linux uses thread_local directly.
#if defined(_WIN32)

#include "algorithm/thread_storage.h"

#include <windows.h>

#include <atomic>
#include <new>

namespace palm_algorithm {
namespace thread_storage_detail {

namespace {
using shutdown_query = BOOLEAN(NTAPI*)();
// ntdll's RtlDllShutdownInProgress, looked up when a slot is made: at the
// process's end nothing may be looked up, allocated or locked any more.
std::atomic<shutdown_query> shutdown_in_progress{nullptr};
}  // namespace

unsigned long allocate(void (*destroy)(void*)) {
    if (!shutdown_in_progress.load(std::memory_order_relaxed))
        shutdown_in_progress.store(reinterpret_cast<shutdown_query>(reinterpret_cast<void*>(
                                       GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress"))),
                                   std::memory_order_relaxed);
    const DWORD slot = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (slot == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
    return slot;
}

bool process_ending() {
    const shutdown_query query = shutdown_in_progress.load(std::memory_order_relaxed);
    return query && query();
}

void* get(unsigned long slot) { return FlsGetValue(slot); }

void set(unsigned long slot, void* value) {
    if (!FlsSetValue(slot, value)) throw std::bad_alloc();
}

}  // namespace thread_storage_detail
}  // namespace palm_algorithm

#endif
