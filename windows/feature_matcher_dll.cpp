// The entry points of feature_matcher.dll. Windows calls them under the
// loader's lock, so they start and wait for nothing of their own.
//
// At the process's end (a detach with `reserved` set) the system has already
// stopped the other threads, wherever they were: in the heap, or inside the
// system's own locks. The library then tears nothing down: its entry returns
// before the C runtime's detach, so no destructor runs and no memory is freed
// (freeing memory could wait for ever on a lock a stopped thread held; under
// wine it did, spinning in the heap's wake-up of waiters that were gone).
// Everything it holds is the process's memory and goes with it; the matching
// environment is told, so that it would leave its partitions' stopped workers
// alone in any case. A FreeLibrary (`reserved` null) never meets live workers:
// a parallel partition holds the library loaded until it is deleted.
#include <windows.h>

#include "match/func.h"

extern "C" BOOL WINAPI DllMainCRTStartup(HINSTANCE, DWORD, LPVOID);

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
