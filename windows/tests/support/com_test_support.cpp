// Support of the control test programs under wine (see com_test_support.h).
#include "windows/tests/support/com_test_support.h"

#include <wincrypt.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace palm_test {

// Keeps the trailing separator and accepts either slash. A path with no separator gives npos + 1 =
// 0, so the result is empty.
std::wstring folder_of_this_program() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Calls an export that takes no arguments and returns an HRESULT. A missing export gives
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) instead of a call.
HRESULT call_export(HMODULE module, const char* name) {
    using server_entry = HRESULT(STDAPICALLTYPE*)();
    const auto entry = export_of<server_entry>(module, name);
    return entry ? entry() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

// Runs regsvr32 silently and waits up to 60 seconds. Returns its exit code, or -1 when the process
// cannot be started. A child still running at the timeout reports STILL_ACTIVE.
DWORD run_regsvr32(const std::wstring& arguments, const std::wstring& dll_path) {
    std::wstring command = L"regsvr32.exe /s " + arguments + L" \"" + dll_path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it is given the string's own buffer, not
    // a constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return static_cast<DWORD>(-1);
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Reads a value under HKEY_CLASSES_ROOT. Both a missing key and a missing value give "<missing>".
std::wstring value_of(const std::wstring& key, const wchar_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    wchar_t data[1024] = {};
    // One wchar_t is held back and the buffer starts zeroed, so a string stored without its
    // terminator still ends in one.
    DWORD size = sizeof data - sizeof(wchar_t);
    const LONG result = RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? std::wstring(data) : L"<missing>";
}

bool key_exists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// ---------------------------------------------------------------------------

VARIANT text_argument(const wchar_t* text) {
    // A null text gives a VT_BSTR whose BSTR is null; nothing is allocated.
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = text ? SysAllocString(text) : nullptr;
    return v;
}

VARIANT text_argument(const std::wstring& text) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    // Uses the length, not a terminator, so a string with embedded nulls is copied whole.
    V_BSTR(&v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

VARIANT short_argument(short value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I2;
    V_I2(&v) = value;
    return v;
}

VARIANT long_argument(long value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}

call_result invoke(IDispatch* dispatch, DISPID id, std::vector<VARIANT> arguments, after_call after) {
    // DISPPARAMS lists arguments last to first, so the caller's natural order is reversed here.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    call_result result;
    // Stays VT_EMPTY if Invoke writes no result. The caller owns result.value and frees it, for
    // example through text_of.
    VariantInit(&result.value);
    result.hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.value, nullptr,
                                 nullptr);
    // The copies share their BSTRs with the caller's VARIANTs, so after clear_arguments the
    // caller's string arguments are freed as well.
    if (after == after_call::clear_arguments) {
        for (VARIANT& v : arguments) {
            VariantClear(&v);  // a by-reference argument stays the caller's
        }
    }
    return result;
}

// Each returns a value that the matching type cannot produce when the type differs. 42 is neither
// VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
VARIANT_BOOL bool_of(const call_result& r) { return V_VT(&r.value) == VT_BOOL ? V_BOOL(&r.value) : 42; }
int byte_of(const call_result& r) { return V_VT(&r.value) == VT_UI1 ? V_UI1(&r.value) : -1; }
long long_of(const call_result& r) { return V_VT(&r.value) == VT_I4 ? V_I4(&r.value) : -1; }

// The copy shares the caller's BSTR, and this call frees it, so the result passed in must not be
// read again.
std::wstring text_of(call_result r) {
    std::wstring text = V_VT(&r.value) == VT_BSTR && V_BSTR(&r.value) ? std::wstring(V_BSTR(&r.value)) : L"<none>";
    VariantClear(&r.value);
    return text;
}

// ---------------------------------------------------------------------------

int event_sink::count(DISPID id) const {
    int n = 0;
    for (const fired_event& e : events) {
        n += e.id == id;
    }
    return n;
}

// Searches from the newest event back, so the last firing of id is found first. Null means id
// never fired.
const fired_event* event_sink::last(DISPID id) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->id == id) {
            return &*it;
        }
    }
    return nullptr;
}

