// The ActiveX control base that both controls derive from: one windowed,
// apartment-threaded control per DLL, over plain COM, OLE and Win32 (MFC's
// COleControl is not available to this toolchain).
//
// A control derives from `activex::control`, describes itself once in an
// `activex::control_identity` and fills in a few hooks: `invoke` (its dispatch
// methods, a switch over DISPIDs), `on_create` / `on_size` / `on_destroy` /
// `on_message` (its window's message map), `on_final_release` (stop what is
// still running when the last reference goes). The base serves everything a
// container needs around that: IDispatch from the type library, the event
// connection point, in-place activation with a subclassed "STATIC" window,
// persistence of the version, class info and the property page list.
// activex_control.cpp shows how a method call, an event and a window message
// travel; activex_server.cpp holds the DLL's exports and its registration.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <oleidl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace activex {

class control;

// Everything the registration, the class factories and the base need to know
// about the DLL's one control and its property page.
struct control_identity {
    CLSID clsid;
    const wchar_t* progid;
    UINT type_name_string;  // string resource: the control's type name
    UINT toolbox_bitmap;    // bitmap resource named in ToolboxBitmap32
    DWORD misc_status;      // OLEMISC_* flags for DVASPECT_CONTENT
    GUID libid;             // the type library, embedded as resource 1
    WORD lib_major;
    WORD lib_minor;
    LCID lib_locale;  // the locale the library is registered under
    IID dispatch_iid;  // the dispinterface the methods belong to
    IID events_iid;    // the dispinterface of the events
    CLSID page_clsid;
    const wchar_t* page_progid;
    UINT page_type_name_string;
    UINT page_dialog;          // dialog resource of the (empty) page
    UINT page_caption_string;  // string resource: the page's caption
    control* (*create)();      // a new control with one reference
};

// Defined once in each control DLL.
const control_identity& this_control();

// The DLL's own module handle (its resources, its path).
HMODULE module_handle();

// Starts GDI+ for the process once, on the first call. Controls call it when
// they are created: GDI+ must never be started from DllMain.
void ensure_gdiplus();

// Keeps the DLL loaded for the rest of the process once a control was made. The
// core leaves clean-ups in the threads it ran on (per-thread work storage freed
// when the thread ends) and GDI+ running for the process; the page's window
// thread outlives a container's CoFreeUnusedLibraries, and would call into the
// unloaded module when it ends.
void keep_module_loaded();

// Objects alive in the DLL keep it loaded (DllCanUnloadNow).
void count_module_user(bool added);

// Runs `work` on a helper thread while the calling window thread answers the
// messages other threads send it, and returns when `work` has. A control that
// joins a worker on its window thread needs this: the worker may be blocked in
// a message it sent to this thread, and the join would otherwise wait out that
// message's time-out. Posted messages wait until the caller returns. Without a
// helper thread `work` runs on the calling thread.
void run_answering_sent_messages(const std::function<void()>& work);

// A failed dispatch argument or result, carried to Invoke's answer.
struct dispatch_error {
    HRESULT result;
};

// One call of a dispatch method: positional arguments in declaration order and
// the result, as the base's Invoke has checked them against the type library.
class dispatch_call {
public:
    dispatch_call(DISPPARAMS* params, VARIANT* result, UINT* argument_error)
        : params_(params), result_(result), argument_error_(argument_error) {}

    std::wstring text(UINT position) const;  // BSTR; a null BSTR is empty
    short int16(UINT position) const;
    long int32(UINT position) const;
    void set_text_out(UINT position, const std::wstring& text) const;  // BSTR* argument

    HRESULT result_bool(bool value) const;
    HRESULT result_byte(unsigned char value) const;
    HRESULT result_long(long value) const;
    HRESULT result_text(const std::wstring& text) const;
    HRESULT no_result() const { return S_OK; }

private:
    VARIANT coerced(UINT position, VARTYPE type) const;

    DISPPARAMS* params_;
    VARIANT* result_;
    UINT* argument_error_;
};

