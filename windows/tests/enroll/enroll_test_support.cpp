// Support of the enrollment control's tests under wine (see enroll_test_support.h).
#include "windows/tests/enroll/enroll_test_support.h"

#include <cstdlib>

#include "windows/tests/support/host_sensor.h"

namespace enroll_test {

// Fixed identifiers of the control's type library, dispatch interface, event interface, class and
// property page. events_iid is the interface every sink connects to, and control_clsid is what a
// host without a container creates through CoCreateInstance.
const GUID libid = {0xD2E87ED5, 0x0354, 0x47D4, {0xBE, 0x6F, 0x2E, 0xE2, 0xF8, 0x8A, 0xBE, 0x30}};
const GUID dispatch_iid = {0x3A038E5C, 0x7308, 0x4CD6, {0xB8, 0x8A, 0x81, 0xE5, 0x8A, 0x42, 0x59, 0xEB}};
const GUID events_iid = {0xAFFACC64, 0x58BB, 0x4696, {0xA0, 0xC3, 0x15, 0x86, 0xDC, 0xA5, 0x34, 0xCB}};
const GUID control_clsid = {0x45B8B2B1, 0x0541, 0x48C9, {0xAD, 0xDB, 0x3E, 0xD8, 0x55, 0xC3, 0x1A, 0xFA}};
const GUID page_clsid = {0xCF37C1E1, 0x2065, 0x4BD8, {0xAE, 0x08, 0x5A, 0xD7, 0x71, 0x04, 0xF8, 0x4C}};
// The ProgID that hosted_control hands to the ATL host to create the control in its window.
const wchar_t* const progid = L"VERMO_ENROLL_OCX.vermo_enroll_ocxCtrl.1";
const wchar_t* const page_progid = L"VERMO_ENROLL_O.vermo_enroll_oPropPage.1";
// Identifier of the one node the simulated sensor is built with in sensor().
const char* const chip_id = "0A1B2C3D4E5F6071";

namespace {

// The queue hook records posted messages from WM_USER+101 to WM_USER+105 and WM_USER+201. For
// WM_USER+101 the pane's new state travels in lparam, which sensor_user::step reads.
constexpr UINT first_watched = WM_USER + 101;
constexpr UINT last_watched = WM_USER + 105;
constexpr UINT done_message = WM_USER + 201;
// Same value as last_watched, but this message is sent rather than posted, so only the
// WH_CALLWNDPROC hook ever records it.
constexpr UINT frame_handover = WM_USER + 105;

// A function-local static, so it exists before the first hook call and lasts across all tests. It
// is never cleared, so each reader keeps its own start index, like seen_ in sensor_user or
// seen_before in a test.
std::vector<seen_message>& messages() {
    static std::vector<seen_message> list;
    return list;
}

std::function<void(const seen_message&)>& before_dispatch() {
    static std::function<void(const seen_message&)> hook;
    return hook;
}

// Runs when the thread's message loop takes a message from the queue. Only PM_REMOVE counts, so a
// message that is peeked at and left in place is not recorded twice. The message is recorded
// before the callback runs and before the window procedure gets it, which lets a test act just
// ahead of its handling.
LRESULT CALLBACK get_message_hook(int code, WPARAM removal, LPARAM lparam) {
    if (code >= 0 && removal == PM_REMOVE) {
        const MSG& m = *reinterpret_cast<const MSG*>(lparam);
        if ((m.message >= first_watched && m.message <= last_watched) || m.message == done_message) {
            const seen_message seen{m.hwnd, m.message, m.wParam, m.lParam};
            messages().push_back(seen);
            if (before_dispatch()) {
                before_dispatch()(seen);
            }
        }
    }
    // Passing the call on keeps any other hooks on this thread working.
    return CallNextHookEx(nullptr, code, removal, lparam);
}

// The frame hand-over is sent, not posted: it never passes the queue hook.
LRESULT CALLBACK sent_message_hook(int code, WPARAM sent_by_this_thread, LPARAM lparam) {
    // A negative code must be passed on untouched. Sent messages are only recorded here;
    // before_dispatch is never called for them.
    if (code >= 0) {
        const CWPSTRUCT& m = *reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (m.message == frame_handover) {
            messages().push_back(seen_message{m.hwnd, m.message, m.wParam, m.lParam});
        }
    }
    return CallNextHookEx(nullptr, code, sent_by_this_thread, lparam);
}

// The statics install each hook once per process, on the thread that first builds a
// hosted_control. Messages for windows of other threads are never seen.
void install_message_hook() {
    static HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &get_message_hook, nullptr, GetCurrentThreadId());
    static HHOOK sent_hook = SetWindowsHookExW(WH_CALLWNDPROC, &sent_message_hook, nullptr, GetCurrentThreadId());
    (void)hook;
    (void)sent_hook;
}

// Channels of a 32-bit DIB word, blue in the low byte. For example, 0x00FF8000 gives red 255,
// green 128 and blue 0.
int red(std::uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }
int green(std::uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

}  // namespace

// Built on the first call. It must be installed and selected as the host sensor before the
// control's capture first looks for one, which is why the environment's SetUp calls it early. A
// 5000 µs period gives 200 frames a second.
palm_sim::simulated_sensor& sensor() {
    static std::shared_ptr<palm_sim::simulated_sensor> shared = [] {
        palm_sim::simulated_sensor::settings settings;
        settings.frame_period = std::chrono::microseconds(5000);
        settings.render_variants = 2;
        auto made = std::make_shared<palm_sim::simulated_sensor>(settings);
        made->add_node(palm_sim::make_sensor_node(chip_id));
        palm_test::install_host_sensor(made);
        palm_test::select_host_sensor();
        return made;
    }();
    return *shared;
}

// A per-process folder under the temp path, ending in a backslash because callers pass it as a
// directory. A failing CreateDirectoryW, as when the folder already exists, is ignored.
const std::wstring& data_path() {
    static const std::wstring path = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const std::wstring folder = std::wstring(temp) + L"vermo_enroll_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder + L"\\";
    }();
    return path;
}

