// The ActiveX control base: how a page's calls reach a control and how the
// control answers, in one place.
//
// A method call: a script calls `ctl.start(a, b)`. The container's IDispatch
// pointer is this object: GetIDsOfNames maps "start" to its DISPID through the
// type library, Invoke checks the member and the argument count against the
// type library's function description, and hands a `dispatch_call` to the
// derived control's `invoke`, a switch over DISPIDs that reads its arguments
// and sets the result.
//
// An event: the page (or a C++ client) connects a sink to the connection point
// of the event dispinterface (FindConnectionPoint, Advise). `fire_event` calls
// IDispatch::Invoke on every sink with the event's DISPID, on the window thread
// and with no lock of the control held.
//
// A window message: the container in-place activates the control (DoVerb); the
// base creates a window of the system class "STATIC" as the container's child,
// subclassed from its first message on, so that `handle_message` sees WM_CREATE.
// Its switch is the control's message map: WM_CREATE, WM_SIZE, WM_DESTROY and the
// reflected WM_COMMAND are the base's; every other message goes to the control's
// `on_message` (the worker threads post their WM_USER messages there) and then to
// the static control's own window procedure. A control that no container
// activates (a script host's CreateObject) is given a message-only window of
// the same kind when it starts (`ensure_window`), so that its events still come.
#include "windows/activex_control.h"

#include <exception>
#include <new>
#include <thread>

#include "windows/boundary.h"
#include "windows/com_object.h"

namespace activex {

namespace {

constexpr DWORD persistence_version = 0x00010000;  // 1.0, all the control stores

template <typename T>
void release(T*& pointer) {
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch arguments and results

VARIANT dispatch_call::coerced(UINT position, VARTYPE type) const {
    VARIANT value;
    VariantInit(&value);
    // DispGetParam writes the failing position without checking for a null
    // pointer, which callers may pass.
    UINT failed_at = 0;
    const HRESULT hr = DispGetParam(params_, position, type, &value, &failed_at);
    if (FAILED(hr)) {
        if (argument_error_) {
            *argument_error_ = failed_at;
        }
        throw dispatch_error{hr};
    }
    return value;
}

std::wstring dispatch_call::text(UINT position) const {
    VARIANT value = coerced(position, VT_BSTR);
    std::wstring result = value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    VariantClear(&value);
    return result;
}

short dispatch_call::int16(UINT position) const { return coerced(position, VT_I2).iVal; }

long dispatch_call::int32(UINT position) const { return coerced(position, VT_I4).lVal; }

void dispatch_call::set_text_out(UINT position, const std::wstring& text) const {
    if (position >= params_->cArgs) {
        throw dispatch_error{DISP_E_PARAMNOTFOUND};
    }
    VARIANT& argument = params_->rgvarg[params_->cArgs - 1 - position];
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!value) {
        throw dispatch_error{E_OUTOFMEMORY};
    }
    if (V_VT(&argument) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&argument)) {
        SysFreeString(*V_BSTRREF(&argument));
        *V_BSTRREF(&argument) = value;
    } else if (V_VT(&argument) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&argument)) {
        VariantClear(V_VARIANTREF(&argument));
        V_VT(V_VARIANTREF(&argument)) = VT_BSTR;
        V_BSTR(V_VARIANTREF(&argument)) = value;
    } else {
        SysFreeString(value);
        if (argument_error_) {
            *argument_error_ = params_->cArgs - 1 - position;
        }
        throw dispatch_error{DISP_E_TYPEMISMATCH};
    }
}

