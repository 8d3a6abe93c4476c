// What the enrollment control's tests under wine share: the control hosted in
// Wine's ATL container with an event sink, its dispatch methods, the messages
// its panes receive (seen through a message hook on the test's thread), the
// pixels a pane shows, and a "user" at the simulated sensor who puts the palm
// on and takes it off as the prompts on the pane ask.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulation/simulated_sensor.h"
#include "windows/tests/support/com_test_support.h"

namespace enroll_test {

extern const GUID libid;
extern const GUID dispatch_iid;
extern const GUID events_iid;
extern const GUID control_clsid;
extern const GUID page_clsid;
extern const wchar_t* const progid;
extern const wchar_t* const page_progid;
extern const char* const chip_id;  // the simulated sensor's

// The process's one simulated sensor, served to the control's DLL through the
// host program's transport, and the data path the runs use.
palm_sim::simulated_sensor& sensor();
const std::wstring& data_path();
const std::wstring& dll_path();
HMODULE control_dll();

// The palm of `identity` held still on the sensor.
palm_sim::palm_scene palm_of(std::uint32_t identity);

// Window messages the panes and the control window received, in order: the
// posted ones as they leave the queue, the frame hand-overs as they are sent.
struct seen_message {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
const std::vector<seen_message>& seen_messages();
// Called for each posted one before it is dispatched.
void set_before_dispatch(std::function<void(const seen_message&)> hook);

// The sink records an argument that is not a BSTR, or a null one, as "".
using palm_test::event_sink;
using palm_test::fired_event;

// The control's dispatch methods, called as a page calls them.
class enroll_calls {
public:
    explicit enroll_calls(IDispatch* dispatch) : dispatch_(dispatch) {}
    // A null pointer passes a null BSTR.
    bool start(const wchar_t* device_id, const wchar_t* path);
    // BSTRs of the whole strings, embedded NULs included.
    bool start_exact(const std::wstring& device_id, const std::wstring& path);
    bool get_feature(std::wstring* feature = nullptr, std::wstring* md5 = nullptr);
    bool stop();
    int get_status();
    std::wstring get_device_id();
    std::wstring get_hardware_version();
    void set_language(short lan_id);
    void set_enroll_type(short type);
    void save_image(const wchar_t* base_dir, const wchar_t* user_name);
    void set_one_stage_enroll();

private:
    palm_test::call_result call(DISPID id, std::vector<VARIANT> arguments);
    IDispatch* dispatch_;
};

// The control in a 640 x 480 ATL host window, its sink connected.
class hosted_control {
public:
    hosted_control();
    ~hosted_control();
    hosted_control(const hosted_control&) = delete;
    hosted_control& operator=(const hosted_control&) = delete;

    bool ready() const { return dispatch_ && window_ && pane_ && standby_; }
    enroll_calls& calls() { return *calls_; }
    event_sink& sink() { return sink_; }
    HWND host() const { return host_; }
    HWND window() const { return window_; }
    HWND pane() const { return pane_; }
    HWND standby() const { return standby_; }
    // Destroys the host window and with it the control's window.
    void destroy_window();

private:
    HWND host_ = nullptr;
    IUnknown* container_ = nullptr;
    IDispatch* dispatch_ = nullptr;
    std::unique_ptr<enroll_calls> calls_;
    event_sink sink_{events_iid, L""};
    DWORD cookie_ = 0;
    HWND window_ = nullptr;
    HWND pane_ = nullptr;
    HWND standby_ = nullptr;
};

using palm_test::pump_until;

// The pixels of a window as it is painted now (its pending paint first).
class window_pixels {
public:
    explicit window_pixels(HWND window);
    COLORREF at(int x, int y) const;
    // Pixels brighter than 200 in all three channels in rows [top, bottom).
    int white_in_rows(int top, int bottom) const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, top row first
};

// What a screen of the progress pane shows, read from its pixels.
enum class screen_look { camera_prompt, hand_prompt, camera_image_with_dial, other };
screen_look look_of(const window_pixels& pixels);
// The dial's disc (radius 170 about the centre of the 354 x 354 dial drawn at
// (143, 63)) ends at x = 150 on the centre row, for every dial that keeps its
// left quarter (0 to 7).
bool dial_left_edge_at_150(const window_pixels& pixels);
const char* name_of(screen_look look);

// Follows an enrollment on the pane like a user at the sensor: the palm goes
// on at the prompts that ask for it (0, 3, 6) and comes off at the hand prompts
// (2, 5); every screen is looked at once, when first shown (a collecting
// screen after its first frames).
class sensor_user {
public:
    // Follows what the pane receives from now on.
    sensor_user(hosted_control& control, palm_sim::palm_scene palm)
        : control_(control), palm_(palm), seen_(seen_messages().size()) {}

    // Runs until the control fires an event or the deadline passes.
    bool run_to_event(DWORD timeout_ms);
    // The pane's sequence numbers in the order they came, with their looks.
    std::vector<int> states;
    std::map<int, screen_look> looks;
    std::map<int, int> first_line_white;  // white pixels in the first text line's rows
    std::map<int, int> second_line_white;  // ... in the rows of a second line
    std::map<int, int> third_line_white;   // ... in the rows of a third line
    std::map<int, bool> dial_edge;        // dial_left_edge_at_150
    // Called at each look with the sequence number; may change what happens next.
    std::function<void(int state)> at_look;
    // Off: the palm stays where it is, whatever the prompts say.
    bool follow_prompts = true;

    // Takes in the messages seen since the last step and looks and acts;
    // run_to_event calls it after each message.
    void step();

private:
    hosted_control& control_;
    palm_sim::palm_scene palm_;
    std::size_t seen_;
    int pending_ = -1;
    int frames_in_state_ = 0;
};

// Template string checks with the system's own Base64 and MD5 (crypt32 and
// the CryptoAPI), independent of the code that made them.
int cells_of_template(const std::wstring& text);
std::wstring md5_of(const std::wstring& ascii_text);

}  // namespace enroll_test
