// The control base under Wine, through the test control of this folder (a
// fixture for the base, not one of the product's controls): registration and
// its undoing, the type library read back through ITypeInfo, creation by
// ProgID, method calls through IDispatch, events into a C++ sink, in-place
// activation in Wine's ATL container with the window's message map, and the
// run a control stops when its window or its last reference goes.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "windows/tests/support/com_test_support.h"

namespace {

// The registry checks below spell these same GUIDs as braced strings, so changing one of these
// constants needs the matching string changed too.
const GUID libid = {0xD82E88AC, 0x87D5, 0x438C, {0x84, 0x5D, 0x09, 0x13, 0x0A, 0x1C, 0x15, 0x8C}};
const GUID dispatch_iid = {0x92BBAC6D, 0xD549, 0x4C17, {0xA6, 0xE5, 0x8E, 0x0E, 0x12, 0x46, 0x01, 0x31}};
const GUID events_iid = {0xC1A4A821, 0xC042, 0x460B, {0x8D, 0x01, 0xCB, 0xB8, 0xE5, 0xD8, 0xB3, 0x69}};
const GUID control_clsid = {0x76EBC131, 0x6635, 0x487E, {0x8C, 0xD0, 0xF8, 0x9D, 0x36, 0xF0, 0x56, 0xED}};
const GUID page_clsid = {0x73A00AFE, 0xAF14, 0x424F, {0xB9, 0xAA, 0x2B, 0x51, 0xA8, 0xBD, 0x1A, 0x6E}};
const wchar_t* const progid = L"TEST_CONTROL.test_controlCtrl.1";
const wchar_t* const page_progid = L"TEST_CONTROL.test_controlPropPage.1";
const wchar_t* const clsid_key = L"CLSID\\{76EBC131-6635-487E-8CD0-F89D36F056ED}";
// Component category keys, which other classes may share; registration writes their descriptions
// under value 409, and unregistration is expected to leave both keys in place.
const wchar_t* const initializing_key = L"Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
const wchar_t* const scripting_key = L"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";

// Set once by the environment's SetUp and never freed here; the export lookups below read from
// this module, so they only work after SetUp.
HMODULE control_dll = nullptr;
// The full path the DLL was loaded from; registration must write exactly this path as
// InprocServer32 and as the toolbox bitmap's file.
std::wstring dll_path;

using stop_counter = long (*)(int);
using palm_test::after_call;
using palm_test::bool_of;
using palm_test::byte_of;
using palm_test::call_result;
using palm_test::key_exists;
using palm_test::long_argument;
using palm_test::long_of;
using palm_test::text_argument;
using palm_test::value_of;

HRESULT call_export(const char* name) { return palm_test::call_export(control_dll, name); }

// `path` picks the counter: the tests pass 1 for stops caused by the window's destruction and 0
// for stops caused by the final release.
long runs_stopped(int path) {
    const auto counter = palm_test::export_of<stop_counter>(control_dll, "test_control_runs_stopped");
    // -1 when the export is missing, so a before/after check still fails: -1 then -1 is not the
    // expected -1 + 1 = 0.
    return counter ? counter(path) : -1;
}

// The arguments stay the caller's: a test passes one text twice.
call_result invoke(IDispatch* dispatch, DISPID id, std::vector<VARIANT> arguments) {
    // With keep_arguments the caller still owns each VARIANT and clears it after the call, which
    // lets one text be passed in two calls.
    return palm_test::invoke(dispatch, id, std::move(arguments), after_call::keep_arguments);
}

// An event sink that records each event as "DISPID:arg,arg".
struct event_sink : palm_test::event_sink {
    event_sink() : palm_test::event_sink(events_iid, L"?") {}
    // Each fired event becomes "id:" followed by its arguments joined by commas, e.g. event 1 with
    // "palm" and "PALM" gives "1:palm,PALM"; an event with no arguments gives "1:".
    std::vector<std::wstring> records() const {
        std::vector<std::wstring> list;
        for (const palm_test::fired_event& e : events) {
            std::wstring record = std::to_wstring(e.id) + L":";
            for (std::size_t i = 0; i < e.arguments.size(); ++i) {
                // The comma goes only before the second and later arguments.
                record += (i ? L"," : L"") + e.arguments[i];
            }
            list.push_back(record);
        }
        return list;
    }
};

// Works only after registration has written the ProgID; a failed lookup or a failed
// CoCreateInstance both leave nullptr, which callers assert against.
IDispatch* create_by_progid() {
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progid, &clsid))) {
        return nullptr;
    }
    IDispatch* dispatch = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    return dispatch;
}