class control : public IDispatch,
                public IConnectionPointContainer,
                public IOleObject,
                public IOleInPlaceObject,
                public IOleInPlaceActiveObject,
                public IOleControl,
                public IViewObject2,
                public IPersistStreamInit,
                public IPersistPropertyBag,
                public IProvideClassInfo2,
                public ISpecifyPropertyPages {
public:
    explicit control(const control_identity& identity);
    virtual ~control();
    control(const control&) = delete;
    control& operator=(const control&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argument_error) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    STDMETHODIMP GetClientSite(IOleClientSite** site) override;
    STDMETHODIMP SetHostNames(LPCOLESTR application, LPCOLESTR object) override;
    STDMETHODIMP Close(DWORD save_option) override;
    STDMETHODIMP SetMoniker(DWORD which, IMoniker* moniker) override;
    STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    STDMETHODIMP InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    STDMETHODIMP GetClipboardData(DWORD reserved, IDataObject** data) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG message, IOleClientSite* active_site, LONG index, HWND parent,
                        LPCRECT position) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** verbs) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* clsid) override;
    STDMETHODIMP GetUserType(DWORD form, LPOLESTR* type) override;
    STDMETHODIMP SetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP GetExtent(DWORD aspect, SIZEL* size) override;
    STDMETHODIMP Advise(IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP Unadvise(DWORD connection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** advise) override;
    STDMETHODIMP GetMiscStatus(DWORD aspect, DWORD* status) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE* palette) override;

    // IOleWindow, shared by IOleInPlaceObject and IOleInPlaceActiveObject
    STDMETHODIMP GetWindow(HWND* window) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;

    // IOleInPlaceObject
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT clip) override;
    STDMETHODIMP ReactivateAndUndo() override;

    // IOleInPlaceActiveObject
    STDMETHODIMP TranslateAccelerator(LPMSG message) override;
    STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
    STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
    STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
    STDMETHODIMP EnableModeless(BOOL enable) override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* info) override;
    STDMETHODIMP OnMnemonic(MSG* message) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID id) override;
    STDMETHODIMP FreezeEvents(BOOL freeze) override;

    // IViewObject2
    STDMETHODIMP Draw(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* target, HDC target_dc, HDC dc,
                      LPCRECTL bounds, LPCRECTL window_bounds, BOOL(STDMETHODCALLTYPE* on_continue)(ULONG_PTR),
                      ULONG_PTR continue_argument) override;
    STDMETHODIMP GetColorSet(DWORD aspect, LONG index, void* aspect_info, DVTARGETDEVICE* target, HDC target_dc,
                             LOGPALETTE** colours) override;
    STDMETHODIMP Freeze(DWORD aspect, LONG index, void* aspect_info, DWORD* freeze) override;
    STDMETHODIMP Unfreeze(DWORD freeze) override;
    STDMETHODIMP SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    STDMETHODIMP GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    STDMETHODIMP GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, LPSIZEL size) override;

    // IPersist, shared by IPersistStreamInit and IPersistPropertyBag
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IPersistStreamInit: only the persistence version is stored.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM stream) override;
    STDMETHODIMP Save(LPSTREAM stream, BOOL clear_dirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    STDMETHODIMP InitNew() override;

    // IPersistPropertyBag
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all) override;

    // IProvideClassInfo2 (windows.h renames GetClassInfo to GetClassInfoW/A by
    // macro; the interface's declaration is renamed alike, so this still overrides it)
    STDMETHODIMP GetClassInfo(ITypeInfo** info) override;
    STDMETHODIMP GetGUID(DWORD kind, GUID* guid) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

protected:
    // The control's dispatch methods, by DISPID. The base has already checked
    // the member and the argument count against the type library.
    virtual HRESULT invoke(DISPID id, const dispatch_call& call) = 0;

    // The window's message map (on the window thread). WM_CREATE and WM_SIZE
    // run after the static control's own handling, WM_DESTROY before it.
    virtual LRESULT on_create() { return 0; }  // -1 fails the creation
    virtual void on_size(int width, int height) {
        (void)width;
        (void)height;
    }
    virtual void on_destroy() {}
    // Any other message; answer true with its result when handled.
    virtual bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
        (void)message;
        (void)wparam;
        (void)lparam;
        (void)result;
        return false;
    }
    // The last reference is going and the object is still whole: a control
    // stops a run here that no window ever stopped.
    virtual void on_final_release() {}
    // Drawing for a container that asks for a picture (IViewObject::Draw); by
    // default the subclassed static paints itself into the given context.
    virtual void draw(HDC dc, const RECT& bounds);

    // Calls every connected event sink with the given BSTR arguments, on the
    // calling (window) thread. Hold no lock while firing: a handler may call back.
    // Arguments that cannot be made throw std::bad_alloc before any sink is
    // called; an event without arguments for up to four sinks never allocates.
    void fire_event(DISPID id, const std::vector<std::wstring>& arguments = {});

    HWND window() const { return window_; }
    const control_identity& identity() const { return identity_; }

    // The control's window, made now when no container has activated the
    // control (a script's CreateObject never does): a message-only window,
    // so that its panes receive the workflow's frames and the events they set
    // off are fired. A container that activates the control later adopts it
    // as its child. False when no window could be made (for want of memory:
    // WM_CREATE refused); a start must not report success then.
    bool ensure_window();

    // A reference held for a scope: across an event and every handler that
    // fires one, where the page may release the control.
    class hold {
    public:
        explicit hold(control& held) : held_(held) { held_.AddRef(); }
        ~hold() { held_.Release(); }
        hold(const hold&) = delete;
        hold& operator=(const hold&) = delete;

    private:
        control& held_;
    };

private:
    class event_point;

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK creation_hook(int code, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT static_default(UINT message, WPARAM wparam, LPARAM lparam);
    void subclass(HWND window);

    HRESULT load_type_info();
    HRESULT activate_in_place(bool ui_activate);
    bool create_window(HWND parent, const RECT& position);
    void destroy_window();
    void release_site_objects();

    const control_identity& identity_;
    LONG references_ = 1;
    bool winding_down_ = false;
    HWND window_ = nullptr;
    bool message_only_ = false;  // window_ is ensure_window's, not yet a container's child
    WNDPROC static_procedure_ = nullptr;

    ITypeLib* type_library_ = nullptr;
    ITypeInfo* dispatch_info_ = nullptr;

    event_point* events_;
    std::vector<std::pair<DWORD, IDispatch*>> sinks_;
    DWORD next_cookie_ = 1;
    LONG frozen_events_ = 0;

    IOleClientSite* site_ = nullptr;
    IOleInPlaceSite* in_place_site_ = nullptr;
    IOleInPlaceFrame* frame_ = nullptr;
    IOleInPlaceUIWindow* document_ = nullptr;
    bool ui_active_ = false;
    IOleAdviseHolder* advise_holder_ = nullptr;
    IAdviseSink* view_sink_ = nullptr;
    DWORD view_aspects_ = 0;
    DWORD view_flags_ = 0;
    SIZEL extent_{2540, 2540};  // HIMETRIC, 1 inch square until the container says
};

}  // namespace activex