// Gives the same IDispatch pointer for IUnknown, IDispatch and the control's events interface.
// That is what lets a connection point accept the sink for events_iid_.
STDMETHODIMP event_sink::QueryInterface(REFIID iid, void** object) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, events_iid_)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// No type information is offered, so callers must call Invoke with a DISPID.
STDMETHODIMP event_sink::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

// Records each firing, then calls handler with the stored copy. rgvarg is read from its end, so
// arguments are kept in declared order. For an event fired with ("a", 5), rgvarg is {5, "a"} and
// arguments becomes {"a", other_}. A non-string or null string argument is recorded as other_.
STDMETHODIMP event_sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    fired_event event{id, {}};
    for (UINT i = params->cArgs; i-- > 0;) {
        const VARIANT& v = params->rgvarg[i];
        event.arguments.push_back(V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::wstring(V_BSTR(&v)) : other_);
    }
    events.push_back(event);
    if (handler) {
        handler(events.back());
    }
    return S_OK;
}

namespace {

// Returns a connection point that the caller must release, or null. The container is released on
// both paths.
IConnectionPoint* point_of(IDispatch* control, REFIID events_iid) {
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
        if (FAILED(container->FindConnectionPoint(events_iid, &point))) {
            point = nullptr;
        }
        container->Release();
    }
    return point;
}

}  // namespace

// The cookie is 0 when the control has no connection point for events_iid. Pass the cookie to
// disconnect later.
DWORD connect(IDispatch* control, IDispatch* sink, REFIID events_iid) {
    DWORD cookie = 0;
    if (IConnectionPoint* point = point_of(control, events_iid)) {
        point->Advise(sink, &cookie);
        point->Release();
    }
    return cookie;
}

void disconnect(IDispatch* control, REFIID events_iid, DWORD cookie) {
    if (IConnectionPoint* point = point_of(control, events_iid)) {
        point->Unadvise(cookie);
        point->Release();
    }
}

// ---------------------------------------------------------------------------

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms, const std::function<void()>& after_each) {
    // Tick arithmetic is unsigned and the difference is read as a LONG, so a tick count that wraps
    // still works. Start 0xFFFFFFF0 with a 32 ms timeout gives deadline 0x10; at tick 0xFFFFFFF8,
    // 0x10 - 0xFFFFFFF8 is 24 ms left.
    const DWORD deadline = GetTickCount() + timeout_ms;
    for (;;) {
        if (done()) {
            return true;
        }
        const LONG left = static_cast<LONG>(deadline - GetTickCount());
        if (left <= 0) {
            return false;
        }
        MSG message;
        // One message per pass, so done is checked again after every message is dispatched.
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        } else {
            // A message sent by another thread can slip in between the look
            // and the wait: the wait is short.
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left < 20 ? left : 20), QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
        }
        // Runs after each message or short wait, even when nothing arrived.
        if (after_each) {
            after_each();
        }
    }
}

// Runs work on a new thread while this thread pumps messages, so messages sent to this thread
// during the work are dispatched. The timeout decides only the result: join still blocks until
// work returns, which also keeps done alive for the lambda.
bool run_on_worker(const std::function<void()>& work, DWORD timeout_ms) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool returned = pump_until([&] { return done.load(); }, timeout_ms);
    worker.join();
    return returned;
}

// ---------------------------------------------------------------------------

const atl_container& atl() {
    // Built once on first use, with a thread-safe static. The library is never freed. ready needs
    // AtlAxWinInit to succeed and both other exports to be found.
    static const atl_container loaded = [] {
        using atl_init = BOOL(WINAPI*)();
        atl_container made;
        HMODULE module = LoadLibraryW(L"atl100.dll");
        const auto init = export_of<atl_init>(module, "AtlAxWinInit");
        made.create = export_of<atl_create>(module, "AtlAxCreateControl");
        made.get = export_of<atl_get_control>(module, "AtlAxGetControl");
        made.ready = init && init() && made.create && made.get;
        return made;
    }();
    return loaded;
}