// The cookie identifies the connection for Unadvise; callers treat 0 as a failed connection.
DWORD connect(IDispatch* control, event_sink& sink) { return palm_test::connect(control, &sink, events_iid); }

// Handles this thread's messages until `done` or five seconds have passed.
bool pump_until(const std::function<bool()>& done) { return palm_test::pump_until(done, 5000); }

// Registered in main, so SetUp runs before the first test and TearDown after the last; OLE is
// initialized here once for every test.
class control_base : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        dll_path = palm_test::folder_of_this_program() + L"test_control.dll";
        control_dll = LoadLibraryW(dll_path.c_str());
        ASSERT_NE(control_dll, nullptr);
    }
    void TearDown() override {
        // Asks COM to unload in-process servers that report they can go, while COM is still
        // initialized.
        CoFreeUnusedLibraries();
        OleUninitialize();
    }
};

// Runs first: every later test creates the control through the registry.
TEST(control_registration, WritesClassProgIdLibraryAndCategories) {
    // Must run before every test that creates the control by ProgID; googletest runs the tests of
    // a file in the order they are defined unless shuffled.
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    const std::wstring clsid = clsid_key;
    EXPECT_EQ(value_of(clsid), L"test_control Control");
    EXPECT_EQ(value_of(clsid + L"\\ProgID"), progid);
    EXPECT_EQ(value_of(clsid + L"\\InprocServer32"), dll_path);
    EXPECT_EQ(value_of(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(value_of(clsid + L"\\ToolboxBitmap32"), dll_path + L", 1");
    EXPECT_TRUE(key_exists(clsid + L"\\Control"));
    EXPECT_EQ(value_of(clsid + L"\\MiscStatus"), L"0");
    // The registry holds the number in decimal; 131473 is the hexadecimal value in the trailing
    // comment.
    EXPECT_EQ(value_of(clsid + L"\\MiscStatus\\1"), L"131473");  // 0x20191
    EXPECT_EQ(value_of(clsid + L"\\TypeLib"), L"{D82E88AC-87D5-438C-845D-09130A1C158C}");
    EXPECT_EQ(value_of(clsid + L"\\Version"), L"1.0");
    EXPECT_EQ(value_of(std::wstring(progid) + L"\\CLSID"), L"{76EBC131-6635-487E-8CD0-F89D36F056ED}");
    EXPECT_EQ(value_of(L"CLSID\\{73A00AFE-AF14-424F-B9AA-2B51A8BD1A6E}"), L"test_control Property Page");
    EXPECT_EQ(value_of(std::wstring(page_progid) + L"\\CLSID"), L"{73A00AFE-AF14-424F-B9AA-2B51A8BD1A6E}");
    // Version 1.0 is the one LoadRegTypeLib(libid, 1, 0, ...) in the next test reads.
    EXPECT_TRUE(key_exists(L"TypeLib\\{D82E88AC-87D5-438C-845D-09130A1C158C}\\1.0"));
    EXPECT_EQ(value_of(initializing_key, L"409"), L"Controls safely initializable from persistent data!");
    EXPECT_EQ(value_of(scripting_key, L"409"), L"Controls safely scriptable!");
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
}

TEST(control_type_library, MethodsReadBackWithTheirTypesAndHelpStrings) {
    ITypeLib* library = nullptr;
    // Loads the library registered above by its GUID, at version 1.0, for locale 0x409.
    ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, 0x409, &library), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(dispatch_iid, &info), S_OK);
    // One expected method per row, in the order the type info lists them: FUNCDESC i is compared
    // with rows[i], so reordering the table breaks the match.
    struct row {
        DISPID id;
        const wchar_t* name;
        std::vector<VARTYPE> parameters;
        VARTYPE result;
        const wchar_t* help;
    };
    const row rows[] = {
        {1, L"combine", {VT_I4, VT_I4}, VT_I4, L"组合两个数"},
        {2, L"echo", {VT_BSTR}, VT_BSTR, L"回显文本"},
        {3, L"post_echo", {VT_BSTR}, VT_BOOL, L"经窗口回显"},
        {4, L"get_text", {VT_PTR}, VT_BOOL, L"读取文本"},
        {5, L"start", {}, VT_BOOL, L"开始运行"},
        {6, L"get_status", {}, VT_UI1, L"运行状态"},
        {7, L"set_language", {VT_I2}, VT_VOID, L"设置语言"},
    };
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    // Checking the count first means an extra or a missing method fails here, before any index
    // past the table is read.
    const UINT functions = attributes->cFuncs;
    info->ReleaseTypeAttr(attributes);
    ASSERT_EQ(functions, std::size(rows));
    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        const row& r = rows[i];
        EXPECT_EQ(function->memid, r.id);
        EXPECT_EQ(function->elemdescFunc.tdesc.vt, r.result) << r.id;
        // cParams is a signed short, so it is cast before being compared with the vector's size.
        ASSERT_EQ(static_cast<size_t>(function->cParams), r.parameters.size()) << r.id;
        for (size_t p = 0; p < r.parameters.size(); ++p) {
            EXPECT_EQ(function->lprgelemdescParam[p].tdesc.vt, r.parameters[p]) << r.id;
        }
        BSTR name = nullptr;
        BSTR help = nullptr;
        // Reads both the name and the help string by DISPID; each BSTR returned is the caller's
        // and is freed below.
        ASSERT_EQ(info->GetDocumentation(function->memid, &name, &help, nullptr, nullptr), S_OK);
        EXPECT_STREQ(name, r.name);
        EXPECT_STREQ(help, r.help) << r.name;
        SysFreeString(name);
        SysFreeString(help);
        info->ReleaseFuncDesc(function);
    }
    info->Release();
    library->Release();
}

