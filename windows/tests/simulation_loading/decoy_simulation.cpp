// A palm_simulation.dll that must never be loaded: loading it, or calling its
// entry point, leaves the file decoy_ran in the working folder.
#include <windows.h>

namespace {

void mark() {
    HANDLE file = CreateFileW(L"decoy_ran", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) mark();
    return TRUE;
}

extern "C" __declspec(dllexport) void palm_simulation_register(void*) { mark(); }