const std::wstring& dll_path() {
    // The control module is expected in the same folder as the test program.
    static const std::wstring path = palm_test::folder_of_this_program() + L"vermo_enroll_ocx.ocx";
    return path;
}

HMODULE control_dll() {
    // Loaded once and never freed. It is null if loading fails, which the environment's SetUp
    // asserts against.
    static HMODULE module = LoadLibraryW(dll_path().c_str());
    return module;
}

// A scene with the palm present and the given identity; every other field keeps its default.
palm_sim::palm_scene palm_of(std::uint32_t identity) {
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = identity;
    return scene;
}

const std::vector<seen_message>& seen_messages() { return messages(); }

// Pass nullptr to remove the hook. Each test clears it after pumping, before the locals it
// captures go away.
void set_before_dispatch(std::function<void(const seen_message&)> hook) { before_dispatch() = std::move(hook); }

// ---------------------------------------------------------------------------

palm_test::call_result enroll_calls::call(DISPID id, std::vector<VARIANT> arguments) {
    palm_test::call_result result =
        palm_test::invoke(dispatch_, id, std::move(arguments), palm_test::after_call::clear_arguments);
    // After a failed call the value is cleared, so bool_of, byte_of and text_of read it as empty.
    if (FAILED(result.hr)) {
        VariantClear(&result.value);  // a failed call answers nothing
    }
    return result;
}

// DISPID 1 is the start method, taking a device id and a data path.
bool enroll_calls::start(const wchar_t* device_id, const wchar_t* path) {
    return palm_test::bool_of(call(1, {palm_test::text_argument(device_id), palm_test::text_argument(path)})) ==
           VARIANT_TRUE;
}