// Checks only the two exports, not ready. On success the caller owns both *container and *control.
// A failure after creation still leaves *container set.
HRESULT host_control(HWND host, const wchar_t* progid, IUnknown** container, IDispatch** control) {
    const atl_container& container_functions = atl();
    if (!container_functions.create || !container_functions.get) {
        return E_NOTIMPL;
    }
    const HRESULT created = container_functions.create(progid, host, nullptr, container);
    if (FAILED(created)) {
        return created;
    }
    IUnknown* unknown = nullptr;
    HRESULT got = container_functions.get(host, &unknown);
    if (FAILED(got) || !unknown) {
        return FAILED(got) ? got : E_POINTER;
    }
    got = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(control));
    unknown->Release();
    return got;
}

// ---------------------------------------------------------------------------

const wchar_t* const safe_initializing_category = L"{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
const wchar_t* const safe_scripting_category = L"{7DD95801-9882-11CF-9FA9-00AA006C42C4}";

namespace {
// "<null>" keeps a null BSTR apart from an empty one in the expectations.
std::wstring text_of(BSTR text) { return text ? std::wstring(text) : L"<null>"; }
}  // namespace

// Returns the member's name, or an empty string when there is none. Help text is written only when
// help is non-null. Freeing a null BSTR does nothing.
std::wstring documentation(ITypeInfo* info, MEMBERID id, std::wstring* help) {
    BSTR name = nullptr;
    BSTR text = nullptr;
    info->GetDocumentation(id, &name, &text, nullptr, nullptr);
    const std::wstring result = name ? name : L"";
    if (help) {
        *help = text ? text : L"";
    }
    SysFreeString(name);
    SysFreeString(text);
    return result;
}

// Takes at most 16 names: the member's, then its parameters'. names is cleared even when GetNames
// fails, and GetNames's HRESULT is returned.
HRESULT member_names(ITypeInfo* info, MEMBERID id, std::vector<std::wstring>* names) {
    BSTR got[16] = {};
    UINT count = 0;
    const HRESULT hr = info->GetNames(id, got, 16, &count);
    names->clear();
    for (UINT n = 0; n < count; ++n) {
        names->push_back(text_of(got[n]));
        SysFreeString(got[n]);
    }
    return hr;
}

