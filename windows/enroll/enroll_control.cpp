// The enrollment control: its identity, dispatch methods, window messages and
// the end of a run (see enroll_control.h for the road of a run).
#include "windows/enroll/enroll_control.h"

#include "windows/enroll/feature_strings.h"
#include "windows/enroll/vermo_enroll_ocx_dispids.h"
#include "modules/workflow/workflow_environment.h"
#include "modules/workflow/workflow_notify.h"
#include "windows/boundary.h"
#include "windows/cx_string.h"

#include <olectl.h>

#include <utility>

namespace enroll_ocx {

namespace {

constexpr GUID libid = {0xD2E87ED5, 0x0354, 0x47D4, {0xBE, 0x6F, 0x2E, 0xE2, 0xF8, 0x8A, 0xBE, 0x30}};
constexpr GUID dispatch_iid = {0x3A038E5C, 0x7308, 0x4CD6, {0xB8, 0x8A, 0x81, 0xE5, 0x8A, 0x42, 0x59, 0xEB}};
constexpr GUID events_iid = {0xAFFACC64, 0x58BB, 0x4696, {0xA0, 0xC3, 0x15, 0x86, 0xDC, 0xA5, 0x34, 0xCB}};
constexpr GUID control_clsid = {0x45B8B2B1, 0x0541, 0x48C9, {0xAD, 0xDB, 0x3E, 0xD8, 0x55, 0xC3, 0x1A, 0xFA}};
constexpr GUID page_clsid = {0xCF37C1E1, 0x2065, 0x4BD8, {0xAE, 0x08, 0x5A, 0xD7, 0x71, 0x04, 0xF8, 0x4C}};

// OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
// OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST
constexpr DWORD misc_status = 0x20191;
constexpr DWORD pane_style = WS_CHILD | WS_VISIBLE | SS_NOTIFY;  // 0x50000100
constexpr UINT reflected_command = OCM_COMMAND;  // WM_COMMAND reflected back by a container
constexpr int finished_code = palm_workflow::NOTIFY_FINISHED;
constexpr int failed_code = palm_workflow::NOTIFY_FAILED;

// Event DISPIDs.
constexpr DISPID enroll_finish_event = VERMO_ENROLL_DISPID_ENROLL_FINISH;
constexpr DISPID enroll_fail_event = VERMO_ENROLL_DISPID_ENROLL_FAIL;

activex::control* create_control() { return new vermo_enroll_ocxCtrl(); }

const activex::control_identity enroll_identity = {
    control_clsid,
    L"VERMO_ENROLL_OCX.vermo_enroll_ocxCtrl.1",
    1,  // type name string
    1,  // toolbox bitmap
    misc_status,
    libid,
    1,
    0,
    0x409,
    dispatch_iid,
    events_iid,
    page_clsid,
    L"VERMO_ENROLL_O.vermo_enroll_oPropPage.1",
    2,    // page type name string
    200,  // page dialog
    200,  // page caption string
    &create_control,
};

}  // namespace

const activex::control_identity& identity() { return enroll_identity; }

// The base has started GDI+ before the panes and the standby picture are made.
vermo_enroll_ocxCtrl::vermo_enroll_ocxCtrl()
    : control(enroll_identity), standby_view(cx_share::load_png_resource(standby_picture_id, activex::module_handle())) {
    enroll_pane.set_owner(static_cast<IDispatch*>(this));
}

vermo_enroll_ocxCtrl::~vermo_enroll_ocxCtrl() {
    // The window or the final release has stopped the run; nothing of it may
    // outlive the pane it reports to.
    delete_process();
}

// ---------------------------------------------------------------------------
// Dispatch

HRESULT vermo_enroll_ocxCtrl::invoke(DISPID id, const activex::dispatch_call& call) {
    switch (id) {
    case VERMO_ENROLL_DISPID_START:
        return call.result_bool(start(call.text(0), call.text(1)));
    case VERMO_ENROLL_DISPID_GET_FEATURE: {
        std::wstring text, digest;
        if (!get_feature(text, digest)) {
            return call.result_bool(false);
        }
        call.set_text_out(0, text);
        call.set_text_out(1, digest);
        return call.result_bool(true);
    }
    case VERMO_ENROLL_DISPID_STOP:
        return call.result_bool(stop());
    case VERMO_ENROLL_DISPID_GET_STATUS:
        return call.result_byte(get_status());
    case VERMO_ENROLL_DISPID_GET_DEVICE_ID:
        return call.result_text(get_device_id());
    case VERMO_ENROLL_DISPID_GET_HARDWARE_VERSION:
        return call.result_text(get_hardware_version());
    case VERMO_ENROLL_DISPID_SET_LANGUAGE:
        set_language(call.int16(0));
        return call.no_result();
    case VERMO_ENROLL_DISPID_SET_ENROLL_TYPE:
        set_enroll_type(call.int16(0));
        return call.no_result();
    case VERMO_ENROLL_DISPID_SAVE_IMAGE:
        save_image(call.text(0), call.text(1));
        return call.no_result();
    case VERMO_ENROLL_DISPID_SET_ONE_STAGE_ENROLL:
        set_one_stage_enroll();
        return call.no_result();
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

bool vermo_enroll_ocxCtrl::start(const std::wstring& device, const std::wstring& path) {
    std::lock_guard<std::mutex> guard(control_mutex);
    // In the ANSI code page, as the C runtime and the narrow file calls read
    // it back: an argument without an exact form there (or with a NUL in it)
    // would name another sensor or folder, so such a start is refused and
    // changes nothing.
    std::string narrow_device;
    std::string narrow_path;
    if (!cx_string::wstring_to_ansi(device, narrow_device) || !cx_string::wstring_to_ansi(path, narrow_path)) {
        return false;
    }
    if (running) {
        // A new start ends the running enrollment without an event.
        running = false;
        delete_process();
        palm_workflow::destroy_workflow_environment(device_id);
    }
    delete_process();
    try {
        return start_run(narrow_device, narrow_path);
    } catch (...) {
        // Nothing of the run was left open (start_run undoes its own steps);
        // the panes go back to standby as after a stop.
        show_idle();
        throw;
    }
}

bool vermo_enroll_ocxCtrl::start_run(const std::string& narrow_device, const std::string& narrow_path) {
    // Everything that can fail for want of memory before the sensor opens is
    // made first: the ids the run will store, the environment.
    std::string run_device = narrow_device;
    std::string run_path = narrow_path;
    // The progress pane is where the run's prompts and its end arrive: a
    // control without a window (never activated, or its creation failed)
    // makes one now, and one that cannot opens no sensor.
    if (!ensure_window() || !enroll_pane.window()) {
        show_idle();
        return false;
    }
    // A sensor that another control of the process runs is not this one's to
    // start (its stop would end the other's run); a start that fails leaves
    // the control as a stop does, with the standby pane shown.
    const std::shared_ptr<palm_workflow::workflow_environment> environment =
        palm_data_capture::find_instance(narrow_device)
            ? nullptr
            : palm_workflow::get_workflow_environment(narrow_device, narrow_path);
    if (!environment || !environment->start_up()) {
        show_idle();
        return false;
    }
    // Messages of the runs before this one are recognised as stale from here on.
    enroll_pane.set_run(++run);
    // The sensor is open: a process that cannot be made or whose worker
    // cannot be started closes it again, as a stop does.
    bool launched = false;
    try {
        enroll_pane.set_one_stage(one_stage);
        process = new palm_workflow::process_enroll(
            narrow_device, static_cast<palm_workflow::enroll_feature_count>(enroll_type), one_stage);
        launched = process->init(&enroll_pane) && process->launch(false);
    } catch (...) {
    }
    if (!launched) {
        delete_process();
        palm_workflow::destroy_workflow_environment(narrow_device);
        show_idle();
        return false;
    }
    // The ids of the run, stored once it runs.
    device_id.swap(run_device);
    data_path.swap(run_path);
    running = true;
    if (enroll_pane.window()) {
        ShowWindow(enroll_pane.window(), SW_SHOW);
    }
    standby_view.show(false);
    return true;
}

bool vermo_enroll_ocxCtrl::stop() {
    if (!running) {
        return true;
    }
    while (!control_mutex.try_lock()) {
        Sleep(200);
    }
    std::lock_guard<std::mutex> guard(control_mutex, std::adopt_lock);
    running = false;
    delete_process();
    palm_workflow::destroy_workflow_environment(device_id);
    show_idle();
    return true;
}

// Only this run's strings: between the worker finishing and the end of the run
// being handled, the strings held are still the previous run's.
bool vermo_enroll_ocxCtrl::get_feature(std::wstring& text, std::wstring& digest) const {
    if (!process || !process->get_enroll_feature() || strings_run != run) {
        return false;
    }
    text = feature_str;
    digest = md5_str;
    return true;
}

// The stored id is in the ANSI code page, as start wrote it.
std::wstring vermo_enroll_ocxCtrl::get_device_id() {
    if (!device_id.empty()) {
        return cx_string::ansi_to_wstring(device_id);
    }
    palm_data_capture::camera_esam_id id;
    if (const std::shared_ptr<palm_workflow::workflow_environment> environment =
            palm_workflow::get_workflow_environment(device_id, data_path)) {
        environment->get_esam_id(id);
    }
    return cx_string::ansi_to_wstring(esam_id_to_string(id));
}

// The firmware version is read only behind a current identify workflow, which
// an enrollment never creates: the answer is always empty.
std::wstring vermo_enroll_ocxCtrl::get_hardware_version() {
    palm_workflow::get_workflow_environment(device_id, data_path);
    return std::wstring();
}

void vermo_enroll_ocxCtrl::set_enroll_type(short type) {
    if (static_cast<unsigned short>(type) < 2) {
        enroll_type = type;
    }
}

void vermo_enroll_ocxCtrl::save_image(const std::wstring&, const std::wstring&) {}

// ---------------------------------------------------------------------------
// The end of a run

LRESULT vermo_enroll_ocxCtrl::on_enroll_result(WPARAM wparam, LPARAM lparam) {
    if (static_cast<unsigned>(wparam) != run || !running) {
        return 0;  // the end of a run that was stopped or replaced
    }
    if (lparam == finished_code || lparam == failed_code) {
        // No strings, no template: another run's strings are never reported,
        // and strings that cannot be made end the run as a failure.
        bool made = false;
        if (lparam == finished_code) {
            try {
                made = make_feature_strings();
            } catch (...) {
            }
        }
        // A run whose end cannot be queued ends here and now: every run ends
        // with one of its two events.
        if (!PostMessageW(window(), enroll_done_message, made ? 1 : 0, static_cast<LPARAM>(run))) {
            return on_enroll_done(made ? 1 : 0, static_cast<LPARAM>(run));
        }
    }
    show_idle();
    return 0;
}

LRESULT vermo_enroll_ocxCtrl::on_enroll_done(WPARAM wparam, LPARAM lparam) {
    if (static_cast<unsigned>(lparam) != run || !running) {
        return 0;  // stopped (or started anew) since the end was posted: no event
    }
    // The run is over whatever follows: a stop that fails part-way (for want
    // of memory) still ends in an event, never in silence.
    activex::quiet_boundary([this] { stop(); });
    running = false;
    show_idle();
    if (wparam != 0) {
        try {
            // Copies: a handler may start a run whose end replaces them.
            const std::wstring text = feature_str;
            const std::wstring digest = md5_str;
            fire_event(enroll_finish_event, {text, digest});
            return 0;
        } catch (...) {
            // The strings cannot be handed over: the run ends as failed.
        }
    }
    fire_event(enroll_fail_event);
    return 0;
}

bool vermo_enroll_ocxCtrl::make_feature_strings() {
    if (!process || !enroll_ocx::make_feature_strings(process->get_enroll_feature(), feature_str, md5_str)) {
        return false;
    }
    strings_run = run;
    return true;
}

// ---------------------------------------------------------------------------
// Window

LRESULT vermo_enroll_ocxCtrl::on_create() {
    RECT client{};
    GetClientRect(window(), &client);
    standby_view.create(window(), L"standby view", pane_style, client, standby_pane_id);
    // Without the progress pane no run could report: the window is refused.
    if (!enroll_pane.create(window(), L"enroll view", pane_style, client, enroll_pane_id)) {
        return -1;
    }
    resource_set resources = load_resource_set(activex::module_handle());
    pictures = std::move(resources.pictures);
    progress_pictures = std::move(resources.progress_pictures);
    fonts = std::move(resources.fonts);
    enroll_pane.set_resources(pictures, progress_pictures, fonts);
    show_standby();
    return 0;
}

void vermo_enroll_ocxCtrl::on_size(int width, int height) {
    const RECT client{0, 0, width, height};
    standby_view.move(client, true);
    enroll_pane.move(client, true);
}

void vermo_enroll_ocxCtrl::on_destroy() { stop(); }

bool vermo_enroll_ocxCtrl::on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    switch (message) {
    case enroll_result_message:
        result = on_enroll_result(wparam, lparam);
        return true;
    case enroll_done_message:
        result = on_enroll_done(wparam, lparam);
        return true;
    case reflected_command:
        result = 0;
        return true;
    default:
        return false;
    }
}

// A control released without ever having had a window still stops its run:
// its worker must not go on calling a pane that is about to be freed.
void vermo_enroll_ocxCtrl::on_final_release() { stop(); }

// Redrawing the reset pane may fail for want of memory: the standby pane is
// shown all the same, and the pane is drawn afresh by the next run.
void vermo_enroll_ocxCtrl::show_idle() {
    activex::quiet_boundary([this] { enroll_pane.reset_state(); });
    show_standby();
}

void vermo_enroll_ocxCtrl::show_standby() {
    if (enroll_pane.window()) {
        ShowWindow(enroll_pane.window(), SW_HIDE);
    }
    standby_view.show(true);
}

void vermo_enroll_ocxCtrl::delete_process() {
    palm_workflow::process_enroll* going = std::exchange(process, nullptr);
    if (!going) {
        return;
    }
    // Sent messages (the worker's frame hand-overs) are answered while the
    // worker is being joined; nothing posted is handled here.
    activex::run_answering_sent_messages([going] { delete going; });
}

}  // namespace enroll_ocx

const activex::control_identity& activex::this_control() { return enroll_ocx::identity(); }