bool enroll_calls::start_exact(const std::wstring& device_id, const std::wstring& path) {
    return palm_test::bool_of(call(1, {palm_test::text_argument(device_id), palm_test::text_argument(path)})) ==
           VARIANT_TRUE;
}

// Both out-arguments are BSTRs passed by reference for the control to fill. Their text is copied,
// then freed, and a null reads as empty. Either pointer may be null when only the returned flag is
// wanted.
bool enroll_calls::get_feature(std::wstring* feature, std::wstring* md5) {
    BSTR text = nullptr;
    BSTR digest = nullptr;
    VARIANT a;
    VARIANT b;
    VariantInit(&a);
    VariantInit(&b);
    V_VT(&a) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&a) = &text;
    V_VT(&b) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&b) = &digest;
    const palm_test::call_result r = call(2, {a, b});
    if (feature) {
        *feature = text ? std::wstring(text) : L"";
    }
    if (md5) {
        *md5 = digest ? std::wstring(digest) : L"";
    }
    SysFreeString(text);
    SysFreeString(digest);
    return palm_test::bool_of(r) == VARIANT_TRUE;
}

// DISPIDs 3 to 5 are stop, the status (read as a byte) and the device id.
bool enroll_calls::stop() { return palm_test::bool_of(call(3, {})) == VARIANT_TRUE; }
int enroll_calls::get_status() { return palm_test::byte_of(call(4, {})); }
std::wstring enroll_calls::get_device_id() { return palm_test::text_of(call(5, {})); }

// Unlike text_of, a null BSTR reads as "".
std::wstring enroll_calls::get_hardware_version() {
    palm_test::call_result r = call(6, {});
    const VARIANT& v = r.value;
    const std::wstring text = V_VT(&v) == VT_BSTR ? (V_BSTR(&v) ? V_BSTR(&v) : L"") : L"<none>";
    VariantClear(&r.value);
    return text;
}

// The setters discard the call result; tests check their effect through later behaviour only.
void enroll_calls::set_language(short lan_id) { call(7, {palm_test::short_argument(lan_id)}); }
void enroll_calls::set_enroll_type(short type) { call(8, {palm_test::short_argument(type)}); }
void enroll_calls::save_image(const wchar_t* base_dir, const wchar_t* user_name) {
    call(9, {palm_test::text_argument(base_dir), palm_test::text_argument(user_name)});
}
void enroll_calls::set_one_stage_enroll() { call(10, {}); }

// ---------------------------------------------------------------------------

hosted_control::hosted_control() {
    // Installed before the control exists, so its first state messages are recorded.
    install_message_hook();
    sensor();
    // Without the ATL host functions, construction stops here and leaves every handle null.
    if (!palm_test::atl().create || !palm_test::atl().get) {
        return;
    }
    // A visible 640×480 popup of the ATL host window class, which creates and holds the control.
    host_ = CreateWindowExW(0, L"AtlAxWin100", nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (!host_ || FAILED(palm_test::host_control(host_, progid, &container_, &dispatch_)) || !dispatch_) {
        return;
    }
    calls_ = std::make_unique<enroll_calls>(dispatch_);
    cookie_ = palm_test::connect(dispatch_, &sink_, events_iid);
    // The control's window is the host's first Static child. The pane and the standby view are its
    // dialog items 201 and 213.
    window_ = FindWindowExW(host_, nullptr, L"Static", nullptr);
    pane_ = window_ ? GetDlgItem(window_, 201) : nullptr;
    standby_ = window_ ? GetDlgItem(window_, 213) : nullptr;
}

hosted_control::~hosted_control() {
    // The handler is cleared first so that no event during teardown calls into a test's dead
    // locals. The sink is disconnected before the last reference is dropped, and the host window
    // is destroyed before the container is released.
    sink_.handler = nullptr;
    if (dispatch_ && cookie_) {
        palm_test::disconnect(dispatch_, events_iid, cookie_);
    }
    calls_.reset();
    if (dispatch_) {
        dispatch_->Release();
    }
    destroy_window();
    if (container_) {
        container_->Release();
    }
}

void hosted_control::destroy_window() {
    if (host_) {
        DestroyWindow(host_);
        host_ = nullptr;
    }
}

// ---------------------------------------------------------------------------

window_pixels::window_pixels(HWND window) {
    RECT client{};
    if (!window || !GetClientRect(window, &client)) {
        return;
    }
    // Forces any pending paint, so the capture shows what the latest state drew.
    UpdateWindow(window);
    width_ = client.right;
    height_ = client.bottom;
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    // A negative height makes the DIB top-down, so row y starts at y*width.
    info.bmiHeader.biHeight = -height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
        // Makes sure the blit has finished before the DIB bits are read.
        GdiFlush();
        const auto* words = static_cast<const std::uint32_t*>(bits);
        pixels_.assign(words, words + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (std::uint32_t& p : pixels_) {
            // Clears the unused top byte so that only RGB is kept.
            p &= 0xFFFFFF;
        }
        SelectObject(memory, old);
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, screen);
}

COLORREF window_pixels::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty()) {
        return CLR_INVALID;
    }
    const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    return RGB(red(p), green(p), blue(p));
}

