// vermo_feature_extract.dll under Wine, as a page uses it, through a C++ client
// (Wine's script host cannot sink events): registration with regsvr32 and its
// undoing, the type library read back through ITypeInfo, in-place activation
// in Wine's ATL container, and the road on the simulated sensor with rendered
// palms behind the control's own capture: features, events, status, pause,
// resume, stop, the device id and firmware version, failing starts, the pane's
// picture, and the stops that a page leaving or a script letting go makes.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/template_string.h"
#include "simulation/simulated_sensor.h"
#include "windows/tests/support/com_test_support.h"
#include "windows/tests/support/host_sensor.h"

namespace {

using namespace std::chrono_literals;

// The GUIDs here must match what the DLL registers: the registration test reads control_clsid and
// libid back in their registry spelling, and the type library test looks up dispatch_iid,
// events_iid and control_clsid by GUID.
const GUID libid = {0xFF17D0D2, 0x657B, 0x4510, {0xA4, 0xDA, 0x2B, 0xF7, 0x5E, 0x54, 0x97, 0x5E}};
const GUID dispatch_iid = {0xCB96FE85, 0xCCB6, 0x4A0C, {0x8F, 0x53, 0x7F, 0xE4, 0xEF, 0xA6, 0x5F, 0xFC}};
const GUID events_iid = {0x7171FDBB, 0x69DB, 0x4064, {0xB2, 0xA1, 0x4E, 0x2A, 0xD3, 0x32, 0x3B, 0xBC}};
const GUID control_clsid = {0xA03B497B, 0x4889, 0x4BFD, {0x80, 0x8E, 0x0B, 0x07, 0x6B, 0xB0, 0x6E, 0xD5}};
const wchar_t* const progid = L"VERMO_FEATURE_EX.vermo_feature_exCtrl.1";
const wchar_t* const page_progid = L"VERMO_FEATURE_.vermo_feature_PropPage.1";
// The same class id as control_clsid, in the form regsvr32 writes under HKEY_CLASSES_ROOT;
// page_key names the property page's class, which appears nowhere else as a GUID.
const wchar_t* const clsid_key = L"CLSID\\{A03B497B-4889-4BFD-808E-0B076BB06ED5}";
const wchar_t* const page_key = L"CLSID\\{6FF64A94-99FD-4A32-936B-B219E924F37A}";
const wchar_t* const library_key = L"TypeLib\\{FF17D0D2-657B-4510-A4DA-2BF75E54975E}\\1.0";
// Both category keys are written by registration and, as the unregistration test checks, left in
// place by /u.
const wchar_t* const initializing_key = L"Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}";
const wchar_t* const scripting_key = L"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";

// Sixteen characters: the tests compare get_device_id with exactly these 16, widened one char to
// one wchar_t.
const char* const chip_id = "0A1B2C3D4E5F6071";
// The road test expects this to read back as "1.2.52.22136". That lines up with 0x12345678 read as
// nibble 1, nibble 2, the byte 0x34 = 52, and the low half 0x5678 = 22136.
constexpr unsigned firmware_version = 0x12345678;

// Dispatch ids 1 to 8 in declaration order. The type library test checks that the library gives
// these same ids to the same names.
enum dispid : DISPID { d_start = 1, d_stop, d_pause, d_resume, d_get_status, d_get_device_id, d_get_hardware_version,
                       d_set_language };
// The event interface's ids, as the sink records them in fired_event::id.
enum event_id : DISPID { e_feature_got = 1, e_palm_in = 2, e_palm_out = 3 };

// Both paths are filled by control_environment::SetUp before any test runs; data_path is removed
// again in TearDown.
std::wstring dll_path;
std::string data_path;

using palm_test::bool_of;
using palm_test::byte_of;
using palm_test::call_result;
using palm_test::key_exists;
using palm_test::short_argument;
using palm_test::text_argument;
using palm_test::text_of;
using palm_test::value_of;

// Runs regsvr32 with `arguments` (empty to register, "/u" to undo) on the DLL and returns its exit
// code; 0 means success.
DWORD run_regsvr32(const std::wstring& arguments) { return palm_test::run_regsvr32(arguments, dll_path); }

// ---------------------------------------------------------------------------
// Dispatch calls and events

// Arguments in declaration order; they are cleared afterwards.
call_result invoke(IDispatch* control, DISPID id, std::vector<VARIANT> arguments = {}) {
    // Arguments are given in declaration order here; palm_test::invoke is asked to clear each
    // VARIANT after the call, so the BSTRs made by text_argument are not leaked.
    return palm_test::invoke(control, id, std::move(arguments), palm_test::after_call::clear_arguments);
}

// Starts on the first sensor (empty device id) with the shared data folder. The narrow path is
// widened one char to one wchar_t before it becomes a BSTR.
bool start(IDispatch* control) {
    const std::wstring path(data_path.begin(), data_path.end());
    return bool_of(invoke(control, d_start, {text_argument(L""), text_argument(path.c_str())})) == VARIANT_TRUE;
}
// get_status returns VT_UI1. The tests see 0 before a start and after a stop, 1 while running, and
// 2 while paused.
int status(IDispatch* control) { return byte_of(invoke(control, d_get_status)); }

// Records the events as they come; may act inside one.
struct event_sink : palm_test::event_sink {
    // Bound to events_iid so the connection point accepts it; each event is kept in `events` and
    // passed to `handler` if one is set.
    event_sink() : palm_test::event_sink(events_iid, L"?") {}
};

// Advises `sink` on the control's event connection point; the returned cookie is 0 on failure,
// which the tests assert against.
DWORD connect(IDispatch* control, event_sink& sink) { return palm_test::connect(control, &sink, events_iid); }

// Handles this thread's messages until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // The chrono limit is turned into milliseconds for the shared pump. Twenty seconds is the
    // default, to leave room for a loaded machine.
    return palm_test::pump_until(done, static_cast<DWORD>(limit.count()));
}

// ---------------------------------------------------------------------------
// Hosting in Wine's ATL container

