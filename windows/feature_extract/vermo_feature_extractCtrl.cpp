// The feature-extraction control: a page calls `start` (device id, data path),
// which starts the sensor and its identify workflow with the display pane as
// the workflow's callback; from then on every frame from which a palm feature
// was extracted fires `PalmIn` and `FeatureGot` (template string, digest), and
// every gap in the frame stream fires `PalmOut`. `pause`, `resume`, `stop`,
// `get_status`, `get_device_id`, `get_hardware_version` and `set_language`
// complete the dispatch interface.
//
// COM calls, window messages and events all run on the control's window
// thread; the workflow worker hands frames to the pane with a blocking window
// message. Events are fired without the control's lock, so a page handler may
// call `stop` or `start` from inside one, or release the control: the base
// and the pane hold a reference across every message that fires an event.
#include <windows.h>

#include <mutex>
#include <string>

#include "modules/workflow/workflow_environment.h"
#include "windows/activex_control.h"
#include "windows/cx_string.h"
#include "windows/feature_extract/palm_display_pane.h"
#include "windows/feature_extract/vermo_feature_extract_dispids.h"
#include "windows/pictures/picture_ids.h"
#include "windows/png_resource.h"

namespace {

constexpr GUID control_clsid = {0xA03B497B, 0x4889, 0x4BFD, {0x80, 0x8E, 0x0B, 0x07, 0x6B, 0xB0, 0x6E, 0xD5}};
constexpr GUID libid = {0xFF17D0D2, 0x657B, 0x4510, {0xA4, 0xDA, 0x2B, 0xF7, 0x5E, 0x54, 0x97, 0x5E}};
constexpr GUID dispatch_iid = {0xCB96FE85, 0xCCB6, 0x4A0C, {0x8F, 0x53, 0x7F, 0xE4, 0xEF, 0xA6, 0x5F, 0xFC}};
constexpr GUID events_iid = {0x7171FDBB, 0x69DB, 0x4064, {0xB2, 0xA1, 0x4E, 0x2A, 0xD3, 0x32, 0x3B, 0xBC}};
constexpr GUID page_clsid = {0x6FF64A94, 0x99FD, 0x4A32, {0x93, 0x6B, 0xB2, 0x19, 0xE9, 0x24, 0xF3, 0x7A}};

// Dispatch methods and events of the type library.
enum method : DISPID {
    start_method = VERMO_FEATURE_EXTRACT_DISPID_START,
    stop_method = VERMO_FEATURE_EXTRACT_DISPID_STOP,
    pause_method = VERMO_FEATURE_EXTRACT_DISPID_PAUSE,
    resume_method = VERMO_FEATURE_EXTRACT_DISPID_RESUME,
    get_status_method = VERMO_FEATURE_EXTRACT_DISPID_GET_STATUS,
    get_device_id_method = VERMO_FEATURE_EXTRACT_DISPID_GET_DEVICE_ID,
    get_hardware_version_method = VERMO_FEATURE_EXTRACT_DISPID_GET_HARDWARE_VERSION,
    set_language_method = VERMO_FEATURE_EXTRACT_DISPID_SET_LANGUAGE,
};
enum event : DISPID {
    feature_got_event = VERMO_FEATURE_EXTRACT_DISPID_FEATURE_GOT,
    palm_in_event = VERMO_FEATURE_EXTRACT_DISPID_PALM_IN,
    palm_out_event = VERMO_FEATURE_EXTRACT_DISPID_PALM_OUT,
};

// Pictures of the module's "PNG" resources.
constexpr int ring_picture = control_pictures::FEATURE_EXTRACT_RING_ID;
constexpr int second_ring_picture = control_pictures::FEATURE_EXTRACT_SECOND_RING_ID;
constexpr int standby_picture = control_pictures::FEATURE_EXTRACT_STANDBY_ID;

// The pane: a notifying child "STATIC" over the whole control.
constexpr const wchar_t* pane_text = L"virtual palm view";
constexpr DWORD pane_style = 0x50000100;  // child, visible, notify
constexpr int pane_id = 209;

constexpr DWORD stop_lock_poll_ms = 200;

enum status : unsigned char { no_workflow = 0, running = 1, suspended = 2 };

activex::control* create_control();

const activex::control_identity feature_extract_identity = {
    control_clsid,
    L"VERMO_FEATURE_EX.vermo_feature_exCtrl.1",
    1,        // type name string
    1,        // toolbox bitmap
    0x20191,  // activate when visible, set client site first, inside out, cannot link inside, recompose on resize
    libid,
    1,
    0,
    0x409,
    dispatch_iid,
    events_iid,
    page_clsid,
    L"VERMO_FEATURE_.vermo_feature_PropPage.1",
    2,    // page type name string
    201,  // page dialog
    200,  // page caption string
    &create_control,
};

class vermo_feature_extractCtrl final : public activex::control {
public:
    vermo_feature_extractCtrl() : control(feature_extract_identity) {
        ring_ = cx_share::load_png_resource(ring_picture, activex::module_handle());
        second_ring_ = cx_share::load_png_resource(second_ring_picture, activex::module_handle());
        standby_ = cx_share::load_png_resource(standby_picture, activex::module_handle());
        pane_.set_images(ring_, second_ring_, standby_);
        pane_.set_owner(static_cast<IDispatch*>(this));
    }

private:
    HRESULT invoke(DISPID id, const activex::dispatch_call& call) override {
        switch (id) {
        case start_method:
            return call.result_bool(start(call.text(0), call.text(1)));
        case stop_method:
            return call.result_bool(stop());
        case pause_method:
            return call.result_bool(pause());
        case resume_method:
            return call.result_bool(resume());
        case get_status_method:
            return call.result_byte(get_status());
        case get_device_id_method:
            return call.result_text(get_device_id());
        case get_hardware_version_method:
            return call.result_text(get_hardware_version());
        case set_language_method:
            language_ = call.int16(0);  // kept; nothing in the control reads it
            return call.no_result();
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    // The window's message map.
    LRESULT on_create() override {
        RECT client{};
        GetClientRect(window(), &client);
        if (!pane_.create(window(), pane_text, pane_style, client, pane_id)) {
            return -1;
        }
        ShowWindow(pane_.window(), SW_SHOW);
        return 0;
    }
    void on_size(int width, int height) override { pane_.move(RECT{0, 0, width, height}, true); }
    // A container's picture of the control (IViewObject::Draw): the pane's.
    void draw(HDC dc, const RECT& bounds) override {
        POINT origin{};
        SetViewportOrgEx(dc, bounds.left, bounds.top, &origin);
        SendMessageW(pane_.window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    }
    // A page that removes the control stops its run (and only its own).
    void on_destroy() override { stop(); }
    bool on_message(UINT message, WPARAM, LPARAM, LRESULT& result) override {
        switch (message) {
        case palm_display_pane::feature_ready_message:
            on_feature_ready();
            result = 0;
            return true;
        case palm_display_pane::palm_out_message:
            on_palm_out();
            result = 0;
            return true;
        default:
            return false;
        }
    }
    // A control that never had a window (created by a script, never in-place
    // activated) has no WM_DESTROY to stop its run: without this, the worker
    // would go on calling the pane after it was freed.
    void on_final_release() override { stop(); }

    // The control acts only on the run it started itself. The environments
    // are shared by every control of the process, one per sensor: a sensor
    // that another control runs is not this control's to start, pause or
    // stop, and the ids are stored only once a start has succeeded, so that a
    // refused start never points the control at another sensor.
    bool start(const std::wstring& device_id, const std::wstring& data_path) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // In the ANSI code page, as the C runtime and the narrow file calls
        // read it back: a data path that cannot be written there exactly would
        // name another folder, so such a start fails.
        std::string device;
        std::string path;
        if (!cx_string::wstring_to_ansi(device_id, device) || !cx_string::wstring_to_ansi(data_path, path)) {
            return false;
        }
        if (running_) {
            // A second start on the running sensor keeps the run; a start for
            // another sensor would orphan it, and is refused.
            const std::shared_ptr<palm_workflow::workflow_environment> ours =
                palm_workflow::find_workflow_environment(device_id_);
            return ours && ours == palm_workflow::find_workflow_environment(device) &&
                   ours->use_current_workflow([](palm_workflow::i_login_interface* workflow) { return !!workflow; });
        }
        if (palm_data_capture::find_instance(device)) {
            return false;  // another control's run holds the sensor
        }
        // The frames reach the pane, and the events the page, through the
        // control's window: without one (never activated, or its creation
        // failed) the start makes one, and when it cannot, the sensor is not
        // opened at all rather than run to no one.
        if (!ensure_window() || !pane_.window()) {
            return false;
        }
        // Everything that can fail for want of memory is made before the
        // sensor is opened: once the run has started, only what cannot fail
        // follows, so a failed start never leaves a run behind.
        std::string run_device = device;
        std::string run_path = path;
        const std::shared_ptr<palm_workflow::workflow_environment> environment =
            palm_workflow::get_workflow_environment(device, path);
        if (!environment || !environment->start_up()) {
            return false;
        }
        pane_.show_frames(true);
        bool created = false;
        try {
            created = environment->create_identify_workflow(0, static_cast<palm_workflow::i_workflow_callback*>(&pane_));
        } catch (...) {  // no worker could be made (system_error, bad_alloc)
        }
        if (!created) {
            // As after a stop: the sensor the start-up opened is let go, also
            // for a control without a window, whose final release only stops
            // a run that started.
            end_run(device);
            return false;
        }
        device_id_.swap(run_device);
        data_path_.swap(run_path);
        running_ = true;
        return true;
    }

    bool stop() {
        std::unique_lock<std::recursive_mutex> guard(lock_, std::defer_lock);
        while (!guard.try_lock()) {
            Sleep(stop_lock_poll_ms);
        }
        if (!running_) {
            return true;  // nothing of this control's runs; another's is left alone
        }
        end_run(device_id_);
        running_ = false;
        return true;
    }

    // Destroys the environment of `device`, whose workflow reports to the pane.
    void end_run(const std::string& device) {
        // Called from a page's handler of a frame's event, this runs inside the
        // worker's frame message: let the worker go before joining it.
        if (InSendMessage()) {
            ReplyMessage(0);
        }
        pane_.show_frames(false);
        // The worker being stopped may be blocked in its frame message to the
        // pane, which would hold the join for that message's five seconds.
        activex::run_answering_sent_messages([&device] { palm_workflow::destroy_workflow_environment(device); });
    }

    // `use` of the workflow of this control's own run, or of null. Another
    // control or library may destroy the sensor's environment meanwhile, but
    // not while `use` runs.
    template <typename Use>
    auto with_current_workflow(Use&& use) {
        return running_ ? palm_workflow::use_current_workflow(device_id_, use) : use(nullptr);
    }

    // The gate is held without waiting for a frame hand-over in progress: that
    // hand-over is a message to this very thread. The pane ignores it.
    bool pause() {
        return with_current_workflow([this](palm_workflow::i_login_interface* workflow) {
            if (!workflow) {
                return false;
            }
            pane_.show_frames(false);
            workflow->suspend_deferred();
            return true;
        });
    }

    bool resume() {
        return with_current_workflow([this](palm_workflow::i_login_interface* workflow) {
            if (!workflow) {
                return false;
            }
            pane_.show_frames(true);
            workflow->resume();
            return true;
        });
    }

    unsigned char get_status() {
        return with_current_workflow([](palm_workflow::i_login_interface* workflow) -> unsigned char {
            if (!workflow) {
                return no_workflow;
            }
            return workflow->is_suspended() ? suspended : running;
        });
    }

    // The stored id is in the ANSI code page (start wrote it so): widened
    // back from there, not through the C locale, which stops at the first
    // character outside ASCII.
    std::wstring get_device_id() {
        if (!device_id_.empty()) {
            return cx_string::ansi_to_wstring(device_id_);
        }
        palm_data_capture::camera_esam_id id;
        if (const std::shared_ptr<palm_workflow::workflow_environment> environment =
                palm_workflow::find_workflow_environment(device_id_)) {
            environment->get_esam_id(id);
        }
        return cx_string::ansi_to_wstring(esam_id_to_string(id));
    }

    std::wstring get_hardware_version() {
        if (!with_current_workflow([](palm_workflow::i_login_interface* workflow) { return !!workflow; })) {
            return std::wstring();
        }
        unsigned version = 0;
        const std::shared_ptr<palm_data_capture::i_data_capture> capture =
            palm_data_capture::find_instance(device_id_);
        if (!capture || !capture->get_version(version)) {
            version = 0;
        }
        return cx_string::ansi_to_wstring(cx_string::format_version(version));
    }

    // WM_USER+300, sent by the pane after a successful extraction.
    void on_feature_ready() {
        fire_event(palm_in_event);
        const std::wstring text = pane_.template_string();
        const std::wstring digest = pane_.template_digest();
        if (!text.empty() && !digest.empty()) {
            fire_event(feature_got_event, {text, digest});
        }
    }

    // WM_USER+301, posted by the pane for a missing frame.
    void on_palm_out() { fire_event(palm_out_event); }

    palm_display_pane pane_;
    short language_ = 0;
    palm_display_pane::picture ring_;
    palm_display_pane::picture second_ring_;
    palm_display_pane::picture standby_;
    std::string device_id_;
    std::string data_path_;
    // Serialises start and stop; recursive, so that a stop reached again on
    // this same thread (from a handler inside a start) cannot wait for itself.
    std::recursive_mutex lock_;
    bool running_ = false;  // a start succeeded and no stop came since
};

activex::control* create_control() { return new vermo_feature_extractCtrl(); }

}  // namespace

const activex::control_identity& activex::this_control() { return feature_extract_identity; }