TEST(control_dispatch, MethodsAnswerThroughIDispatch) {
    IDispatch* control = create_by_progid();
    ASSERT_NE(control, nullptr);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"combine")};
    DISPID id = 0;
    // The name resolves to DISPID 1, the same id the type library lists for combine and that later
    // calls use.
    ASSERT_EQ(control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 1);

    // Both expectations fit the first argument times 100 plus the second: (4, 2) gives 402 and (7,
    // 1) gives 701, so swapped arguments would show up as 204.
    call_result combined = invoke(control, 1, {long_argument(4), long_argument(2)});
    EXPECT_EQ(combined.hr, S_OK);
    EXPECT_EQ(V_VT(&combined.value), VT_I4);
    EXPECT_EQ(V_I4(&combined.value), 402) << "arguments in declaration order";

    VARIANT as_text = text_argument(L"7");  // coerced to long
    EXPECT_EQ(long_of(invoke(control, 1, {as_text, long_argument(1)})), 701);
    VariantClear(&as_text);

    // Too few arguments and an unknown DISPID each fail with their own dispatch error instead of
    // reaching the method.
    EXPECT_EQ(invoke(control, 1, {long_argument(4)}).hr, DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(invoke(control, 99, {}).hr, DISP_E_MEMBERNOTFOUND);
    VARIANT not_a_number = text_argument(L"x");
    // "7" above converts to a long, but "x" cannot, so the call fails with a type mismatch.
    EXPECT_EQ(invoke(control, 1, {not_a_number, long_argument(1)}).hr, DISP_E_TYPEMISMATCH);
    VariantClear(&not_a_number);

    // Non-ASCII text must survive the BSTR round trip unchanged.
    VARIANT chinese = text_argument(L"掌纹abc");
    call_result echoed = invoke(control, 2, {chinese});
    ASSERT_EQ(V_VT(&echoed.value), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&echoed.value), L"掌纹abc");
    VariantClear(&echoed.value);
    VariantClear(&chinese);

    // After echo and set_language(1), get_text is expected to return the last echoed text followed
    // by "/1".
    EXPECT_EQ(invoke(control, 7, {long_argument(1)}).hr, S_OK);
    BSTR out = nullptr;
    VARIANT out_arg;
    VariantInit(&out_arg);
    // A by-reference BSTR acts as the out parameter; the control writes into `out`, which the
    // caller frees afterwards.
    V_VT(&out_arg) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&out_arg) = &out;
    call_result got = invoke(control, 4, {out_arg});
    EXPECT_EQ(V_BOOL(&got.value), VARIANT_TRUE);
    EXPECT_STREQ(out, L"掌纹abc/1");
    SysFreeString(out);

    control->Release();
}