// rows must list the functions in index order. An ASSERT failure returns from this function at
// once, so the checks after it are skipped.
void expect_dispatch_members(ITypeInfo* info, const std::vector<member_row>& rows) {
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attributes->cVars, 0) << "no properties";
    const UINT functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    ASSERT_EQ(functions, rows.size());

    // A dispinterface derives from stdole2's IDispatch.
    HREFTYPE base = 0;
    ITypeInfo* base_info = nullptr;
    ITypeLib* base_library = nullptr;
    UINT index = 0;
    // Implemented type 0 of a dispinterface is its base. The base's library is then compared with
    // stdole2's GUID.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &base), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(base, &base_info), S_OK);
    ASSERT_EQ(base_info->GetContainingTypeLib(&base_library, &index), S_OK);
    TLIBATTR* base_attributes = nullptr;
    ASSERT_EQ(base_library->GetLibAttr(&base_attributes), S_OK);
    const GUID stdole = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    EXPECT_TRUE(IsEqualGUID(base_attributes->guid, stdole));
    base_library->ReleaseTLibAttr(base_attributes);
    base_library->Release();
    base_info->Release();

    for (UINT i = 0; i < functions; ++i) {
        const member_row& r = rows[i];
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        EXPECT_EQ(function->memid, r.id) << r.name;
        EXPECT_EQ(function->invkind, INVOKE_FUNC) << r.name;
        EXPECT_EQ(function->elemdescFunc.tdesc.vt, r.result) << r.name;
        ASSERT_EQ(static_cast<std::size_t>(function->cParams), r.parameters.size()) << r.name;
        for (std::size_t p = 0; p < r.parameters.size(); ++p) {
            const TYPEDESC& type = function->lprgelemdescParam[p].tdesc;
            EXPECT_EQ(type.vt, r.parameters[p].second) << r.name << " parameter " << p;
            // A by-reference parameter must point to a BSTR.
            if (type.vt == VT_PTR) {
                EXPECT_EQ(type.lptdesc->vt, VT_BSTR) << r.name << " parameter " << p;
            }
        }
        std::vector<std::wstring> names;
        ASSERT_EQ(member_names(info, function->memid, &names), S_OK) << r.name;
        // names[0] is the member itself and the rest are its parameters in order.
        ASSERT_EQ(names.size(), r.parameters.size() + 1) << r.name;
        EXPECT_EQ(names[0], r.name);
        for (std::size_t p = 0; p < r.parameters.size(); ++p) {
            EXPECT_EQ(names[p + 1], r.parameters[p].first) << r.name;
        }
        BSTR name = nullptr;
        BSTR help = nullptr;
        ASSERT_EQ(info->GetDocumentation(function->memid, &name, &help, nullptr, nullptr), S_OK) << r.name;
        EXPECT_EQ(text_of(name), r.name);
        // Help is compared only when the row gives one. A null help counts as empty.
        if (r.help) {
            EXPECT_EQ(std::wstring(help ? help : L""), r.help) << r.name;
        }
        SysFreeString(name);
        SysFreeString(help);
        info->ReleaseFuncDesc(function);
    }
}

// Expects version 1.0 and lcid 0x409. Index -1 asks for the library's own documentation. The help
// file only has to contain help_file, so any folder before it passes.
void expect_library_identity(ITypeLib* library, const wchar_t* name, const wchar_t* help, const wchar_t* help_file) {
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0x409u);
    library->ReleaseTLibAttr(attributes);
    BSTR got_name = nullptr;
    BSTR got_help = nullptr;
    BSTR got_help_file = nullptr;
    ASSERT_EQ(library->GetDocumentation(-1, &got_name, &got_help, nullptr, &got_help_file), S_OK);
    EXPECT_EQ(text_of(got_name), name);
    EXPECT_EQ(text_of(got_help), help);
    EXPECT_NE(text_of(got_help_file).find(help_file), std::wstring::npos) << text_of(got_help_file);
    SysFreeString(got_name);
    SysFreeString(got_help);
    SysFreeString(got_help_file);
}

// ---------------------------------------------------------------------------

std::vector<BYTE> base64_decoded(const std::wstring& text) {
    // Two calls: the first only measures, the second fills. The size is trimmed to what the second
    // call reports. Invalid base64 gives an empty vector, the same as empty text.
    DWORD size = 0;
    if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                              nullptr, nullptr)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

// Returns lowercase hex, two digits per digest byte, or an empty string if any CryptoAPI step
// fails. CRYPT_VERIFYCONTEXT needs no key container.
std::wstring md5_hex(const std::string& text) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::wstring hex;
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0)) {
        BYTE digest[16];
        DWORD size = sizeof digest;
        if (CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
            for (DWORD i = 0; i < size; ++i) {
                wchar_t two[3];
                // The buffer of 3 holds two digits and the terminator: 0x0A becomes "0a".
                std::swprintf(two, 3, L"%02x", digest[i]);
                hex += two;
            }
        }
    }
    // Each handle that was acquired is released, even when a later step failed.
    if (hash) {
        CryptDestroyHash(hash);
    }
    if (provider) {
        CryptReleaseContext(provider, 0);
    }
    return hex;
}

}  // namespace palm_test
