// The entry point of feature_matcher.dll. Windows calls it under the loader's
// lock, so it starts and waits for nothing. Its one task: at the process's end
// (a detach with `reserved` set) the other threads have already been stopped
// by the system, and it tells the matching environment so before the
// library's destructors run (they run after this function, from the same
// detach): the environment then leaves its partitions' stopped workers to the
// process's end instead of joining them, which would never return. A
// FreeLibrary (`reserved` null) never meets live workers: a parallel
// partition holds the library loaded until it is deleted.
#include <windows.h>

#include "match/func.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved) rcg_environment::process_ending();
    return TRUE;
}