HRESULT dispatch_call::result_bool(bool value) const {
    if (result_) {
        V_VT(result_) = VT_BOOL;
        V_BOOL(result_) = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
}

HRESULT dispatch_call::result_byte(unsigned char value) const {
    if (result_) {
        V_VT(result_) = VT_UI1;
        V_UI1(result_) = value;
    }
    return S_OK;
}

HRESULT dispatch_call::result_long(long value) const {
    if (result_) {
        V_VT(result_) = VT_I4;
        V_I4(result_) = value;
    }
    return S_OK;
}

HRESULT dispatch_call::result_text(const std::wstring& text) const {
    if (result_) {
        BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!value) {
            return E_OUTOFMEMORY;
        }
        V_VT(result_) = VT_BSTR;
        V_BSTR(result_) = value;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// The event connection point: one per control, living inside it.

class control::event_point final : public IConnectionPoint {
public:
    explicit event_point(control& owner) : owner_(owner) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return query_one_interface<IConnectionPoint>(this, IID_IConnectionPoint, iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner_.Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override {
        if (!iid) {
            return E_POINTER;
        }
        *iid = owner_.identity_.events_iid;
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override {
        if (!container) {
            return E_POINTER;
        }
        *container = static_cast<IConnectionPointContainer*>(&owner_);
        owner_.AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) {
            return E_POINTER;
        }
        IDispatch* dispatch = nullptr;
        if (FAILED(sink->QueryInterface(owner_.identity_.events_iid, reinterpret_cast<void**>(&dispatch))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        // A connection that cannot be stored is refused, the sink let go.
        try {
            owner_.sinks_.emplace_back(owner_.next_cookie_, dispatch);
        } catch (...) {
            dispatch->Release();
            *cookie = 0;
            return E_OUTOFMEMORY;
        }
        *cookie = owner_.next_cookie_++;
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        for (auto it = owner_.sinks_.begin(); it != owner_.sinks_.end(); ++it) {
            if (it->first == cookie) {
                IDispatch* sink = it->second;
                owner_.sinks_.erase(it);
                sink->Release();
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override {
        if (connections) {
            *connections = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    control& owner_;
};

// ---------------------------------------------------------------------------
// Life of the object

control::control(const control_identity& identity) : identity_(identity), events_(new event_point(*this)) {
    count_module_user(true);
    ensure_gdiplus();
    keep_module_loaded();
}

control::~control() {
    for (auto& sink : sinks_) {
        sink.second->Release();
    }
    delete events_;
    release(dispatch_info_);
    release(type_library_);
    count_module_user(false);
}

STDMETHODIMP control::QueryInterface(REFIID iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    void* found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, identity_.dispatch_iid)) {
        found = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        found = static_cast<IConnectionPointContainer*>(this);
    } else if (IsEqualIID(iid, IID_IOleObject)) {
        found = static_cast<IOleObject*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject)) {
        found = static_cast<IOleInPlaceObject*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject)) {
        found = static_cast<IOleInPlaceActiveObject*>(this);
    } else if (IsEqualIID(iid, IID_IOleControl)) {
        found = static_cast<IOleControl*>(this);
    } else if (IsEqualIID(iid, IID_IViewObject) || IsEqualIID(iid, IID_IViewObject2)) {
        found = static_cast<IViewObject2*>(this);
    } else if (IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IPersistStreamInit)) {
        found = static_cast<IPersistStreamInit*>(this);
    } else if (IsEqualIID(iid, IID_IPersistPropertyBag)) {
        found = static_cast<IPersistPropertyBag*>(this);
    } else if (IsEqualIID(iid, IID_IProvideClassInfo) || IsEqualIID(iid, IID_IProvideClassInfo2)) {
        found = static_cast<IProvideClassInfo2*>(this);
    } else if (IsEqualIID(iid, IID_ISpecifyPropertyPages)) {
        found = static_cast<ISpecifyPropertyPages*>(this);
    }
    *object = found;
    if (!found) {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) control::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }

STDMETHODIMP_(ULONG) control::Release() {
    const LONG left = InterlockedDecrement(&references_);
    if (left != 0 || winding_down_) {
        return static_cast<ULONG>(left);
    }
    // Calls made on the way down (a window message, a sink letting go) may add
    // and drop references; they must not start a second wind-down.
    winding_down_ = true;
    references_ = 1;
    quiet_boundary([this] { on_final_release(); });
    destroy_window();
    release_site_objects();
    delete this;
    return 0;
}

// ---------------------------------------------------------------------------
// A method call

HRESULT control::load_type_info() {
    if (dispatch_info_) {
        return S_OK;
    }
    HRESULT hr = LoadRegTypeLib(identity_.libid, identity_.lib_major, identity_.lib_minor, identity_.lib_locale,
                                &type_library_);
    if (FAILED(hr)) {
        // Not registered (yet): the DLL carries its own type library.
        wchar_t path[MAX_PATH];
        if (!GetModuleFileNameW(module_handle(), path, MAX_PATH)) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        hr = LoadTypeLibEx(path, REGKIND_NONE, &type_library_);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return type_library_->GetTypeInfoOfGuid(identity_.dispatch_iid, &dispatch_info_);
}

STDMETHODIMP control::GetTypeInfoCount(UINT* count) {
    if (!count) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

STDMETHODIMP control::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (!info) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    const HRESULT hr = load_type_info();
    if (FAILED(hr)) {
        return hr;
    }
    dispatch_info_->AddRef();
    *info = dispatch_info_;
    return S_OK;
}

STDMETHODIMP control::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!IsEqualIID(iid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    const HRESULT hr = load_type_info();
    if (FAILED(hr)) {
        return hr;
    }
    return dispatch_info_->GetIDsOfNames(names, count, ids);
}

STDMETHODIMP control::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, UINT* argument_error) {
    if (!IsEqualIID(iid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (!params) {
        return E_INVALIDARG;
    }
    HRESULT hr = load_type_info();
    if (FAILED(hr)) {
        return hr;
    }
    // The member must be a method of the dispinterface with exactly the
    // declared number of arguments; the methods take no named arguments.
    UINT index = 0;
    hr = DISP_E_MEMBERNOTFOUND;
    ITypeInfo2* info2 = nullptr;
    if (SUCCEEDED(dispatch_info_->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)))) {
        if (SUCCEEDED(info2->GetFuncIndexOfMemId(id, INVOKE_FUNC, &index))) {
            hr = S_OK;
        }
        info2->Release();
    }
    if (FAILED(hr) || !(flags & DISPATCH_METHOD)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    FUNCDESC* function = nullptr;
    if (FAILED(dispatch_info_->GetFuncDesc(index, &function))) {
        return DISP_E_MEMBERNOTFOUND;
    }
    const UINT declared = static_cast<UINT>(function->cParams);
    dispatch_info_->ReleaseFuncDesc(function);
    if (params->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs != declared) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (result) {
        VariantInit(result);
    }
    // The method may release the last outside reference (a page removing the
    // control from a handler); it finishes on a live object.
    const hold alive(*this);
    return com_boundary([&] {
        try {
            return invoke(id, dispatch_call(params, result, argument_error));
        } catch (const dispatch_error& error) {
            return error.result;
        }
    });
}

// ---------------------------------------------------------------------------
// An event

STDMETHODIMP control::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points) {
        *points = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP control::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    if (!IsEqualIID(iid, identity_.events_iid)) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = events_;
    events_->AddRef();
    return S_OK;
}

void control::fire_event(DISPID id, const std::vector<std::wstring>& arguments) {
    if (frozen_events_ > 0 || sinks_.empty()) {
        return;
    }
    // A handler may release the last outside reference: the control stays
    // whole until every sink has been called.
    const hold alive(*this);
    // Everything the call needs is made before any sink is called: an event
    // whose arguments cannot be made reaches no sink at all (std::bad_alloc),
    // and one without arguments for a few sinks needs no allocation, so that
    // the event that reports a failure can always be fired.
    constexpr size_t inline_count = 4;
    IDispatch* inline_sinks[inline_count];
    VARIANT inline_values[inline_count];
    std::vector<IDispatch*> more_sinks;
    std::vector<VARIANT> more_values;
    IDispatch** sinks = inline_sinks;
    VARIANT* values = inline_values;
    // A handler may connect or disconnect sinks: call the ones connected now.
    const size_t sink_count = sinks_.size();
    const size_t value_count = arguments.size();
    if (sink_count > inline_count) {
        more_sinks.resize(sink_count);
        sinks = more_sinks.data();
    }
    if (value_count > inline_count) {
        more_values.resize(value_count);
        values = more_values.data();
    }
    for (size_t i = 0; i < value_count; ++i) {
        VariantInit(&values[i]);
    }
    const auto clear_values = [&] {
        for (size_t i = 0; i < value_count; ++i) {
            VariantClear(&values[i]);
        }
    };
    // Arguments go in reverse order, as IDispatch::Invoke takes them.
    for (size_t i = 0; i < value_count; ++i) {
        BSTR text = SysAllocStringLen(arguments[i].data(), static_cast<UINT>(arguments[i].size()));
        if (!text) {
            clear_values();
            throw std::bad_alloc();
        }
        VARIANT& value = values[value_count - 1 - i];
        V_VT(&value) = VT_BSTR;
        V_BSTR(&value) = text;
    }
    for (size_t i = 0; i < sink_count; ++i) {
        sinks[i] = sinks_[i].second;
        sinks[i]->AddRef();
    }
    DISPPARAMS params{value_count ? values : nullptr, nullptr, static_cast<UINT>(value_count), 0};
    for (size_t i = 0; i < sink_count; ++i) {
        sinks[i]->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
        sinks[i]->Release();
    }
    clear_values();
}

// ---------------------------------------------------------------------------
// Joining a worker on the window thread

void run_answering_sent_messages(const std::function<void()>& work) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        work();
        return;
    }
    std::thread helper;
    // What `work` threw on the helper reaches the caller, as if it had run here.
    std::exception_ptr thrown;
    try {
        helper = std::thread([&work, &thrown, done] {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
            SetEvent(done);
        });
    } catch (...) {  // no thread could be started (system_error, bad_alloc)
        CloseHandle(done);
        work();
        return;
    }
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    helper.join();
    CloseHandle(done);
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

// ---------------------------------------------------------------------------
// A window message

namespace {

// The control whose window the current thread is creating, in a slot of the
// system's thread-local storage: the compiler's own thread_local allocates on
// a thread's first use and aborts the process when that allocation fails.
DWORD creation_slot_index = TLS_OUT_OF_INDEXES;

// A callback of the system's (stdcall on 32-bit x86, which a lambda is not).
BOOL CALLBACK make_creation_slot(PINIT_ONCE, PVOID, PVOID*) {
    creation_slot_index = TlsAlloc();
    return TRUE;
}

DWORD creation_slot() {
    static INIT_ONCE made = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&made, &make_creation_slot, nullptr, nullptr);
    return creation_slot_index;
}

}  // namespace

// Installed for the length of CreateWindowExW: subclasses the new "STATIC"
// before its first message, as MFC does, so that WM_CREATE reaches the control.
LRESULT CALLBACK control::creation_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        const DWORD slot = creation_slot();
        if (control* self = static_cast<control*>(TlsGetValue(slot))) {
            TlsSetValue(slot, nullptr);
            self->subclass(reinterpret_cast<HWND>(wparam));
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void control::subclass(HWND window) {
    window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    static_procedure_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&control::window_procedure)));
}

bool control::create_window(HWND parent, const RECT& position) {
    const DWORD slot = creation_slot();
    if (slot == TLS_OUT_OF_INDEXES || !TlsSetValue(slot, this)) {
        return false;
    }
    HHOOK hook = SetWindowsHookExW(WH_CBT, &control::creation_hook, nullptr, GetCurrentThreadId());
    if (!hook) {
        TlsSetValue(slot, nullptr);
        return false;
    }
    HWND created = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                   position.left, position.top, position.right - position.left,
                                   position.bottom - position.top, parent, nullptr, module_handle(), nullptr);
    TlsSetValue(slot, nullptr);
    UnhookWindowsHookEx(hook);
    return created != nullptr && window_ == created;
}