class hosted_control {
public:
    // Hosts by ProgID, so registration must already have run. On any failure the window and pane
    // handles stay null and the tests' ASSERT_NE calls stop early.
    hosted_control(int width = 640, int height = 480) {
        if (!palm_test::atl().ready) {
            return;
        }
        RECT frame{0, 0, width, height};
        // AdjustWindowRect grows the outer size so the client area, and with it the control, is
        // exactly width x height.
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        host = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        // When no host window exists, E_FAIL is used so the failure branch below reports it.
        const HRESULT created = host ? palm_test::host_control(host, progid, &container_, &control) : E_FAIL;
        // Only a failure that also left no container is fatal. If a container exists the
        // constructor goes on and looks for the control's window anyway.
        if (FAILED(created) && !container_) {
            std::fprintf(stderr, "hosting failed: window %p, 0x%08lx\n", static_cast<void*>(host), created);
            return;
        }
        // The control's window is taken to be the host's first "Static" child, and its pane is the
        // child with id 209.
        window = FindWindowExW(host, nullptr, L"Static", nullptr);
        pane = window ? GetDlgItem(window, 209) : nullptr;
    }
    // close() runs first, so the page window and the control's window are gone before the last
    // references to the control and the container are released.
    ~hosted_control() {
        close();
        if (control) {
            control->Release();
        }
        if (container_) {
            container_->Release();
        }
    }
    // Destroying the host window is what the tests call removing the page. Setting host to null
    // makes a second close() and the destructor do nothing.
    void close() {
        if (host) {
            DestroyWindow(host);
            host = nullptr;
        }
    }

    HWND host = nullptr;
    HWND window = nullptr;
    HWND pane = nullptr;
    IDispatch* control = nullptr;

private:
    IUnknown* container_ = nullptr;
};

// The control's picture through IViewObject::Draw, 640 x 480, read back as
// COLORREF values.
class control_picture {
public:
    // Draws into a memory DC holding a 640 x 480 bitmap compatible with the screen. The pixels are
    // then read from that DC rather than from the visible window.
    explicit control_picture(IDispatch* control) {
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        bitmap_ = CreateCompatibleBitmap(screen, 640, 480);
        ReleaseDC(nullptr, screen);
        previous_ = SelectObject(dc_, bitmap_);
        IViewObject* view = nullptr;
        // `drawn` stays false if the control has no IViewObject or if Draw returns anything but
        // S_OK; at() then reads whatever the new bitmap held.
        if (SUCCEEDED(control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)))) {
            RECTL bounds{0, 0, 640, 480};
            // DVASPECT_CONTENT with lindex -1 asks for the whole content, stretched to the 640 x
            // 480 bounds.
            drawn = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc_, &bounds, nullptr, nullptr, 0) == S_OK;
            view->Release();
        }
    }
    // The original object is selected back before the bitmap is deleted, because a bitmap still
    // selected into a DC cannot be deleted.
    ~control_picture() {
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc_, x, y); }
    bool drawn = false;

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

// A picture of the DLL's "PNG" resources, decoded here.
class dll_picture {
public:
    // The DLL is loaded only as a data file, so its code never runs here. An id with no "PNG"
    // resource, or an empty one, leaves `bitmap` null.
    explicit dll_picture(int id) {
        HMODULE module = LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG") : nullptr;
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const DWORD size = found ? SizeofResource(module, found) : 0;
        // The resource bytes are copied into a movable HGLOBAL because CreateStreamOnHGlobal needs
        // one; the stream then rests on memory of its own rather than on the mapped module.
        HGLOBAL copy = size ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
        if (loaded && copy) {
            std::memcpy(GlobalLock(copy), LockResource(loaded), size);
            GlobalUnlock(copy);
            IStream* stream = nullptr;
            // With fDeleteOnRelease TRUE the stream owns the copy, so `copy` is cleared and the
            // GlobalFree below is skipped. If the stream cannot be made, the copy is freed there
            // instead.
            if (SUCCEEDED(CreateStreamOnHGlobal(copy, TRUE, &stream))) {
                bitmap.reset(Gdiplus::Bitmap::FromStream(stream));
                stream->Release();
                copy = nullptr;
            }
        }
        if (copy) {
            GlobalFree(copy);
        }
        if (module) {
            FreeLibrary(module);
        }
    }
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};

using palm_test::base64_decoded;
using palm_test::md5_hex;

// ---------------------------------------------------------------------------
// The simulated sensor

palm_sim::simulated_sensor::settings sensor_settings() {
    palm_sim::simulated_sensor::settings s;
    // A 30 ms frame period, about 33 frames a second, so wait_frames(5) covers roughly 150 ms of
    // frames when the sensor keeps pace.
    s.frame_period = std::chrono::microseconds(30000);
    s.render_variants = 2;
    return s;
}

// One node with this file's chip id and firmware version. `calibrated` false marks node 0 as never
// calibrated, which the failing-start test relies on.
std::shared_ptr<palm_sim::simulated_sensor> make_sensor(bool calibrated = true) {
    auto sensor = std::make_shared<palm_sim::simulated_sensor>(sensor_settings());
    palm_sim::sensor_node node = palm_sim::make_sensor_node(chip_id);
    node.firmware_version = firmware_version;
    sensor->add_node(node);
    if (!calibrated) {
        sensor->set_never_calibrated(0);
    }
    return sensor;
}

void place_palm(palm_sim::simulated_sensor& sensor) {
    // Identity 7 is the only palm the tests use. A scene with palm_on set stays on the sensor
    // until remove_palm.
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = 7;
    sensor.place_palm(scene);
}

// Matches a USB control transfer whose setup request byte equals `code`; every other kind of event
// is rejected.
bool is_control(const palm_sim::sim_event& e, unsigned char code) {
    return e.kind == palm_sim::sim_event::usb_control && e.setup.request == code;
}

// Events of the sensor after `after` that `match` accepts.
int sensor_events(const palm_sim::simulated_sensor& sensor, std::uint64_t after,
                  const std::function<bool(const palm_sim::sim_event&)>& match) {
    // Each bool is added as 0 or 1, so n counts the matching events with a sequence greater than
    // `after`.
    int n = 0;
    for (const palm_sim::sim_event& e : sensor.events()) {
        n += e.sequence > after && match(e);
    }
    return n;
}