// Counts pixels whose three channels are all above 200 in rows [top, bottom), clipped to the
// height. The tests treat more than 50 such pixels as a line of text.
int window_pixels::white_in_rows(int top, int bottom) const {
    int count = 0;
    for (int y = top; y < bottom && y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const COLORREF c = at(x, y);
            count += GetRValue(c) > 200 && GetGValue(c) > 200 && GetBValue(c) > 200 ? 1 : 0;
        }
    }
    return count;
}

namespace {
// Matches the dial's orange; for example RGB(255, 140, 0) passes.
bool orange(COLORREF c) { return GetRValue(c) > 220 && GetGValue(c) > 110 && GetGValue(c) < 170 && GetBValue(c) < 40; }
}  // namespace

screen_look look_of(const window_pixels& pixels) {
    const COLORREF corner = pixels.at(20, 20);     // background or camera image
    const COLORREF icon = pixels.at(320, 96);      // centre of the icon box
    const bool dial_shown = orange(pixels.at(283, 126));  // in the last tenth of every dial
    const auto r = [](COLORREF c) { return static_cast<int>(GetRValue(c)); };
    const auto g = [](COLORREF c) { return static_cast<int>(GetGValue(c)); };
    const auto b = [](COLORREF c) { return static_cast<int>(GetBValue(c)); };
    // A dark blue corner means the prompt background. A corner whose channels differ by less than
    // 8 means the grey camera image. A prompt needs no dial, and the icon colour tells the lens
    // from the hand. Example: corner (20, 60, 160) with icon (10, 20, 60) is a camera prompt.
    const bool background = b(corner) > 120 && r(corner) < 40 && g(corner) < 110;
    const bool grey = std::abs(r(corner) - g(corner)) < 8 && std::abs(g(corner) - b(corner)) < 8;
    if (background && !dial_shown && b(icon) < 90 && r(icon) < 40 && g(icon) < 50) {
        return screen_look::camera_prompt;  // the lens
    }
    if (background && !dial_shown && g(icon) > 200 && r(icon) > 110 && r(icon) < 190 && b(icon) < 190) {
        return screen_look::hand_prompt;
    }
    if (grey && dial_shown) {
        return screen_look::camera_image_with_dial;
    }
    return screen_look::other;
}

// Checks that the dial's left edge lies between x 147 and 152 on row 240: orange at 152 and 160,
// none at 147 and 140.
bool dial_left_edge_at_150(const window_pixels& pixels) {
    return orange(pixels.at(152, 240)) && orange(pixels.at(160, 240)) && !orange(pixels.at(147, 240)) &&
           !orange(pixels.at(140, 240));
}