void control::destroy_window() {
    if (window_) {
        DestroyWindow(window_);  // WM_DESTROY, then WM_NCDESTROY clears window_
        window_ = nullptr;
        message_only_ = false;
    }
}

bool control::ensure_window() {
    if (window_) {
        return true;
    }
    // The size the container was last told, in pixels at 96 per inch (there
    // is no screen to ask): the panes lay themselves out in it.
    const RECT position{0, 0, MulDiv(extent_.cx, 96, 2540), MulDiv(extent_.cy, 96, 2540)};
    if (!create_window(HWND_MESSAGE, position)) {
        return false;
    }
    message_only_ = true;
    return true;
}

LRESULT CALLBACK control::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    control* self = reinterpret_cast<control*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // A handler that fires an event may see the page release the control: it
    // finishes on a live object, and the last release comes after it.
    const hold alive(*self);
    return message_boundary(message, [&] { return self->handle_message(message, wparam, lparam); });
}

LRESULT control::static_default(UINT message, WPARAM wparam, LPARAM lparam) {
    return CallWindowProcW(static_procedure_, window_, message, wparam, lparam);
}

// The message map.
LRESULT control::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        if (static_default(message, wparam, lparam) == -1) {
            return -1;
        }
        return on_create();
    case WM_SIZE:
        static_default(message, wparam, lparam);
        on_size(LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_DESTROY:
        on_destroy();
        return static_default(message, wparam, lparam);
    case WM_NCDESTROY: {
        HWND window = window_;
        const LRESULT result = static_default(message, wparam, lparam);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_procedure_));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        window_ = nullptr;
        message_only_ = false;
        return result;
    }
    case OCM_COMMAND:
        return 0;
    default: {
        LRESULT result = 0;
        if (on_message(message, wparam, lparam, result)) {
            return result;
        }
        return static_default(message, wparam, lparam);
    }
    }
}