TEST(control_events, MethodEventReachesTheSinkUntilUnadvised) {
    IDispatch* control = create_by_progid();
    ASSERT_NE(control, nullptr);
    event_sink sink;
    const DWORD cookie = connect(control, sink);
    ASSERT_NE(cookie, 0u);
    VARIANT text = text_argument(L"palm");
    // The echo fires event 1 with the text and its upper-case form.
    invoke(control, 2, {text});
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.records()[0], L"1:palm,PALM");

    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(events_iid, &point), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // After Unadvise the second echo must add no event; the count stays at one.
    invoke(control, 2, {text});
    EXPECT_EQ(sink.events.size(), 1u);
    IConnectionPoint* other = nullptr;
    // The control offers only its one event connection point, so any other IID gets
    // CONNECT_E_NOCONNECTION.
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &other), CONNECT_E_NOCONNECTION);
    point->Release();
    container->Release();
    VariantClear(&text);

    IProvideClassInfo2* class_info = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&class_info)), S_OK);
    GUID source{};
    // A host reads the default source interface to decide which interface its event sink must
    // implement.
    EXPECT_EQ(class_info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualGUID(source, events_iid));
    class_info->Release();

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list{};
    // GetPages returns a task-memory array of one CLSID, which the caller frees.
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(list.pElems[0], page_clsid));
    CoTaskMemFree(list.pElems);
    pages->Release();

    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(page_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    PROPPAGEINFO page_info{};
    // The title string is task-memory owned by the caller and is freed after the check.
    ASSERT_EQ(page->GetPageInfo(&page_info), S_OK);
    EXPECT_STREQ(page_info.pszTitle, L"General");
    EXPECT_GT(page_info.size.cx, 0);
    CoTaskMemFree(page_info.pszTitle);
    page->Release();
    control->Release();
}

// The test control made by Wine's ATL container in a visible top-level
// window of `width` x `height`; the window, the container and the control
// are the caller's to destroy and release.
void host_in_atl(int width, int height, HWND& host, IUnknown*& container, IUnknown*& unknown) {
    // The test fails here if the ATL container could not be loaded.
    const palm_test::atl_container& atl = palm_test::atl();
    ASSERT_TRUE(atl.ready);
    host = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width, height, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    // Creates the control by ProgID inside the host window; `get` then returns the control's
    // IUnknown with a reference the caller must release.
    ASSERT_EQ(atl.create(progid, host, nullptr, &container), S_OK);
    ASSERT_EQ(atl.get(host, &unknown), S_OK);
}

// Returns the first child with that window class, or nullptr.
HWND find_child(HWND parent, const wchar_t* class_name) { return FindWindowExW(parent, nullptr, class_name, nullptr); }