// The sensor has been let go: its device closed with the camera off, and no
// frame asked for after that.
void expect_released(const palm_sim::simulated_sensor& sensor, std::uint64_t since) {
    // Keeps the last usb_close after `since`. Later frame requests ('@') or re-opens are counted
    // from that close on.
    std::uint64_t closed_at = 0;
    for (const palm_sim::sim_event& e : sensor.events()) {
        if (e.sequence > since && e.kind == palm_sim::sim_event::usb_close) {
            closed_at = e.sequence;
        }
    }
    EXPECT_NE(closed_at, 0u) << "device closed";
    EXPECT_FALSE(sensor.camera_on(0));
    EXPECT_EQ(sensor_events(sensor, closed_at, [](const palm_sim::sim_event& e) {
                  return is_control(e, '@') || e.kind == palm_sim::sim_event::usb_open;
              }),
              0)
        << "nothing asked of the sensor after it was closed";
}

class control_environment : public ::testing::Environment {
public:
    // Order matters: the host sensor transport is chosen before any control is made, and OLE and
    // GDI+ are up before hosting and picture decoding.
    void SetUp() override {
        palm_test::select_host_sensor();
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        gdiplus_ = std::make_unique<palm_test::gdiplus_session>();
        // The DLL is expected next to the test program, which is also the path registration must
        // write under InprocServer32.
        dll_path = palm_test::folder_of_this_program() + L"vermo_feature_extract.dll";
        // A folder per process id, so runs that overlap in time do not share mapping files.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("palm_feature_control_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        data_path = folder.string();
    }
    void TearDown() override {
        // Teardown goes in reverse order. Uninstalling the sensor first leaves no transport behind
        // for a control that is still being freed.
        palm_test::install_host_sensor(nullptr);
        CoFreeUnusedLibraries();
        gdiplus_.reset();
        OleUninitialize();
        std::error_code ignored;
        // The error_code overload keeps a folder that cannot be removed from throwing out of
        // teardown.
        std::filesystem::remove_all(data_path, ignored);
    }

private:
    std::unique_ptr<palm_test::gdiplus_session> gdiplus_;
};

// ---------------------------------------------------------------------------
// Registration (runs first: the later tests create the control by ProgID)

TEST(feature_control_registration, RegsvrWritesTheClassesLibraryAndCategories) {
    // regsvr32 must exit with 0; later tests create the control by ProgID and cannot run without
    // these keys.
    ASSERT_EQ(run_regsvr32(L""), 0u);
    const std::wstring clsid = clsid_key;
    EXPECT_EQ(value_of(clsid), L"vermo_feature_extract Control");
    EXPECT_EQ(value_of(clsid + L"\\ProgID"), progid);
    EXPECT_EQ(value_of(clsid + L"\\InprocServer32"), dll_path);
    EXPECT_EQ(value_of(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(value_of(clsid + L"\\ToolboxBitmap32"), dll_path + L", 1");
    {
        // ... and the bitmap it names is in the DLL: 16 x 15, as a toolbox shows it.
        HMODULE data = LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(data, nullptr);
        HBITMAP toolbox = static_cast<HBITMAP>(LoadImageW(data, MAKEINTRESOURCEW(1), IMAGE_BITMAP, 0, 0, 0));
        BITMAP size{};
        EXPECT_TRUE(toolbox && GetObjectW(toolbox, sizeof size, &size));
        EXPECT_EQ(size.bmWidth, 16);
        EXPECT_EQ(size.bmHeight, 15);
        if (toolbox) DeleteObject(toolbox);
        FreeLibrary(data);
    }
    EXPECT_TRUE(key_exists(clsid + L"\\Control"));
    EXPECT_FALSE(key_exists(clsid + L"\\Insertable"));
    EXPECT_EQ(value_of(clsid + L"\\MiscStatus\\1"), L"131473");  // 0x20191
    EXPECT_EQ(value_of(clsid + L"\\TypeLib"), L"{FF17D0D2-657B-4510-A4DA-2BF75E54975E}");
    EXPECT_EQ(value_of(clsid + L"\\Version"), L"1.0");
    EXPECT_EQ(value_of(std::wstring(progid)), L"vermo_feature_extract Control");
    EXPECT_EQ(value_of(std::wstring(progid) + L"\\CLSID"), L"{A03B497B-4889-4BFD-808E-0B076BB06ED5}");
    EXPECT_EQ(value_of(page_key), L"vermo_feature_extract Property Page");
    EXPECT_EQ(value_of(std::wstring(page_key) + L"\\InprocServer32"), dll_path);
    EXPECT_EQ(value_of(std::wstring(page_progid) + L"\\CLSID"), L"{6FF64A94-99FD-4A32-936B-B219E924F37A}");
    EXPECT_TRUE(key_exists(library_key));
    EXPECT_EQ(value_of(initializing_key, L"409"), L"Controls safely initializable from persistent data!");
    EXPECT_EQ(value_of(scripting_key, L"409"), L"Controls safely scriptable!");
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
    EXPECT_TRUE(key_exists(clsid + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
}

using palm_test::documentation;

TEST(feature_control_type_library, MethodsEventsAndIdentityReadBackThroughITypeInfo) {
    ITypeLib* library = nullptr;
    // Version 1.0 in locale 0x409, the same version written under library_key.
    ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, 0x409, &library), S_OK);
    ASSERT_NO_FATAL_FAILURE(palm_test::expect_library_identity(library, L"vermo_feature_extractLib",
                                                               L"vermo_feature_extract ActiveX Control module",
                                                               L"vermo_feature_extract.hlp"));

    ITypeInfo* dispatch = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(dispatch_iid, &dispatch), S_OK);
    std::wstring text;
    EXPECT_EQ(documentation(dispatch, MEMBERID_NIL, &text), L"_Dvermo_feature_extract");
    EXPECT_EQ(text, L"Dispatch interface for vermo_feature_extract Control");
    // Each row gives the member id, name, parameters with their types, return type and help
    // string, as read through ITypeInfo.
    palm_test::expect_dispatch_members(dispatch, {
        {1, L"start", {{L"device_id", VT_BSTR}, {L"data_path", VT_BSTR}}, VT_BOOL,
         L"启动特征采集控件"},
        {2, L"stop", {}, VT_BOOL, L"停止特征采集控件"},
        {3, L"pause", {}, VT_BOOL, L"暂停特征采集过程"},
        {4, L"resume", {}, VT_BOOL, L"恢复特征采集过程"},
        {5, L"get_status", {}, VT_UI1, L"获取特征采集控件工作状态"},
        {6, L"get_device_id", {}, VT_BSTR, L"获取设备id"},
        {7, L"get_hardware_version", {}, VT_BSTR, L"获取设备硬件版本号"},
        {8, L"set_language", {{L"lan_id", VT_I2}}, VT_VOID, L"设置控件提示语言类型"},
    });
    dispatch->Release();

    ITypeInfo* events = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(events_iid, &events), S_OK);
    EXPECT_EQ(documentation(events, MEMBERID_NIL, &text), L"_Dvermo_feature_extractEvents");
    EXPECT_EQ(text, L"Event interface for vermo_feature_extract Control");
    palm_test::expect_dispatch_members(events, {
        {1, L"FeatureGot", {{L"feature_str", VT_BSTR}, {L"md5", VT_BSTR}}, VT_VOID, L""},
        {2, L"PalmIn", {}, VT_VOID, L""},
        {3, L"PalmOut", {}, VT_VOID, L""},
    });
    events->Release();

    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(control_clsid, &coclass), S_OK);
    EXPECT_EQ(documentation(coclass, MEMBERID_NIL, &text), L"vermo_feature_extract");
    EXPECT_EQ(text, L"vermo_feature_extract Control");
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCONTROL);
    // The coclass must list two implemented types, and TYPEFLAG_FCONTROL must mark it as a
    // control.
    EXPECT_EQ(attributes->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attributes);
    coclass->Release();
    library->Release();
}