// ---------------------------------------------------------------------------
// In-place activation in a container (IOleObject, IOleInPlaceObject, ...)

HRESULT control::activate_in_place(bool ui_activate) {
    if (!site_) {
        return E_UNEXPECTED;
    }
    if (!in_place_site_) {
        if (FAILED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&in_place_site_)))) {
            in_place_site_ = nullptr;
            return E_NOINTERFACE;
        }
        if (in_place_site_->CanInPlaceActivate() != S_OK) {
            release(in_place_site_);
            return E_FAIL;
        }
        in_place_site_->OnInPlaceActivate();
    }
    if (!window_ || message_only_) {
        HWND parent = nullptr;
        RECT position{}, clip{};
        OLEINPLACEFRAMEINFO frame_info{};
        frame_info.cb = sizeof frame_info;
        release(frame_);
        release(document_);
        if (FAILED(in_place_site_->GetWindow(&parent)) ||
            FAILED(in_place_site_->GetWindowContext(&frame_, &document_, &position, &clip, &frame_info))) {
            return E_FAIL;
        }
        if (window_) {
            // The window a start made before any container activated the
            // control becomes the container's child, its run going on.
            if (!SetParent(window_, parent)) {
                return E_FAIL;
            }
            message_only_ = false;
            MoveWindow(window_, position.left, position.top, position.right - position.left,
                       position.bottom - position.top, TRUE);
        } else if (!create_window(parent, position)) {
            return E_FAIL;
        }
    }
    ShowWindow(window_, SW_SHOW);
    if (ui_activate && !ui_active_) {
        ui_active_ = true;
        in_place_site_->OnUIActivate();
        if (frame_) {
            frame_->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        }
        if (document_) {
            document_->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        }
    }
    return S_OK;
}