const char* name_of(screen_look look) {
    switch (look) {
    case screen_look::camera_prompt:
        return "camera prompt";
    case screen_look::hand_prompt:
        return "hand prompt";
    case screen_look::camera_image_with_dial:
        return "camera image with dial";
    default:
        return "other";
    }
}

// ---------------------------------------------------------------------------

bool sensor_user::run_to_event(DWORD timeout_ms) {
    // Pumps messages, taking one step per turn, until the first event reaches the sink or the time
    // runs out.
    return pump_until([&] { return !control_.sink().events.empty(); }, timeout_ms, [&] { step(); });
}

void sensor_user::step() {
    const std::vector<seen_message>& list = seen_messages();
    // Reads only the messages recorded since the last step, and only those for the pane.
    for (; seen_ < list.size(); ++seen_) {
        const seen_message& m = list[seen_];
        if (m.window != control_.pane()) {
            continue;
        }
        if (m.message == WM_USER + 101) {
            states.push_back(static_cast<int>(m.lparam));
            pending_ = static_cast<int>(m.lparam);
            // A new state restarts the frame count. A frame hand-over with a zero wparam is not
            // counted.
            frames_in_state_ = 0;
        } else if (m.message == frame_handover && m.wparam != 0) {
            // Counted where the pane receives the frame: the worker drops a
            // frame while the pane is still drawing the last, so its progress
            // messages can run ahead of what the pane has been given.
            ++frames_in_state_;
        }
    }
    // A negative pending_ means no state is waiting to be captured.
    if (pending_ < 0) {
        return;
    }
    const int state = pending_;
    const bool collecting = state == 1 || state == 4 || state == 7;
    // A collecting state (1, 4 or 7) waits for two frames to reach the pane, so the camera image
    // and dial are drawn. Other states are captured at once.
    if (collecting && frames_in_state_ < 2) {
        return;  // looked at once its first frames are drawn
    }
    pending_ = -1;
    const window_pixels pixels(control_.pane());
    looks.emplace(state, look_of(pixels));
    // Rows 255–300, 305–338 and 360–400 hold the first, second and third lines of prompt text.
    first_line_white.emplace(state, pixels.white_in_rows(255, 300));
    second_line_white.emplace(state, pixels.white_in_rows(305, 338));
    third_line_white.emplace(state, pixels.white_in_rows(360, 400));
    dial_edge.emplace(state, dial_left_edge_at_150(pixels));
    // at_look runs after the capture and before the prompts are followed, so it can change the
    // palm itself, as when it removes the palm at state 4.
    if (at_look) {
        at_look(state);
    }
    if (!follow_prompts) {
        return;
    }
    // Placing the palm at states 0, 3 and 6 and removing it at 2 and 5 matches the three-stage
    // prompts. Any other state leaves the sensor unchanged.
    if (state == 0 || state == 3 || state == 6) {
        sensor().place_palm(palm_);
    } else if (state == 2 || state == 5) {
        sensor().remove_palm();
    }
}

// ---------------------------------------------------------------------------

int cells_of_template(const std::wstring& text) {
    const std::vector<BYTE> bytes = palm_test::base64_decoded(text);
    // The decoded template starts with a little-endian cell count, followed by 768 bytes for each
    // cell. A result of -1 means the data is too short, and -2 means the length does not match the
    // count. For 25 cells that is 4 + 19200 = 19204 bytes, or 25608 base64 characters ending in
    // "==".
    if (bytes.size() < 4) {
        return -1;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return bytes.size() == 4 + 768 * count ? static_cast<int>(count) : -2;
}

std::wstring md5_of(const std::wstring& ascii_text) {
    // Each wide character is narrowed to one byte, which keeps the text intact only while it is
    // ASCII, as base64 is.
    return palm_test::md5_hex(std::string(ascii_text.begin(), ascii_text.end()));
}

}  // namespace enroll_test