// ---------------------------------------------------------------------------
// Hosting

TEST(feature_control_hosting, InPlaceActiveWithItsPaneAndAnsweringBeforeAnyStart) {
    // No sensor is installed, so every answer below is the control's answer before any start:
    // status 0, a device id of sixteen zeros, an empty version, and pause and resume refused.
    palm_test::install_host_sensor(nullptr);
    hosted_control hosted;
    ASSERT_NE(hosted.control, nullptr);
    ASSERT_NE(hosted.window, nullptr) << "the control's own \"STATIC\" window";
    ASSERT_NE(hosted.pane, nullptr);
    wchar_t text[64] = {};
    GetWindowTextW(hosted.pane, text, 64);
    EXPECT_STREQ(text, L"virtual palm view");
    // 0x50000000 is WS_CHILD | WS_VISIBLE; for a Static window the low 0x100 is SS_NOTIFY.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hosted.pane, GWL_STYLE)), 0x50000100u);
    wchar_t class_name[32] = {};
    GetClassNameW(hosted.pane, class_name, 32);
    EXPECT_EQ(lstrcmpiW(class_name, L"Static"), 0);
    RECT pane_rect{};
    GetClientRect(hosted.pane, &pane_rect);
    EXPECT_EQ(pane_rect.right, 640);
    EXPECT_EQ(pane_rect.bottom, 480);

    // WM_SIZE lays the pane over the control.
    MoveWindow(hosted.host, 0, 0, 500, 300, TRUE);
    // The resize reaches the pane through messages, so the check is pumped until the pane's client
    // area equals the control's or five seconds pass.
    EXPECT_TRUE(pump_until([&] {
        RECT control_rect{}, moved{};
        GetClientRect(hosted.window, &control_rect);
        GetClientRect(hosted.pane, &moved);
        return moved.right == control_rect.right && moved.bottom == control_rect.bottom;
    }, 5s));

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"get_hardware_version")};
    DISPID id = 0;
    ASSERT_EQ(hosted.control->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, d_get_hardware_version);
    EXPECT_EQ(status(hosted.control), 0);
    EXPECT_EQ(text_of(invoke(hosted.control, d_get_device_id)), L"0000000000000000");
    EXPECT_EQ(text_of(invoke(hosted.control, d_get_hardware_version)), L"");
    EXPECT_EQ(bool_of(invoke(hosted.control, d_pause)), VARIANT_FALSE);
    EXPECT_EQ(bool_of(invoke(hosted.control, d_resume)), VARIANT_FALSE);
    EXPECT_EQ(invoke(hosted.control, d_set_language, {short_argument(1)}).hr, S_OK);
    // start takes two arguments; a call with one is rejected by the dispatch layer with
    // DISP_E_BADPARAMCOUNT.
    EXPECT_EQ(invoke(hosted.control, d_start, {text_argument(L"")}).hr, DISP_E_BADPARAMCOUNT);
    // stop answers true even when nothing was started.
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
}

// ---------------------------------------------------------------------------
// The road on the simulated sensor

class feature_control_road : public ::testing::Test {
protected:
    // Each road test gets a fresh sensor, so its event log, sequence numbers and frame count start
    // from nothing.
    void SetUp() override {
        sensor = make_sensor();
        palm_test::install_host_sensor(sensor);
    }
    void TearDown() override { palm_test::install_host_sensor(nullptr); }

    // Starts the hosted control on the sensor with a palm, connected to `sink`.
    void start_with_palm(hosted_control& hosted, event_sink& sink) {
        ASSERT_NE(hosted.control, nullptr);
        ASSERT_NE(connect(hosted.control, sink), 0u);
        place_palm(*sensor);
        ASSERT_TRUE(sensor->wait_scene_rendered(10s));
        ASSERT_TRUE(start(hosted.control));
    }
    bool wait_events(const event_sink& sink, DISPID id, int count) {
        return pump_until([&] { return sink.count(id) >= count; });
    }
    // Waits until the sensor has served `frames` more frames.
    bool wait_frames(std::uint64_t frames) {
        // The target is counted from the frames already served, so the wait is for `frames` more,
        // not for a total.
        const std::uint64_t target = sensor->frames_served(0) + frames;
        return pump_until([&] { return sensor->frames_served(0) >= target; });
    }

    std::shared_ptr<palm_sim::simulated_sensor> sensor;
};