TEST(control_hosting, InPlaceActiveInWinesAtlContainer) {
    HWND host = nullptr;
    IUnknown* container = nullptr;
    IUnknown* unknown = nullptr;
    // Assertions inside the helper return only from the helper, so this wrapper stops the test
    // when one of them fails.
    ASSERT_NO_FATAL_FAILURE(host_in_atl(660, 520, host, container, unknown));
    IDispatch* control = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control)), S_OK);
    unknown->Release();

    // The control's window: a "Static" child of the host, with its pane made on WM_CREATE.
    HWND window = find_child(host, L"Static");
    ASSERT_NE(window, nullptr);
    IOleWindow* ole_window = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole_window)), S_OK);
    HWND reported = nullptr;
    EXPECT_EQ(ole_window->GetWindow(&reported), S_OK);
    EXPECT_EQ(reported, window);
    ole_window->Release();
    // The pane is looked up by its child control ID.
    HWND pane = GetDlgItem(window, 209);
    ASSERT_NE(pane, nullptr);
    wchar_t text[64] = {};
    GetWindowTextW(pane, text, 64);
    EXPECT_STREQ(text, L"test pane");
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(pane, GWL_STYLE)) & 0x50000100u, 0x50000100u);

    // WM_SIZE lays the pane over the control's client area.
    MoveWindow(host, 0, 0, 500, 300, TRUE);
    // The resize reaches the pane through posted messages, so messages are pumped until the pane
    // fills the control; after five seconds it gives up and the checks below report.
    pump_until([&] {
        RECT client{}, pane_rect{};
        GetClientRect(window, &client);
        GetClientRect(pane, &pane_rect);
        return client.right > 0 && pane_rect.right == client.right && pane_rect.bottom == client.bottom;
    });
    RECT host_client{}, control_client{}, pane_rect{};
    GetClientRect(host, &host_client);
    GetClientRect(window, &control_client);
    GetClientRect(pane, &pane_rect);
    EXPECT_EQ(control_client.right, host_client.right);
    EXPECT_EQ(pane_rect.right, control_client.right);
    EXPECT_EQ(pane_rect.bottom, control_client.bottom);

    // A method posts a message to the window; its handler fires the event.
    event_sink sink;
    ASSERT_NE(connect(control, sink), 0u);
    VARIANT text_value = text_argument(L"窗口");
    // post_echo answers TRUE at once; the event is fired only when the posted message is
    // dispatched, which is why the sink is still empty right after the call.
    EXPECT_EQ(bool_of(invoke(control, 3, {text_value})), VARIANT_TRUE);
    VariantClear(&text_value);
    EXPECT_TRUE(sink.events.empty()) << "fired from the window's message, not the call";
    EXPECT_TRUE(pump_until([&] { return !sink.events.empty(); }));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.records()[0], L"2:窗口");

    // Destroying the page's window stops the run through WM_DESTROY.
    EXPECT_EQ(bool_of(invoke(control, 5, {})), VARIANT_TRUE);
    // The counter is read before and after, so the check holds whatever earlier tests counted.
    const long stopped_by_window = runs_stopped(1);
    DestroyWindow(host);
    EXPECT_EQ(runs_stopped(1), stopped_by_window + 1);
    // A status byte of 0 means the run is over.
    EXPECT_EQ(byte_of(invoke(control, 6, {})), 0);
    control->Release();
    container->Release();
}

// What a thrown C++ exception meets at the base's edges: a window procedure
// answers the message's default result, a COM method its failure HRESULT, and
// the host goes on (an exception that crossed would end the process, or reach
// this test through SendMessage and fail it).
TEST(control_boundaries, ExceptionsStopAtTheWindowProcedureAndTheComMethod) {
    HWND host = nullptr;
    IUnknown* container = nullptr;
    IUnknown* unknown = nullptr;
    ASSERT_NO_FATAL_FAILURE(host_in_atl(320, 240, host, container, unknown));
    HWND window = find_child(host, L"Static");
    ASSERT_NE(window, nullptr);

    // A test message for the control: wParam 0 and 1 choose the exception thrown, as the messages
    // on the next checks name them.
    constexpr UINT throw_message = WM_USER + 301;
    LRESULT answered = -1;
    EXPECT_NO_THROW(answered = SendMessageW(window, throw_message, 0, 0)) << "bad_alloc";
    EXPECT_EQ(answered, 0);
    answered = -1;
    EXPECT_NO_THROW(answered = SendMessageW(window, throw_message, 1, 0)) << "runtime_error";
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(IsWindow(window)) << "the control's window lives on";

    // The exported switch makes the next Draw throw while it is 1; it is switched back to 0 before
    // the second Draw, which must then succeed.
    const auto throw_in_draw = palm_test::export_of<void (*)(int)>(control_dll, "test_control_throw_in_draw");
    ASSERT_NE(throw_in_draw, nullptr);
    IViewObject* view = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
    // A memory DC compatible with the screen gives Draw a target without a visible window.
    HDC dc = CreateCompatibleDC(nullptr);
    RECTL bounds{0, 0, 32, 32};
    throw_in_draw(1);
    HRESULT drawn = S_OK;
    EXPECT_NO_THROW(drawn = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                                       nullptr, 0));
    throw_in_draw(0);
    // The throwing Draw is expected to come back as E_OUTOFMEMORY rather than an exception.
    EXPECT_EQ(drawn, E_OUTOFMEMORY);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    DeleteDC(dc);
    view->Release();
    unknown->Release();
    DestroyWindow(host);
    container->Release();
}

