// vermo_enroll_ocx: the ActiveX control a web page embeds to run one palm
// enrollment at a time on a sensor. `start` creates a staged enrollment on the
// device's workflow environment with the progress pane as its callback; the
// end of the run comes back as two window messages (WM_USER+102 from the
// pane, then WM_USER+201 to itself), after which the run is stopped and
// `EnrollFinish(feature_str, md5)` or `EnrollFail()` is fired on the window
// thread without the control lock held.
//
// Every end-of-run message carries the number of the run it belongs to; one
// whose run has since been stopped or replaced is dropped, so a `stop` or a new
// `start` between the two messages fires nothing and never makes strings from
// a process that is gone.
#pragma once

#include "windows/activex_control.h"
#include "windows/enroll/enroll_progress_pane.h"
#include "windows/enroll/enroll_resources.h"
#include "windows/enroll/standby_pane.h"

#include "modules/workflow/process_enroll.h"

#include <memory>
#include <mutex>
#include <string>

namespace enroll_ocx {

// The DLL's one control class, its identity and its creation.
const activex::control_identity& identity();

class vermo_enroll_ocxCtrl final : public activex::control {
public:
    static constexpr UINT enroll_result_message = WM_USER + 102;  // from the pane
    static constexpr UINT enroll_done_message = WM_USER + 201;    // to itself
    static constexpr int enroll_pane_id = 201;
    static constexpr int standby_pane_id = 213;

    vermo_enroll_ocxCtrl();
    ~vermo_enroll_ocxCtrl() override;

    // The dispatch methods.
    bool start(const std::wstring& device_id, const std::wstring& data_path);
    bool get_feature(std::wstring& feature_str, std::wstring& md5str) const;
    bool stop();
    unsigned char get_status() const { return running ? 1 : 0; }
    std::wstring get_device_id();
    std::wstring get_hardware_version();
    void set_language(short lan_id) { enroll_pane.set_language(lan_id); }
    void set_enroll_type(short type);
    void save_image(const std::wstring& base_dir, const std::wstring& user_name);
    void set_one_stage_enroll() { one_stage = true; }

    virtual LRESULT on_enroll_result(WPARAM wparam, LPARAM lparam);
    LRESULT on_enroll_done(WPARAM wparam, LPARAM lparam);

protected:
    HRESULT invoke(DISPID id, const activex::dispatch_call& call) override;
    LRESULT on_create() override;
    void on_size(int width, int height) override;
    void on_destroy() override;
    bool on_message(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    void on_final_release() override;

private:
    // The start once the arguments are read and an earlier run ended.
    bool start_run(const std::string& narrow_device, const std::string& narrow_path);
    bool make_feature_strings();
    // The panes as between runs: the progress pane reset and hidden, the
    // standby pane shown.
    void show_idle();
    void show_standby();
    // Deletes the process while answering the frame hand-overs its worker may
    // be sending to the pane, so the join does not wait out their time-out.
    void delete_process();

    palm_workflow::process_enroll* process = nullptr;
    enroll_progress_pane enroll_pane;
    standby_pane standby_view;
    font_map fonts;
    picture_map pictures;
    picture_list progress_pictures;
    std::wstring feature_str;
    std::wstring md5_str;
    bool running = false;
    std::string device_id;
    std::string data_path;
    int enroll_type = 0;
    bool one_stage = false;
    std::mutex control_mutex;
    // The current run and the run whose strings feature_str and md5_str hold.
    unsigned run = 0;
    unsigned strings_run = 0;
};

}  // namespace enroll_ocx