TEST_F(feature_control_road, PalmFramesFireTheTemplateOfTheFrameAndTheStatusFollowsTheCalls) {
    hosted_control hosted;
    event_sink sink;
    ASSERT_NO_FATAL_FAILURE(start_with_palm(hosted, sink));
    // At least two FeatureGot events, so sink.last below is never null.
    ASSERT_TRUE(wait_events(sink, e_feature_got, 2));

    // PalmIn, then FeatureGot, for every frame with a feature.
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].id, e_palm_in);
    EXPECT_EQ(sink.events[1].id, e_feature_got);
    // Every FeatureGot must directly follow a PalmIn; other events may come in between pairs.
    for (size_t i = 1; i < sink.events.size(); ++i) {
        if (sink.events[i].id == e_feature_got) {
            EXPECT_EQ(sink.events[i - 1].id, e_palm_in) << i;
        }
    }
    const palm_test::fired_event* got = sink.last(e_feature_got);
    ASSERT_EQ(got->arguments.size(), 2u);
    const std::wstring& text = got->arguments[0];
    const std::wstring& digest = got->arguments[1];
    // 772 bytes make ceil(772 / 3) = 258 Base64 groups of four characters, so 258 x 4 = 1,032
    // characters.
    EXPECT_EQ(text.size(), 1032u) << "one cell: 1,024 characters and 8";
    const std::string narrow(text.begin(), text.end());
    // 772 = 4 + 2 x 384, the four bytes before the two features being the cell count.
    EXPECT_EQ(base64_decoded(text).size(), 772u) << "the cell count and two 384-byte features";
    palm_feature::user_palm_feature decoded;
    ASSERT_TRUE(unpack_feature(narrow.c_str(), decoded));
    EXPECT_EQ(decoded.cells.size(), 1u);
    // The second argument is the lowercase hexadecimal MD5 of the template text itself, so 32
    // characters.
    EXPECT_EQ(digest, md5_hex(narrow));
    EXPECT_EQ(digest.size(), 32u);

    EXPECT_EQ(status(hosted.control), 1);
    EXPECT_EQ(text_of(invoke(hosted.control, d_get_device_id)), std::wstring(chip_id, chip_id + 16));
    EXPECT_EQ(text_of(invoke(hosted.control, d_get_hardware_version)), L"1.2.52.22136");

    // A second start while running: true, without starting the sensor again.
    const std::uint64_t before_second = sensor->last_sequence();
    EXPECT_TRUE(start(hosted.control));
    EXPECT_EQ(sensor_events(*sensor, before_second, [](const palm_sim::sim_event& e) {
                  return is_control(e, 'C') || is_control(e, 'H') || e.kind == palm_sim::sim_event::usb_open;
              }),
              0)
        << "no second start-up";

    EXPECT_EQ(bool_of(invoke(hosted.control, d_pause)), VARIANT_TRUE);
    EXPECT_EQ(status(hosted.control), 2);
    EXPECT_EQ(bool_of(invoke(hosted.control, d_resume)), VARIANT_TRUE);
    EXPECT_EQ(status(hosted.control), 1);
    const int features = sink.count(e_feature_got);
    // Only events that come after resume can raise the count past `features`.
    EXPECT_TRUE(wait_events(sink, e_feature_got, features + 1)) << "features again after resume";

    // The pane's picture: the placement ring in its own size, centred on the
    // 640 x 480 picture at (139, 61). The ring is blue over a grey camera
    // image: on its middle row and column, its first pixel with some opacity
    // shows blue, and the nearly clear pixel before it does not.
    dll_picture ring(203);
    // The ring picture is 361 x 358, so on the 640 x 480 picture it sits at ((640 - 361) / 2, (480
    // - 358) / 2), which is (139, 61) after truncation.
    ASSERT_TRUE(ring.bitmap && ring.bitmap->GetWidth() == 361 && ring.bitmap->GetHeight() == 358);
    const auto alpha = [&](int x, int y) {
        Gdiplus::Color c;
        ring.bitmap->GetPixel(x, y, &c);
        return c.GetA();
    };
    // 361 / 2 = 180 and 358 / 2 = 179 give the ring's middle column and row.
    const int middle_x = 180, middle_y = 179;
    // Starting at 1 keeps first_x - 1 and first_y - 1 inside the bitmap. The search stops at 100,
    // which the ASSERT after it treats as not found.
    int first_x = 1, first_y = 1;
    while (first_x < 100 && !(alpha(first_x, middle_y) >= 3 && alpha(first_x - 1, middle_y) <= 1)) ++first_x;
    while (first_y < 100 && !(alpha(middle_x, first_y) >= 3 && alpha(middle_x, first_y - 1) <= 1)) ++first_y;
    ASSERT_TRUE(first_x < 100 && first_y < 100);
    control_picture picture(hosted.control);
    ASSERT_TRUE(picture.drawn);
    // Blue over red by at least 2 where the ring's alpha is 3 or more, at most
    // 1 where it is 1 or less (the camera image is grey: red equals blue).
    const auto blue_excess = [&](int x, int y) {
        return static_cast<int>(GetBValue(picture.at(x, y))) - static_cast<int>(GetRValue(picture.at(x, y)));
    };
    // The first of each pair sits at the ring's first pixel with alpha of 3 or more; the second
    // sits one pixel before it, toward the picture's edge.
    EXPECT_GE(blue_excess(139 + first_x, 61 + middle_y), 2);
    EXPECT_LE(blue_excess(138 + first_x, 61 + middle_y), 1);
    EXPECT_GE(blue_excess(139 + middle_x, 61 + first_y), 2);
    EXPECT_LE(blue_excess(139 + middle_x, 60 + first_y), 1);

    // Only what comes after this sequence counts toward the release check.
    const std::uint64_t before_stop = sensor->last_sequence();
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
    EXPECT_EQ(status(hosted.control), 0);
    expect_released(*sensor, before_stop);
    // After stop, the hardware version reads as empty again, as it did before any start.
    EXPECT_EQ(text_of(invoke(hosted.control, d_get_hardware_version)), L"");
}

