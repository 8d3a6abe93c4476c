// A DLL whose process-end detach never returns, for the test of the
// process-end helper: asked by PALM_END_STALL ("always", or "once:<event>" to
// stall only while the named event is not yet set, setting it). Loaded from
// the build tree it stands for a hang of the project's code; copied into the
// system folder, for one of the system's modules (as wine's C runtime).
#include <windows.h>

namespace {

enum class stall { never, always, once };
stall mode = stall::never;
HANDLE once_event = nullptr;

void read_mode()
{
    wchar_t value[256];
    const DWORD length = GetEnvironmentVariableW(L"PALM_END_STALL", value, 256);
    if (length == 0 || length >= 256) return;
    if (lstrcmpW(value, L"always") == 0) {
        mode = stall::always;
    } else if (length > 5 && CompareStringOrdinal(value, 5, L"once:", 5, FALSE) == CSTR_EQUAL) {
        once_event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, value + 5);
        if (once_event) mode = stall::once;
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) read_mode();
    if (reason != DLL_PROCESS_DETACH || !reserved) return TRUE;
    if (mode == stall::once) {
        if (WaitForSingleObject(once_event, 0) == WAIT_OBJECT_0) return TRUE;
        SetEvent(once_event);
    }
    if (mode != stall::never) Sleep(INFINITE);
    return TRUE;
}
