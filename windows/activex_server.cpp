// The in-process server around a control: the DLL's entry point and exports
// (DllRegisterServer, DllUnregisterServer, DllGetClassObject, DllCanUnloadNow,
// listed undecorated in each DLL's .def file), the class factories of the
// control and of its property page, the empty property page itself, the
// registration of both classes, the embedded type library and the two
// component categories, and the process's one start of GDI+.
#include "windows/activex_control.h"

#include <comcat.h>
#include <gdiplus.h>

#include <atomic>
#include <string>

#include "windows/boundary.h"
#include "windows/com_object.h"
#include "windows/thread_records.h"

namespace activex {

namespace {

HMODULE this_module = nullptr;
std::atomic<long> module_users{0};  // live objects and LockServer locks

// The two categories a page may rely on to create and script the control
// without a prompt.
constexpr GUID catid_safe_for_initializing = {
    0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr GUID catid_safe_for_scripting = {
    0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr GUID clsid_std_component_categories_mgr = {
    0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iid_icat_register = {0x0002E012, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr LCID category_locale = 0x409;
constexpr size_t category_description_limit = 127;

std::wstring guid_text(REFGUID guid) {
    wchar_t text[40];
    return StringFromGUID2(guid, text, 40) ? std::wstring(text) : std::wstring();
}

std::wstring string_resource(UINT id) {
    wchar_t text[256];
    const int length = LoadStringW(this_module, id, text, 256);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

std::wstring module_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(this_module, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

// ---------------------------------------------------------------------------
// The property page: a dialog without controls that exchanges no data.

INT_PTR CALLBACK page_dialog_procedure(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The page's size from its dialog template, in pixels.
SIZE dialog_size(UINT dialog) {
    SIZE size{0, 0};
    HRSRC found = FindResourceW(this_module, MAKEINTRESOURCEW(dialog), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    HGLOBAL loaded = found ? LoadResource(this_module, found) : nullptr;
    const WORD* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!words) {
        return size;
    }
    // DIALOGEX starts with version 1 and 0xFFFF; cx and cy follow its
    // help id, styles, item count, x and y. DIALOG has them after 9 words.
    const bool extended = words[0] == 1 && words[1] == 0xFFFF;
    const short* extent = reinterpret_cast<const short*>(words + (extended ? 11 : 7));
    const LONG units = GetDialogBaseUnits();
    size.cx = MulDiv(extent[0], LOWORD(units), 4);
    size.cy = MulDiv(extent[1], HIWORD(units), 8);
    return size;
}

class property_page : public counted_object<IPropertyPage, IID_IPropertyPage> {
public:
    explicit property_page(const control_identity& identity) : identity_(identity) { ++module_users; }
    ~property_page() override {
        Deactivate();
        if (site_) {
            site_->Release();
        }
        --module_users;
    }

    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override {
        if (site) {
            site->AddRef();
        }
        if (site_) {
            site_->Release();
        }
        site_ = site;
        return S_OK;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL) override {
        Deactivate();
        dialog_ = CreateDialogParamW(this_module, MAKEINTRESOURCEW(identity_.page_dialog), parent,
                                     &page_dialog_procedure, 0);
        if (!dialog_) {
            return E_FAIL;
        }
        return Move(rect);
    }
    STDMETHODIMP Deactivate() override {
        if (dialog_) {
            DestroyWindow(dialog_);
            dialog_ = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) {
            return E_POINTER;
        }
        return com_boundary([&] {
            const std::wstring caption = string_resource(identity_.page_caption_string);
            const size_t bytes = (caption.size() + 1) * sizeof(wchar_t);
            info->cb = sizeof *info;
            info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!info->pszTitle) {
                return E_OUTOFMEMORY;
            }
            CopyMemory(info->pszTitle, caption.c_str(), bytes);
            info->size = dialog_size(identity_.page_dialog);
            info->pszDocString = nullptr;
            info->pszHelpFile = nullptr;
            info->dwHelpContext = 0;
            return S_OK;
        });
    }
    STDMETHODIMP SetObjects(ULONG, IUnknown**) override { return S_OK; }
    STDMETHODIMP Show(UINT command) override {
        if (dialog_) {
            ShowWindow(dialog_, static_cast<int>(command));
        }
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT rect) override {
        if (!rect) {
            return E_POINTER;
        }
        if (dialog_) {
            MoveWindow(dialog_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        }
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return S_FALSE; }
    STDMETHODIMP Apply() override { return S_OK; }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    const control_identity& identity_;
    IPropertyPageSite* site_ = nullptr;
    HWND dialog_ = nullptr;
};

// ---------------------------------------------------------------------------
// Class factories: process-wide objects that only count locks.

class class_factory : public IClassFactory {
public:
    explicit class_factory(IUnknown* (*create)()) : create_(create) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return query_one_interface<IClassFactory>(this, IID_IClassFactory, iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown* created = nullptr;
        try {
            created = create_();
        } catch (...) {
            created = nullptr;
        }
        if (!created) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++module_users : --module_users;
        return S_OK;
    }

private:
    IUnknown* (*create_)();
};

IUnknown* create_control() { return static_cast<IDispatch*>(this_control().create()); }
IUnknown* create_page() { return new property_page(this_control()); }

class_factory control_factory(&create_control);
class_factory page_factory(&create_page);

// ---------------------------------------------------------------------------
// Registration

bool set_key(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const LONG written =
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return written == ERROR_SUCCESS;
}

bool delete_key(const std::wstring& key) {
    const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    const bool gone = result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
    if (gone) {
        RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
    return gone;
}

// The class keys of the control, as a container looks for them.
bool register_control_class(const control_identity& id, const std::wstring& path) {
    const std::wstring clsid = guid_text(id.clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring type_name = string_resource(id.type_name_string);
    const std::wstring version = std::to_wstring(id.lib_major) + L"." + std::to_wstring(id.lib_minor);
    return set_key(key, nullptr, type_name) && set_key(key + L"\\ProgID", nullptr, id.progid) &&
           set_key(key + L"\\InprocServer32", nullptr, path) &&
           set_key(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
           set_key(key + L"\\ToolboxBitmap32", nullptr, path + L", " + std::to_wstring(id.toolbox_bitmap)) &&
           set_key(key + L"\\Control", nullptr, L"") && set_key(key + L"\\MiscStatus", nullptr, L"0") &&
           set_key(key + L"\\MiscStatus\\1", nullptr, std::to_wstring(id.misc_status)) &&
           set_key(key + L"\\TypeLib", nullptr, guid_text(id.libid)) && set_key(key + L"\\Version", nullptr, version) &&
           set_key(id.progid, nullptr, type_name) && set_key(std::wstring(id.progid) + L"\\CLSID", nullptr, clsid);
}

bool register_page_class(const control_identity& id, const std::wstring& path) {
    const std::wstring clsid = guid_text(id.page_clsid);
    const std::wstring key = L"CLSID\\" + clsid;
    const std::wstring type_name = string_resource(id.page_type_name_string);
    return set_key(key, nullptr, type_name) && set_key(key + L"\\ProgID", nullptr, id.page_progid) &&
           set_key(key + L"\\InprocServer32", nullptr, path) &&
           set_key(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
           set_key(id.page_progid, nullptr, type_name) &&
           set_key(std::wstring(id.page_progid) + L"\\CLSID", nullptr, clsid);
}

bool unregister_classes(const control_identity& id) {
    const bool control_gone = delete_key(L"CLSID\\" + guid_text(id.clsid)) && delete_key(id.progid);
    const bool page_gone = delete_key(L"CLSID\\" + guid_text(id.page_clsid)) && delete_key(id.page_progid);
    return control_gone && page_gone;
}

ICatRegister* categories_manager(HRESULT& hr) {
    ICatRegister* manager = nullptr;
    hr = CoCreateInstance(clsid_std_component_categories_mgr, nullptr, CLSCTX_INPROC_SERVER, iid_icat_register,
                          reinterpret_cast<void**>(&manager));
    return SUCCEEDED(hr) ? manager : nullptr;
}

HRESULT create_category(REFGUID category, const wchar_t* description) {
    HRESULT hr = S_OK;
    ICatRegister* manager = categories_manager(hr);
    if (!manager) {
        return hr;
    }
    CATEGORYINFO info{};
    info.catid = category;
    info.lcid = category_locale;
    const size_t length = std::min(wcslen(description), category_description_limit);
    wcsncpy(info.szDescription, description, length);
    info.szDescription[length] = L'\0';
    hr = manager->RegisterCategories(1, &info);
    manager->Release();
    return hr;
}

HRESULT set_class_category(REFCLSID clsid, REFGUID category, bool member) {
    HRESULT hr = S_OK;
    ICatRegister* manager = categories_manager(hr);
    if (!manager) {
        return hr;
    }
    CATID ids[1] = {category};
    hr = member ? manager->RegisterClassImplCategories(clsid, 1, ids)
                : manager->UnRegisterClassImplCategories(clsid, 1, ids);
    manager->Release();
    return hr;
}

// The type library embedded as resource 1, with its own locale and system kind.
HRESULT embedded_type_library(const std::wstring& path, ITypeLib** library, TLIBATTR& attributes) {
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
    if (FAILED(hr)) {
        return hr;
    }
    TLIBATTR* found = nullptr;
    hr = (*library)->GetLibAttr(&found);
    if (SUCCEEDED(hr)) {
        attributes = *found;
        (*library)->ReleaseTLibAttr(found);
    }
    return hr;
}

}  // namespace

HMODULE module_handle() { return this_module; }

// Once a process, with the system's one-time initialisation: std::call_once
// keeps its callable in emulated thread-local storage, whose first use on a
// thread allocates and aborts the process when that allocation fails, and the
// threads library's once list dereferences an allocation it does not check.
// The callbacks are the system's (stdcall on 32-bit x86, which a lambda is not).
namespace {

BOOL CALLBACK start_gdiplus(PINIT_ONCE, PVOID, PVOID*) {
    // Version 1, no debug callback, background thread and external codecs as
    // they come. Never shut down: other controls of the process may draw.
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    return TRUE;
}

BOOL CALLBACK pin_module(PINIT_ONCE, PVOID, PVOID*) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keep_module_loaded), &self);
    return TRUE;
}

}  // namespace

void ensure_gdiplus() {
    static INIT_ONCE started = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&started, &start_gdiplus, nullptr, nullptr);
}

void keep_module_loaded() {
    static INIT_ONCE pinned = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&pinned, &pin_module, nullptr, nullptr);
}

void count_module_user(bool added) { added ? ++module_users : --module_users; }

}  // namespace activex

using activex::this_control;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    // Only the handle is taken here: starting GDI+ (or anything that waits on
    // another thread) under the loader lock can deadlock.
    if (reason == DLL_PROCESS_ATTACH) {
        activex::this_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    // A FreeLibrary of a DLL that made no control (a made control pins it):
    // what its static objects and callers made goes with it, so that loading
    // it again and again costs nothing. At the process's end nothing goes.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        thread_records::unload_begins();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    thread_records::note_caller();
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (IsEqualCLSID(clsid, this_control().clsid)) {
        return activex::control_factory.QueryInterface(iid, object);
    }
    if (IsEqualCLSID(clsid, this_control().page_clsid)) {
        return activex::page_factory.QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    thread_records::note_caller();
    return activex::module_users == 0 ? S_OK : S_FALSE;
}

namespace {

HRESULT register_server() {
    const activex::control_identity& id = this_control();
    const std::wstring path = activex::module_path();
    ITypeLib* library = nullptr;
    TLIBATTR attributes{};
    if (path.empty() || FAILED(activex::embedded_type_library(path, &library, attributes))) {
        return SELFREG_E_TYPELIB;
    }
    const HRESULT registered = RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()), nullptr);
    library->Release();
    if (FAILED(registered)) {
        return SELFREG_E_TYPELIB;
    }
    if (!activex::register_control_class(id, path) || !activex::register_page_class(id, path)) {
        return SELFREG_E_CLASS;
    }
    HRESULT hr = activex::create_category(activex::catid_safe_for_initializing,
                                          L"Controls safely initializable from persistent data!");
    if (SUCCEEDED(hr)) {
        hr = activex::set_class_category(id.clsid, activex::catid_safe_for_initializing, true);
    }
    if (SUCCEEDED(hr)) {
        hr = activex::create_category(activex::catid_safe_for_scripting, L"Controls safely scriptable!");
    }
    if (SUCCEEDED(hr)) {
        hr = activex::set_class_category(id.clsid, activex::catid_safe_for_scripting, true);
    }
    return FAILED(hr) ? hr : S_OK;
}

// The categories themselves stay registered: other controls may belong to them.
HRESULT unregister_server() {
    const activex::control_identity& id = this_control();
    HRESULT hr = activex::set_class_category(id.clsid, activex::catid_safe_for_initializing, false);
    if (FAILED(hr)) {
        return hr;
    }
    hr = activex::set_class_category(id.clsid, activex::catid_safe_for_scripting, false);
    if (FAILED(hr)) {
        return hr;
    }
    ITypeLib* library = nullptr;
    TLIBATTR attributes{};
    const std::wstring path = activex::module_path();
    if (path.empty() || FAILED(activex::embedded_type_library(path, &library, attributes))) {
        return SELFREG_E_TYPELIB;
    }
    library->Release();
    if (FAILED(UnRegisterTypeLib(id.libid, id.lib_major, id.lib_minor, attributes.lcid, attributes.syskind))) {
        return SELFREG_E_TYPELIB;
    }
    if (!activex::unregister_classes(id)) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

}  // namespace

STDAPI DllRegisterServer() {
    thread_records::note_caller();
    return activex::com_boundary(&register_server);
}

STDAPI DllUnregisterServer() {
    thread_records::note_caller();
    return activex::com_boundary(&unregister_server);
}