TEST_F(feature_control_road, AFrameWithoutAPalmFiresNothingAndAGapInTheFramesFiresPalmOut) {
    hosted_control hosted;
    event_sink sink;
    ASSERT_NO_FATAL_FAILURE(start_with_palm(hosted, sink));
    ASSERT_TRUE(wait_events(sink, e_feature_got, 1));

    // The scene is replaced only once rendered; the frames already on their way still show the
    // palm, hence the five-frame wait before the counts are taken.
    sensor->remove_palm();
    ASSERT_TRUE(sensor->wait_scene_rendered(10s));
    ASSERT_TRUE(wait_frames(5));  // frames in flight with the palm have gone by
    const int palm_in_before = sink.count(e_palm_in), got_before = sink.count(e_feature_got);
    ASSERT_TRUE(wait_frames(10));
    EXPECT_EQ(sink.count(e_palm_in), palm_in_before) << "frames without a feature fire nothing";
    EXPECT_EQ(sink.count(e_feature_got), got_before) << "frames without a feature fire nothing";
    // PalmOut is not looked at here: a loaded machine can keep the sensor's
    // frames from the control for longer than the frame wait, which is a real gap.

    // The sensor stops streaming: the workflow reports the gap.
    const int out_before = sink.count(e_palm_out);
    // Makes the sensor's '@' requests on node 0 fail, so frames stop coming. The same call with a
    // last argument of 0 lets them through again.
    sensor->fail_usb_request(0, '@', -1, -1);
    ASSERT_TRUE(wait_events(sink, e_palm_out, out_before + 1));
    dll_picture standby(208);
    ASSERT_TRUE(standby.bitmap);
    Gdiplus::Color expected;
    // The standby resource's colour at (320, 400) is compared with the control's drawing there;
    // its alpha is dropped, since the DC holds only RGB.
    standby.bitmap->GetPixel(320, 400, &expected);
    {
        control_picture picture(hosted.control);
        EXPECT_EQ(picture.at(320, 400), RGB(expected.GetR(), expected.GetG(), expected.GetB())) << "standby picture";
    }
    sensor->fail_usb_request(0, '@', -1, 0);
    place_palm(*sensor);
    ASSERT_TRUE(wait_events(sink, e_feature_got, 2)) << "frames again after the gap";
    // Counted from the wait above: a busy machine may have made a real gap before it.
    EXPECT_EQ(sink.count(e_palm_out), out_before + 1) << "one PalmOut per gap";
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
}

// The one-shot flag makes only the first PalmIn call stop. The stop's duration and the status
// right after it are taken inside the handler, on the thread that fired the event.
TEST_F(feature_control_road, AHandlerThatStopsInsidePalmInReturns) {
    hosted_control hosted;
    event_sink sink;
    std::chrono::steady_clock::duration stop_took{};
    int stop_status = -1;
    bool stopped = false;
    sink.handler = [&](const palm_test::fired_event& event) {
        if (event.id != e_palm_in || stopped) {
            return;
        }
        stopped = true;
        const auto began = std::chrono::steady_clock::now();
        invoke(hosted.control, d_stop);
        stop_took = std::chrono::steady_clock::now() - began;
        stop_status = status(hosted.control);
    };
    // Taken before start, so the release check covers the whole run.
    const std::uint64_t before = sensor->last_sequence();
    ASSERT_NO_FATAL_FAILURE(start_with_palm(hosted, sink));
    ASSERT_TRUE(pump_until([&] { return stopped; }));
    EXPECT_EQ(stop_status, 0);
    // A stop that had to wait for the worker delivering this very event would not return; three
    // seconds bounds that.
    EXPECT_LT(stop_took, 3s) << "the worker in the frame message was let go";
    expect_released(*sensor, before);
}

TEST_F(feature_control_road, StartFailsCleanlyWithoutASensorAndOnANeverCalibratedOne) {
    hosted_control hosted;
    ASSERT_NE(hosted.control, nullptr);
    // The fixture's sensor is uninstalled for the first start, so it fails with no device at all.
    palm_test::install_host_sensor(nullptr);
    EXPECT_FALSE(start(hosted.control));
    EXPECT_EQ(status(hosted.control), 0);

    auto uncalibrated = make_sensor(false);
    palm_test::install_host_sensor(uncalibrated);
    EXPECT_FALSE(start(hosted.control));
    EXPECT_EQ(status(hosted.control), 0);
    EXPECT_FALSE(uncalibrated->camera_on(0));
    // Every usb_open on the uncalibrated sensor must be matched by a usb_close, counted over its
    // whole log.
    EXPECT_EQ(sensor_events(*uncalibrated, 0, [](const palm_sim::sim_event& e) {
                  return e.kind == palm_sim::sim_event::usb_open;
              }),
              sensor_events(*uncalibrated, 0, [](const palm_sim::sim_event& e) {
                  return e.kind == palm_sim::sim_event::usb_close;
              }))
        << "every device it opened is closed again";
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);

    // The same control starts once a calibrated sensor is there.
    palm_test::install_host_sensor(sensor);
    EXPECT_TRUE(start(hosted.control));
    EXPECT_EQ(status(hosted.control), 1);
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
}

// The process runs in code page 936 here: a Chinese folder name has an exact
// narrow form, and the sensor's mapping file must land in that very folder.
TEST_F(feature_control_road, ANonAsciiDataPathArrivesIntact) {
    // A wide path, so the folder name reaches the BSTR without any narrow conversion on this side.
    const std::filesystem::path folder = std::filesystem::path(data_path) / L"掌纹数据";
    std::filesystem::create_directories(folder);
    hosted_control hosted;
    ASSERT_NE(hosted.control, nullptr);
    EXPECT_EQ(bool_of(invoke(hosted.control, d_start, {text_argument(L""), text_argument(folder.wstring().c_str())})),
              VARIANT_TRUE);
    EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
    int mapping_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Only the files directly in the Chinese folder are counted; a mapping file written
        // elsewhere would not count.
        mapping_files += entry.path().extension() == ".bin";
    }
    EXPECT_EQ(mapping_files, 1) << "the calibration mapping file in the Chinese folder";
}