// The control's verb list, as a container asks for it.
void enum_verbs(IDispatch* control, IEnumOLEVERB*& verbs) {
    // A void helper, so ASSERT_* can be used; on success `verbs` holds a reference the caller must
    // release.
    IOleObject* object = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
    const HRESULT listed = object->EnumVerbs(&verbs);
    object->Release();
    ASSERT_EQ(listed, S_OK);
    ASSERT_NE(verbs, nullptr);
}

// A container lists the verbs a control enumerates on its menu: the
// Properties verb, which DoVerb serves, is among them.
TEST(control_verbs, EnumVerbsListsTheProperties) {
    IDispatch* control = create_by_progid();
    ASSERT_NE(control, nullptr);
    IEnumOLEVERB* verbs = nullptr;
    ASSERT_NO_FATAL_FAILURE(enum_verbs(control, verbs));
    ASSERT_NE(verbs, nullptr);
    std::vector<OLEVERB> listed;
    OLEVERB verb{};
    ULONG fetched = 0;
    // Next answers S_FALSE when no verb is left, which ends the loop; exactly one verb is
    // expected.
    while (verbs->Next(1, &verb, &fetched) == S_OK && fetched == 1) {
        listed.push_back(verb);
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].lVerb, OLEIVERB_PROPERTIES);
    EXPECT_STREQ(listed[0].lpszVerbName, L"Properties");
    EXPECT_TRUE(listed[0].grfAttribs & OLEVERBATTRIB_ONCONTAINERMENU);
    // Reset and Clone start over; Skip passes the verb.
    EXPECT_EQ(verbs->Reset(), S_OK);
    IEnumOLEVERB* copy = nullptr;
    // The clone is taken after Reset, so it starts at the first verb.
    ASSERT_EQ(verbs->Clone(&copy), S_OK);
    OLEVERB again{};
    // With one element requested, the fetched-count pointer may be null.
    EXPECT_EQ(copy->Next(1, &again, nullptr), S_OK);
    EXPECT_EQ(again.lVerb, OLEIVERB_PROPERTIES);
    // The clone has used its only verb, so the next call returns S_FALSE with nothing fetched.
    EXPECT_EQ(copy->Next(1, &verb, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(verbs->Skip(1), S_OK);
    // Skipping the only verb leaves the original enumerator at its end as well.
    EXPECT_EQ(verbs->Next(1, &verb, &fetched), S_FALSE);
    // Each fetched verb name is task-memory owned by the caller, including the one read through
    // the clone.
    for (OLEVERB& v : listed) {
        CoTaskMemFree(v.lpszVerbName);
    }
    CoTaskMemFree(again.lpszVerbName);
    copy->Release();
    verbs->Release();
    control->Release();
}

// The small objects the base hands out beside the control each offer IUnknown
// and their one interface, as themselves, and refuse every other; those that
// own their lifetime start with the one reference their creator was given.
TEST(control_objects, EachSmallObjectOffersOnlyItsOneInterface) {
    IDispatch* control = create_by_progid();
    ASSERT_NE(control, nullptr);
    IEnumOLEVERB* verbs = nullptr;
    ASSERT_NO_FATAL_FAILURE(enum_verbs(control, verbs));
    IConnectionPointContainer* points = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(points->FindConnectionPoint(events_iid, &point), S_OK);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(page_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(control_clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);

    // counts_itself marks objects whose reference count is checked directly: with the one
    // reference this test holds, AddRef must return 2 and Release 1.
    struct row {
        const char* name;
        IUnknown* object;
        const IID* offered;
        bool counts_itself;
    };
    const row rows[] = {
        {"verb list", verbs, &IID_IEnumOLEVERB, true},
        {"connection point", point, &IID_IConnectionPoint, false},
        {"property page", page, &IID_IPropertyPage, true},
        {"class factory", factory, &IID_IClassFactory, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The offered interface and IUnknown must both give back the object's own pointer; each
        // successful query adds a reference, released at once.
        for (const IID* iid : {r.offered, &IID_IUnknown}) {
            void* same = nullptr;
            ASSERT_EQ(r.object->QueryInterface(*iid, &same), S_OK);
            EXPECT_EQ(same, static_cast<void*>(r.object));
            static_cast<IUnknown*>(same)->Release();
        }
        for (const IID* iid : {&IID_IDispatch, &IID_IOleObject, &IID_IConnectionPointContainer}) {
            // The out pointer starts non-null, so the check proves a refused query writes nullptr.
            void* other = r.object;
            EXPECT_EQ(r.object->QueryInterface(*iid, &other), E_NOINTERFACE);
            EXPECT_EQ(other, nullptr);
        }
        // A null out pointer is refused with E_POINTER instead of being written through.
        EXPECT_EQ(r.object->QueryInterface(*r.offered, nullptr), E_POINTER);
        if (r.counts_itself) {
            // These exact counts hold only while the test holds the sole reference, which is why
            // the objects are released only after the loop.
            EXPECT_EQ(r.object->AddRef(), 2u);
            EXPECT_EQ(r.object->Release(), 1u);
        }
    }
    factory->Release();
    page->Release();
    point->Release();
    points->Release();
    verbs->Release();
    control->Release();
}

TEST(control_lifetime, FinalReleaseStopsTheRunOfAWindowlessControl) {
    IDispatch* control = create_by_progid();
    ASSERT_NE(control, nullptr);
    // Without activation the control has no window, so the method that posts to it answers FALSE.
    EXPECT_EQ(bool_of(invoke(control, 3, {text_argument(nullptr)})), VARIANT_FALSE) << "no window yet";
    EXPECT_EQ(bool_of(invoke(control, 5, {})), VARIANT_TRUE);
    EXPECT_EQ(byte_of(invoke(control, 6, {})), 1);
    // Path 0 counts runs stopped by the final release; the count must rise by one when the last
    // reference goes.
    const long stopped_by_release = runs_stopped(0);
    control->Release();
    EXPECT_EQ(runs_stopped(0), stopped_by_release + 1);
}

// Runs last.
TEST(control_unregistration, RemovesClassesAndLibraryButKeepsTheCategories) {
    // Must run last: once the ProgID is removed, create_by_progid would fail.
    ASSERT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(key_exists(clsid_key));
    EXPECT_FALSE(key_exists(progid));
    EXPECT_FALSE(key_exists(L"CLSID\\{73A00AFE-AF14-424F-B9AA-2B51A8BD1A6E}"));
    EXPECT_FALSE(key_exists(page_progid));
    EXPECT_FALSE(key_exists(L"TypeLib\\{D82E88AC-87D5-438C-845D-09130A1C158C}\\1.0"));
    EXPECT_TRUE(key_exists(initializing_key));
    EXPECT_TRUE(key_exists(scripting_key));
    CLSID clsid{};
    // With the ProgID key gone, the lookup no longer resolves.
    EXPECT_NE(CLSIDFromProgID(progid, &clsid), S_OK);
}

}  // namespace

// The environment is added after InitGoogleTest; googletest takes ownership of the environment
// object and runs its SetUp before the first test.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new control_base);
    return RUN_ALL_TESTS();
}
