// What the test programs of the ActiveX controls and of their base share: the
// program's folder and a DLL's exports, registry values under HKCR, regsvr32,
// dispatch calls and their arguments, a C++ event sink on a connection point,
// this thread's message loop, Wine's ATL container, and the system's own
// Base64 and MD5 (crypt32 and the CryptoAPI) as oracles for template texts.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace palm_test {

// The folder of the running program, with its trailing backslash.
std::wstring folder_of_this_program();

// An export by name, as the function type it has; null without a module.
template <typename Function>
Function export_of(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// A server entry point such as DllRegisterServer, called in this process.
HRESULT call_export(HMODULE module, const char* name);

// regsvr32 in the prefix, silently (`arguments` before the DLL, e.g. "/u");
// its exit code, or -1 when it could not run.
DWORD run_regsvr32(const std::wstring& arguments, const std::wstring& dll_path);

// The default (null `name`) or named value of a key under HKEY_CLASSES_ROOT,
// or "<missing>".
std::wstring value_of(const std::wstring& key, const wchar_t* name = nullptr);
bool key_exists(const std::wstring& key);

// ---------------------------------------------------------------------------
// Dispatch calls

VARIANT text_argument(const wchar_t* text);  // a null pointer passes a null BSTR
VARIANT text_argument(const std::wstring& text);  // the whole text, an embedded NUL included
VARIANT short_argument(short value);
VARIANT long_argument(long value);

struct call_result {
    HRESULT hr = E_FAIL;
    VARIANT value{};
};

// What becomes of the arguments after the call: kept for the caller to clear
// (it may pass them again), or cleared.
enum class after_call { keep_arguments, clear_arguments };

// A method call with its arguments in declaration order.
call_result invoke(IDispatch* dispatch, DISPID id, std::vector<VARIANT> arguments, after_call after);

// The result as the type a method declares; another type gives the odd value.
VARIANT_BOOL bool_of(const call_result& r);  // 42
int byte_of(const call_result& r);           // -1
long long_of(const call_result& r);          // -1
// A BSTR result as text ("<none>" for another type or null), cleared.
std::wstring text_of(call_result r);

// ---------------------------------------------------------------------------
// Events

// One event as the sink received it: DISPID and its arguments in order.
struct fired_event {
    DISPID id;
    std::vector<std::wstring> arguments;
};

// Records the events of one source interface as they come; may act inside one.
class event_sink : public IDispatch {
public:
    // An argument that is not a BSTR, or is a null one, is recorded as `other`.
    event_sink(REFIID events_iid, std::wstring other) : events_iid_(events_iid), other_(std::move(other)) {}
    event_sink(const event_sink&) = delete;
    event_sink& operator=(const event_sink&) = delete;

    std::vector<fired_event> events;
    // Runs inside the event, as a page's handler does.
    std::function<void(const fired_event&)> handler;

    int count(DISPID id) const;
    const fired_event* last(DISPID id) const;  // null when none came

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    // The sink lives on the test's stack: the count only shows the balance.
    ULONG references = 0;

private:
    IID events_iid_;
    std::wstring other_;
};

// Advises `sink` on the control's connection point for `events_iid`; the
// cookie, 0 when that failed.
DWORD connect(IDispatch* control, IDispatch* sink, REFIID events_iid);
void disconnect(IDispatch* control, REFIID events_iid, DWORD cookie);

// ---------------------------------------------------------------------------
// This thread's messages

// Handles this thread's messages one at a time, calling `after_each` after
// each look, until `done` or `timeout_ms` has passed; whether `done` came.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms,
                const std::function<void()>& after_each = nullptr);

// Runs `work` on a worker thread while this thread pumps, as the workflow
// hands a frame to a window; whether it returned within `timeout_ms` (the
// worker is joined either way).
bool run_on_worker(const std::function<void()>& work, DWORD timeout_ms = 5000);

// GDI+ started for as long as the object lives.
class gdiplus_session {
public:
    gdiplus_session();
    ~gdiplus_session();
    gdiplus_session(const gdiplus_session&) = delete;
    gdiplus_session& operator=(const gdiplus_session&) = delete;

private:
    ULONG_PTR token_ = 0;
};

// ---------------------------------------------------------------------------
// Wine's ATL container (atl100.dll)

using atl_create = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**);
using atl_get_control = HRESULT(WINAPI*)(HWND, IUnknown**);

struct atl_container {
    atl_create create = nullptr;
    atl_get_control get = nullptr;
    // Loaded, with its "AtlAxWin100" window class registered.
    bool ready = false;
};

// Loads atl100.dll and calls AtlAxWinInit, once a process: Wine's answers
// false once its window class exists.
const atl_container& atl();

// Creates the control of `progid` in the host window and asks it for
// IDispatch; the HRESULT of the creation, or of the asking.
HRESULT host_control(HWND host, const wchar_t* progid, IUnknown** container, IDispatch** control);

// ---------------------------------------------------------------------------
// Type libraries

// The component categories a control declares itself safe in.
extern const wchar_t* const safe_initializing_category;  // {7DD95802-...}
extern const wchar_t* const safe_scripting_category;     // {7DD95801-...}

// The name of a type (MEMBERID_NIL) or member, and its help string; "" for
// a null BSTR (an event without a help string has one).
std::wstring documentation(ITypeInfo* info, MEMBERID id, std::wstring* help = nullptr);

// The names GetNames gives a member: its own, then its parameters' ("<null>"
// for a null BSTR); the HRESULT of GetNames.
HRESULT member_names(ITypeInfo* info, MEMBERID id, std::vector<std::wstring>* names);

// One method of a dispinterface as its type library declares it: DISPID,
// name, parameters (name and type; VT_PTR is a pointer to a BSTR), result
// type, and help string (null: not checked; a null BSTR reads as "").
struct member_row {
    DISPID id;
    const wchar_t* name;
    std::vector<std::pair<const wchar_t*, VARTYPE>> parameters;
    VARTYPE result;
    const wchar_t* help;
};

// Expects a dispinterface on stdole's IDispatch with no properties and
// exactly the methods of `rows`, in order.
void expect_dispatch_members(ITypeInfo* info, const std::vector<member_row>& rows);

// Expects version 1.0 for locale 0x409, the library's name and help string,
// and a help file whose path holds `help_file`.
void expect_library_identity(ITypeLib* library, const wchar_t* name, const wchar_t* help, const wchar_t* help_file);

// ---------------------------------------------------------------------------
// Independent checks of the template texts

std::vector<BYTE> base64_decoded(const std::wstring& text);  // empty when not Base64
std::wstring md5_hex(const std::string& text);               // lower-case hex

}  // namespace palm_test