TEST_F(feature_control_road, RemovingThePageStopsTheSensor) {
    hosted_control hosted;
    event_sink sink;
    ASSERT_NO_FATAL_FAILURE(start_with_palm(hosted, sink));
    ASSERT_TRUE(wait_events(sink, e_feature_got, 1));
    const std::uint64_t before = sensor->last_sequence();
    // Destroying the host window alone, with the control still referenced, must release the
    // sensor.
    hosted.close();
    expect_released(*sensor, before);
}

TEST_F(feature_control_road, AWindowlessControlStartedAndReleasedStopsItsRun) {
    // Created with CoCreateInstance and never given a site or a window.
    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(control_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    place_palm(*sensor);
    const bool started = start(control);
    EXPECT_TRUE(started);
    // Released whatever was seen: a control left running would hold the
    // sensor for every later test.
    EXPECT_TRUE(started && wait_frames(5)) << "the run goes on without a window";
    const std::uint64_t before = sensor->last_sequence();
    // Releasing the only reference ends the object, and with it the run, which expect_released
    // then checks.
    control->Release();
    if (started) {
        expect_released(*sensor, before);
    }
}

// A script host's CreateObject never activates the control: its start still
// delivers the frames' events, through a message-only window of the
// control's own. A container that activates it later takes that window as its
// child with the run going on, and removing the page stops the run.
TEST_F(feature_control_road, AControlNeverActivatedFiresItsEventsAndIsAdoptedByALaterContainer) {
    IDispatch* control = nullptr;
    ASSERT_EQ(CoCreateInstance(control_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&control)),
              S_OK);
    event_sink sink;
    // Connected before start; the cookie is needed for the disconnect at the end.
    const DWORD cookie = connect(control, sink);
    ASSERT_NE(cookie, 0u);
    place_palm(*sensor);
    ASSERT_TRUE(sensor->wait_scene_rendered(10s));
    const bool started = start(control);
    EXPECT_TRUE(started);
    EXPECT_EQ(status(control), 1);
    EXPECT_TRUE(started && wait_events(sink, e_feature_got, 1)) << "no event without a container";
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].id, e_palm_in);
    EXPECT_EQ(sink.events[1].id, e_feature_got);
    const palm_test::fired_event* got = sink.last(e_feature_got);
    ASSERT_EQ(got->arguments.size(), 2u);
    // The digest is checked against the template text, just as in the hosted case.
    EXPECT_EQ(got->arguments[1], md5_hex(std::string(got->arguments[0].begin(), got->arguments[0].end())));

    ASSERT_TRUE(palm_test::atl().ready);
    HWND host = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    using attach_function = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
    // atl100.dll is already loaded by palm_test::atl(), checked as ready above, so
    // GetModuleHandleW finds it without loading it.
    const auto attach = palm_test::export_of<attach_function>(GetModuleHandleW(L"atl100.dll"), "AtlAxAttachControl");
    ASSERT_NE(attach, nullptr);
    IUnknown* container = nullptr;
    EXPECT_EQ(attach(control, host, &container), S_OK);
    // After attaching, the control's window must be a child of the host, found just as
    // hosted_control finds it.
    HWND window = FindWindowExW(host, nullptr, L"Static", nullptr);
    EXPECT_NE(window, nullptr) << "the control's window in the container";
    EXPECT_NE(window ? GetDlgItem(window, 209) : nullptr, nullptr) << "with its pane";
    EXPECT_EQ(status(control), 1) << "the run goes on";
    const int features = sink.count(e_feature_got);
    EXPECT_TRUE(wait_events(sink, e_feature_got, features + 1)) << "events in the container";

    const std::uint64_t before = sensor->last_sequence();
    // Destroying the adopting container's window must stop the run at once: the status is read
    // right after, with no pump.
    DestroyWindow(host);
    EXPECT_EQ(status(control), 0) << "removing the page stops the run";
    expect_released(*sensor, before);
    // Disconnect happens after the run has stopped, then the container is released before the
    // control's last reference.
    palm_test::disconnect(control, events_iid, cookie);
    if (container) {
        container->Release();
    }
    control->Release();
}

// A start for another sensor while a run goes is refused and changes
// nothing: the run, the id the control answers, and the stop that ends it.
TEST_F(feature_control_road, AStartForAnotherSensorWhileRunningKeepsTheRun) {
    struct row {
        const char* name;
        const wchar_t* device_id;
    };
    // The chip id widened to 16 wchar_t, as get_device_id returns it.
    const std::wstring own_chip_id(chip_id, chip_id + 16);
    const row rows[] = {
        {"a sensor that is not there", L"FFFFFFFFFFFFFFFF"},
        {"the running sensor under its chip id", own_chip_id.c_str()},
    };
    const std::wstring path(data_path.begin(), data_path.end());
    // Each row gets its own hosted control and run, so one row's refused start cannot leave state
    // for the next.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        hosted_control hosted;
        event_sink sink;
        ASSERT_NO_FATAL_FAILURE(start_with_palm(hosted, sink));
        ASSERT_TRUE(wait_events(sink, e_feature_got, 1));
        // A start naming any device id while a run goes answers false, even the running sensor's
        // own id.
        EXPECT_EQ(bool_of(invoke(hosted.control, d_start, {text_argument(r.device_id), text_argument(path.c_str())})),
                  VARIANT_FALSE);
        EXPECT_EQ(text_of(invoke(hosted.control, d_get_device_id)), own_chip_id) << "the running sensor's id";
        EXPECT_EQ(status(hosted.control), 1);
        const int features = sink.count(e_feature_got);
        EXPECT_TRUE(wait_events(sink, e_feature_got, features + 1)) << "the run goes on";
        const std::uint64_t before_stop = sensor->last_sequence();
        EXPECT_EQ(bool_of(invoke(hosted.control, d_stop)), VARIANT_TRUE);
        EXPECT_EQ(status(hosted.control), 0);
        expect_released(*sensor, before_stop);
        hosted.close();  // the page goes: no worker is left to call the freed pane
    }
}

