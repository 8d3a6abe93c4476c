// A DLL whose part of the process's end never returns, for the test of the
// process-end helper, asked by PALM_END_STALL: "[<where>:]always", or
// "[<where>:]once:<event>" to stall only while the named event is not yet
// set, setting it. Where: in its process-end detach (the default), in its
// TLS callback at the process's end ("tls:"), or in the function the program
// gave end_stall_at_end, which its detach calls ("call:", as a system
// module's detach may call the program back: a COM object's release). Loaded from the build tree it stands for a
// hang of the project's code; copied into the system folder, for one of the
// system's modules (as wine's C runtime).
#include <windows.h>

extern "C" BOOLEAN NTAPI RtlDllShutdownInProgress();

namespace {

enum class stall { never, always, once };
enum class place { detach, tls, call };
stall mode = stall::never;
place where = place::detach;
HANDLE once_event = nullptr;
void (*at_end)() = nullptr;

bool starts_with(const wchar_t* value, const wchar_t* prefix) {
    const int length = lstrlenW(prefix);
    return lstrlenW(value) >= length && CompareStringOrdinal(value, length, prefix, length, FALSE) == CSTR_EQUAL;
}

void read_mode()
{
    wchar_t text[256];
    const DWORD length = GetEnvironmentVariableW(L"PALM_END_STALL", text, 256);
    if (length == 0 || length >= 256) return;
    const wchar_t* value = text;
    if (starts_with(value, L"tls:")) where = place::tls, value += 4;
    if (starts_with(value, L"call:")) where = place::call, value += 5;
    if (lstrcmpW(value, L"always") == 0) {
        mode = stall::always;
    } else if (starts_with(value, L"once:") && value[5]) {
        once_event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, value + 5);
        if (once_event) mode = stall::once;
    }
}

void stall_here() {
    if (mode == stall::once) {
        if (WaitForSingleObject(once_event, 0) == WAIT_OBJECT_0) return;
        SetEvent(once_event);
    }
    if (mode == stall::never) return;
    if (where == place::call && at_end) at_end();
    Sleep(INFINITE);
}

void NTAPI end_tls(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_DETACH && where == place::tls && RtlDllShutdownInProgress()) stall_here();
}

}  // namespace

// The loader calls the image's TLS callbacks before its entry point.
extern "C" __attribute__((section(".CRT$XLP"), used)) const PIMAGE_TLS_CALLBACK end_stall_tls = end_tls;

// The function a "call:" stall calls at the end.
extern "C" __declspec(dllexport) void end_stall_at_end(void (*function)()) { at_end = function; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) read_mode();
    if (reason != DLL_PROCESS_DETACH || !reserved || where == place::tls) return TRUE;
    stall_here();
    return TRUE;
}