void control::release_site_objects() {
    release(frame_);
    release(document_);
    release(in_place_site_);
    release(site_);
    release(advise_holder_);
    release(view_sink_);
}

STDMETHODIMP control::SetClientSite(IOleClientSite* site) {
    if (site) {
        site->AddRef();
    }
    release(site_);
    site_ = site;
    return S_OK;
}

STDMETHODIMP control::GetClientSite(IOleClientSite** site) {
    if (!site) {
        return E_POINTER;
    }
    *site = site_;
    if (site_) {
        site_->AddRef();
    }
    return S_OK;
}

STDMETHODIMP control::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

STDMETHODIMP control::Close(DWORD) {
    InPlaceDeactivate();
    if (advise_holder_) {
        advise_holder_->SendOnClose();
    }
    return S_OK;
}

STDMETHODIMP control::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }

STDMETHODIMP control::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) {
        *moniker = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP control::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }

STDMETHODIMP control::GetClipboardData(DWORD, IDataObject** data) {
    if (data) {
        *data = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP control::DoVerb(LONG verb, LPMSG, IOleClientSite* active_site, LONG, HWND parent, LPCRECT) {
    if (!site_ && active_site) {
        SetClientSite(active_site);
    }
    switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_UIACTIVATE:
        return activate_in_place(true);
    case OLEIVERB_INPLACEACTIVATE:
        return activate_in_place(false);
    case OLEIVERB_HIDE:
        UIDeactivate();
        if (window_) {
            ShowWindow(window_, SW_HIDE);
        }
        return S_OK;
    case OLEIVERB_PROPERTIES: {
        IUnknown* self = static_cast<IDispatch*>(this);
        CLSID page = identity_.page_clsid;
        return OleCreatePropertyFrame(parent ? parent : window_, 0, 0, nullptr, 1, &self, 1, &page,
                                      LOCALE_USER_DEFAULT, 0, nullptr);
    }
    default:
        return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

namespace {

// The verbs a container lists on its menu: the Properties verb, which DoVerb
// serves with the property page.
class verb_list final : public counted_object<IEnumOLEVERB, IID_IEnumOLEVERB> {
public:
    // Each verb's name is the caller's, in task memory.
    STDMETHODIMP Next(ULONG wanted, OLEVERB* verbs, ULONG* fetched) override {
        if (!verbs || (wanted != 1 && !fetched)) {
            return E_POINTER;
        }
        ULONG given = 0;
        while (given < wanted && next_ < verb_count) {
            const OLEVERB& verb = table[next_];
            const size_t bytes = (lstrlenW(verb.lpszVerbName) + 1) * sizeof(wchar_t);
            auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!name) {
                break;
            }
            CopyMemory(name, verb.lpszVerbName, bytes);
            verbs[given] = verb;
            verbs[given].lpszVerbName = name;
            ++given;
            ++next_;
        }
        if (fetched) {
            *fetched = given;
        }
        return given == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const ULONG skipped = count < verb_count - next_ ? count : verb_count - next_;
        next_ += skipped;
        return skipped == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        next_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumOLEVERB** copy) override {
        if (!copy) {
            return E_POINTER;
        }
        auto* made = new (std::nothrow) verb_list;
        if (!made) {
            *copy = nullptr;
            return E_OUTOFMEMORY;
        }
        made->next_ = next_;
        *copy = made;
        return S_OK;
    }

private:
    static constexpr ULONG verb_count = 1;
    static constexpr OLEVERB table[verb_count] = {
        {OLEIVERB_PROPERTIES, const_cast<LPOLESTR>(L"Properties"), MF_STRING | MF_ENABLED,
         OLEVERBATTRIB_ONCONTAINERMENU},
    };
    ULONG next_ = 0;
};

}  // namespace

STDMETHODIMP control::EnumVerbs(IEnumOLEVERB** verbs) {
    if (!verbs) {
        return E_POINTER;
    }
    *verbs = new (std::nothrow) verb_list;
    return *verbs ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP control::Update() { return S_OK; }

STDMETHODIMP control::IsUpToDate() { return S_OK; }

STDMETHODIMP control::GetUserClassID(CLSID* clsid) {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = identity_.clsid;
    return S_OK;
}

STDMETHODIMP control::GetUserType(DWORD form, LPOLESTR* type) { return OleRegGetUserType(identity_.clsid, form, type); }

STDMETHODIMP control::SetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (!size) {
        return E_POINTER;
    }
    extent_ = *size;
    return S_OK;
}

STDMETHODIMP control::GetExtent(DWORD aspect, SIZEL* size) {
    if (aspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (!size) {
        return E_POINTER;
    }
    *size = extent_;
    return S_OK;
}

STDMETHODIMP control::Advise(IAdviseSink* sink, DWORD* connection) {
    if (!advise_holder_) {
        const HRESULT hr = CreateOleAdviseHolder(&advise_holder_);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return advise_holder_->Advise(sink, connection);
}

STDMETHODIMP control::Unadvise(DWORD connection) {
    return advise_holder_ ? advise_holder_->Unadvise(connection) : OLE_E_NOCONNECTION;
}

STDMETHODIMP control::EnumAdvise(IEnumSTATDATA** advise) {
    if (!advise) {
        return E_POINTER;
    }
    *advise = nullptr;
    return advise_holder_ ? advise_holder_->EnumAdvise(advise) : E_FAIL;
}

STDMETHODIMP control::GetMiscStatus(DWORD, DWORD* status) {
    if (!status) {
        return E_POINTER;
    }
    *status = identity_.misc_status;
    return S_OK;
}

STDMETHODIMP control::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

STDMETHODIMP control::GetWindow(HWND* window) {
    if (!window) {
        return E_POINTER;
    }
    *window = window_;
    return window_ ? S_OK : E_FAIL;
}

STDMETHODIMP control::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

STDMETHODIMP control::InPlaceDeactivate() {
    UIDeactivate();
    destroy_window();
    if (in_place_site_) {
        in_place_site_->OnInPlaceDeactivate();
    }
    release(frame_);
    release(document_);
    release(in_place_site_);
    return S_OK;
}

STDMETHODIMP control::UIDeactivate() {
    if (!ui_active_) {
        return S_OK;
    }
    ui_active_ = false;
    if (document_) {
        document_->SetActiveObject(nullptr, nullptr);
    }
    if (frame_) {
        frame_->SetActiveObject(nullptr, nullptr);
    }
    if (in_place_site_) {
        in_place_site_->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

STDMETHODIMP control::SetObjectRects(LPCRECT position, LPCRECT) {
    if (!position) {
        return E_POINTER;
    }
    if (window_) {
        MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    }
    return S_OK;
}

STDMETHODIMP control::ReactivateAndUndo() { return E_NOTIMPL; }

STDMETHODIMP control::TranslateAccelerator(LPMSG) { return S_FALSE; }

STDMETHODIMP control::OnFrameWindowActivate(BOOL) { return S_OK; }

STDMETHODIMP control::OnDocWindowActivate(BOOL) { return S_OK; }

STDMETHODIMP control::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }

STDMETHODIMP control::EnableModeless(BOOL) { return S_OK; }

STDMETHODIMP control::GetControlInfo(CONTROLINFO* info) {
    if (!info) {
        return E_POINTER;
    }
    info->cb = sizeof *info;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

STDMETHODIMP control::OnMnemonic(MSG*) { return S_OK; }

STDMETHODIMP control::OnAmbientPropertyChange(DISPID) { return S_OK; }

// While a container holds the events frozen (during its own set-up), they are dropped.
STDMETHODIMP control::FreezeEvents(BOOL freeze) {
    frozen_events_ += freeze ? 1 : (frozen_events_ > 0 ? -1 : 0);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Drawing for the container (IViewObject2)

void control::draw(HDC dc, const RECT& bounds) {
    if (!window_ || !static_procedure_) {
        return;
    }
    // Superclass painting: the static control paints into the given context.
    POINT previous{};
    SetViewportOrgEx(dc, bounds.left, bounds.top, &previous);
    CallWindowProcW(static_procedure_, window_, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
    SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
}

STDMETHODIMP control::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                           BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
    if (aspect != DVASPECT_CONTENT) {
        return DV_E_DVASPECT;
    }
    if (!dc || !bounds) {
        return E_INVALIDARG;
    }
    const RECT rect{bounds->left, bounds->top, bounds->right, bounds->bottom};
    return com_boundary([&] {
        draw(dc, rect);
        return S_OK;
    });
}

STDMETHODIMP control::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) {
    if (colours) {
        *colours = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP control::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }

STDMETHODIMP control::Unfreeze(DWORD) { return E_NOTIMPL; }

STDMETHODIMP control::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
    if (sink) {
        sink->AddRef();
    }
    release(view_sink_);
    view_sink_ = sink;
    view_aspects_ = aspects;
    view_flags_ = flags;
    return S_OK;
}

STDMETHODIMP control::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
    if (aspects) {
        *aspects = view_aspects_;
    }
    if (flags) {
        *flags = view_flags_;
    }
    if (sink) {
        *sink = view_sink_;
        if (view_sink_) {
            view_sink_->AddRef();
        }
    }
    return S_OK;
}

STDMETHODIMP control::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) { return GetExtent(aspect, size); }

// ---------------------------------------------------------------------------
// Persistence: the version 1.0 and nothing else

STDMETHODIMP control::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }

STDMETHODIMP control::IsDirty() { return S_FALSE; }

STDMETHODIMP control::Load(LPSTREAM stream) {
    if (!stream) {
        return E_POINTER;
    }
    DWORD version = 0;
    ULONG read = 0;
    const HRESULT hr = stream->Read(&version, sizeof version, &read);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP control::Save(LPSTREAM stream, BOOL) {
    if (!stream) {
        return E_POINTER;
    }
    const DWORD version = persistence_version;
    return stream->Write(&version, sizeof version, nullptr);
}

STDMETHODIMP control::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) {
        return E_POINTER;
    }
    size->QuadPart = sizeof(DWORD);
    return S_OK;
}

STDMETHODIMP control::InitNew() { return S_OK; }

STDMETHODIMP control::Load(IPropertyBag* bag, IErrorLog*) { return bag ? S_OK : E_POINTER; }

STDMETHODIMP control::Save(IPropertyBag* bag, BOOL, BOOL) {
    if (!bag) {
        return E_POINTER;
    }
    VARIANT version;
    VariantInit(&version);
    V_VT(&version) = VT_I4;
    V_I4(&version) = static_cast<LONG>(persistence_version);
    return bag->Write(L"_Version", &version);
}

// ---------------------------------------------------------------------------
// Class info and property pages

STDMETHODIMP control::GetClassInfo(ITypeInfo** info) {
    if (!info) {
        return E_POINTER;
    }
    *info = nullptr;
    const HRESULT hr = load_type_info();
    if (FAILED(hr)) {
        return hr;
    }
    return type_library_->GetTypeInfoOfGuid(identity_.clsid, info);
}

STDMETHODIMP control::GetGUID(DWORD kind, GUID* guid) {
    if (!guid) {
        return E_POINTER;
    }
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = identity_.events_iid;
    return S_OK;
}

STDMETHODIMP control::GetPages(CAUUID* pages) {
    if (!pages) {
        return E_POINTER;
    }
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = identity_.page_clsid;
    return S_OK;
}

}  // namespace activex