// A second control on the page that was never started has no run: its
// calls and its removal leave the first control's run alone, and it cannot
// start one of its own on the sensor the first one runs.
TEST_F(feature_control_road, AnIdleSecondControlLeavesTheRunningOneAlone) {
    hosted_control first;
    event_sink sink;
    ASSERT_NO_FATAL_FAILURE(start_with_palm(first, sink));
    ASSERT_TRUE(wait_events(sink, e_feature_got, 1));
    {
        // Smaller than the first so the two host windows can be told apart. Its sink must stay
        // empty, since it never starts.
        hosted_control second(320, 240);
        ASSERT_NE(second.control, nullptr);
        event_sink second_sink;
        ASSERT_NE(connect(second.control, second_sink), 0u);
        EXPECT_EQ(status(second.control), 0) << "no run of its own";
        EXPECT_EQ(bool_of(invoke(second.control, d_pause)), VARIANT_FALSE);
        EXPECT_EQ(status(first.control), 1) << "the second control paused the first";
        EXPECT_EQ(bool_of(invoke(second.control, d_resume)), VARIANT_FALSE);
        EXPECT_EQ(text_of(invoke(second.control, d_get_hardware_version)), L"");
        // The first control holds the sensor, so the second control's start fails.
        EXPECT_FALSE(start(second.control)) << "the sensor is the first control's";
        EXPECT_EQ(bool_of(invoke(second.control, d_stop)), VARIANT_TRUE);
        EXPECT_EQ(status(first.control), 1) << "the second control stopped the first";
        const int features = sink.count(e_feature_got);
        EXPECT_TRUE(wait_events(sink, e_feature_got, features + 1));
        EXPECT_EQ(second_sink.count(e_feature_got) + second_sink.count(e_palm_in), 0);
        // The second page goes first and its control is released at the end of the block, before
        // the first control's status is read again.
        second.close();
    }
    EXPECT_EQ(status(first.control), 1) << "removing the second control stopped the first";
    const int features = sink.count(e_feature_got);
    EXPECT_TRUE(wait_events(sink, e_feature_got, features + 1)) << "features after the second control went";
    EXPECT_EQ(bool_of(invoke(first.control, d_stop)), VARIANT_TRUE);
}

// Access violations of this process, seen first-chance: Wine swallows one
// raised inside a window procedure, Windows need not.
LONG access_violations = 0;
// Called first-chance for every exception on any thread, so the count uses an interlocked
// increment. CONTINUE_SEARCH leaves normal handling unchanged.
LONG CALLBACK count_access_violation(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        InterlockedIncrement(&access_violations);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// A page whose handler lets go of the control and removes it: the control
// and its pane finish the event on live objects, and the control goes when
// the handler's frame is done with it.
TEST_F(feature_control_road, AHandlerThatReleasesTheControlAndRemovesThePage) {
    // The same release is tried inside each of the two events that carry frames, each with a fresh
    // control.
    for (const event_id inside : {e_palm_in, e_feature_got}) {
        SCOPED_TRACE(inside == e_palm_in ? "PalmIn" : "FeatureGot");
        auto hosted = std::make_unique<hosted_control>();
        // The DLL answers S_OK once no object of it is alive.
        const auto can_unload = palm_test::export_of<HRESULT(STDAPICALLTYPE*)()>(
            GetModuleHandleW(dll_path.c_str()), "DllCanUnloadNow");
        ASSERT_NE(can_unload, nullptr);
        event_sink sink;
        DWORD cookie = 0;
        bool released = false;
        // Runs once, inside the event: it unadvises with the cookie captured by reference (set
        // before start), then drops the last references by resetting `hosted` while the control is
        // still firing.
        sink.handler = [&](const palm_test::fired_event& event) {
            if (event.id != inside || released) {
                return;
            }
            released = true;
            IConnectionPointContainer* container = nullptr;
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(hosted->control->QueryInterface(IID_IConnectionPointContainer,
                                                          reinterpret_cast<void**>(&container)))) {
                if (SUCCEEDED(container->FindConnectionPoint(events_iid, &point))) {
                    point->Unadvise(cookie);
                    point->Release();
                }
                container->Release();
            }
            hosted.reset();  // releases the control and destroys the page window
        };
        ASSERT_NE(hosted->control, nullptr);
        cookie = connect(hosted->control, sink);
        ASSERT_NE(cookie, 0u);
        place_palm(*sensor);
        ASSERT_TRUE(sensor->wait_scene_rendered(10s));
        const std::uint64_t before = sensor->last_sequence();
        // Registered as the first handler, with the count taken just before start, so only
        // violations during the run and the release are counted.
        PVOID watcher = AddVectoredExceptionHandler(1, &count_access_violation);
        const LONG violations = access_violations;
        ASSERT_TRUE(start(hosted->control));
        // Released alone is not enough: the wait goes on until DllCanUnloadNow says no object of
        // the DLL is alive.
        EXPECT_TRUE(pump_until([&] { return released && can_unload() == S_OK; })) << "the control went";
        RemoveVectoredExceptionHandler(watcher);
        EXPECT_EQ(access_violations, violations) << "the control or its pane ran on freed memory";
        expect_released(*sensor, before);
    }
}

// Runs last.
TEST(feature_control_unregistration, RegsvrUndoRemovesTheClassesAndLibraryButKeepsTheCategories) {
    // regsvr32 /u must exit with 0. The class, ProgID, page and library keys go, while both
    // category keys stay.
    ASSERT_EQ(run_regsvr32(L"/u"), 0u);
    EXPECT_FALSE(key_exists(clsid_key));
    EXPECT_FALSE(key_exists(progid));
    EXPECT_FALSE(key_exists(page_key));
    EXPECT_FALSE(key_exists(page_progid));
    EXPECT_FALSE(key_exists(library_key));
    EXPECT_TRUE(key_exists(initializing_key));
    EXPECT_TRUE(key_exists(scripting_key));
    CLSID clsid{};
    // With the ProgID key gone, the ProgID no longer resolves to a class id.
    EXPECT_NE(CLSIDFromProgID(progid, &clsid), S_OK);
    // Every control is gone, and the DLL stays: this thread ran its code and
    // keeps clean-ups of it for when the thread ends.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(GetModuleHandleW(dll_path.c_str()), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new control_environment);
    return RUN_ALL_TESTS();
}
