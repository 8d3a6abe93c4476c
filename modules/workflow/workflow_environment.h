// The per-sensor workflow context and its process-wide registry. An
// environment starts its sensor's capture, reads the sensor's chip id,
// calibration and IC password, makes sure the coordinate-correction tables for
// this sensor are installed (loading or rebuilding its calibration mapping
// file), and owns the sensor's identify workflows. The entry libraries and the
// controls get an environment from the registry, start it up before they run
// a workflow, and destroy it when they stop.
//
// Both entry libraries (each under its own lock) and the controls share one
// environment per sensor, so one may destroy it while another is using it. The
// registry hands out counted references, so the object outlives every caller
// that holds one; a destroy waits for a start-up or workflow creation in
// progress, shuts the environment down, and from then on the environment
// refuses to start again (its holders see no workflow); the runs tied to it
// (enrollments, which it does not own) are marked ended. Lock order: an entry
// library's lock, then the environment's end lock, its life lock, its
// workflows' lock, and the capture's and the registries' own locks. The end
// lock is held while a destroy shuts the environment down; the life lock is
// never held while a host callback is waited for, nor while a worker is joined
// (but by the shut-down of a failed start-up).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "data_capture/palm_data_capture.h"
#include "modules/workflow/meeting_waits.h"
#include "modules/workflow/palm_workflow_process.h"

namespace palm_workflow {

class workflow_environment {
public:
    workflow_environment(const std::string& device_id, const std::string& data_path);
    // Shuts the environment down.
    ~workflow_environment();
    workflow_environment(const workflow_environment&) = delete;
    workflow_environment& operator=(const workflow_environment&) = delete;

    // Creates the capture, reads the sensor's identity, installs its
    // calibration and correction tables and reads its firmware version. Any
    // failure after the capture was made shuts the environment down; the
    // result is false, never an exception. False, doing nothing, once the
    // environment has been destroyed.
#if defined(_WIN32)
    // The Windows form: no intensity parameter; the intensity is always 0.
    bool start_up();
#else
    bool start_up(palm_detect_intensity intensity);
#endif
    // Deletes every identify workflow, pauses, then deletes this sensor's
    // capture object.
    void shut_down();

#if defined(_WIN32)
    // The Windows form: always the mode-0 workflow, made current, whatever
    // mode is passed.
    bool create_identify_workflow(user_login_mode mode, i_workflow_callback* callback);
#else
    bool create_identify_workflow(user_login_mode mode, i_workflow_callback* callback, bool activate);
#endif
    // Ties a run on this sensor that the environment does not own (an
    // enrollment) to the environment's end: a destroy marks it ended (at once
    // when the destroy has begun already).
    void tie_run(const i_workflow_process::environment_tie& tie);

    // Creating or switching a workflow: false once the environment has been
    // destroyed.
    bool switch_identify_workflow(user_login_mode mode, i_workflow_callback* callback);
    // The workflow of the current mode, or null. For a host that alone starts
    // and destroys the environment: the workflow goes with the next shut-down.
    i_login_interface* get_current_workflow();
    // Calls `use` with the workflow of the current mode, or with null once the
    // environment has been destroyed or while it has none, and answers what
    // `use` answers. The workflow is not deleted before `use` returns. `use`
    // must not wait for a host callback (see suspend_deferred) nor start, stop
    // or destroy an environment.
    template <typename Use>
    auto use_current_workflow(Use&& use) -> decltype(use(static_cast<i_login_interface*>(nullptr))) {
        boost::mutex::scoped_lock life(_life_lock);
        return use(_retired ? nullptr : get_current_workflow());
    }

    // Stored values (no sensor access).
    void get_esam_id(palm_data_capture::camera_esam_id& id) const;
    void get_ic_pwd(unsigned char* out) const;
    unsigned get_firmware_version() const;

    // Read from the sensor now; 0 without a capture object or on failure.
    unsigned get_cam_version();
    unsigned char get_register(unsigned char bank, unsigned char reg);
    void set_register(unsigned char bank, unsigned char reg, unsigned char value);
    void set_detect_intensity(palm_detect_intensity intensity);

    // The calibration mapping file's path name: data path + "/" + device id +
    // ".bin" (sixteen zero digits for the default sensor). Empty for an id that
    // is not sixteen hexadecimal digits, so no device id names another file.
    std::string get_calib_filename() const;

    const std::string& device_id() const { return _device_id; }
    const std::string& data_path() const { return _data_path; }

private:
    friend void destroy_workflow_environment(const std::shared_ptr<workflow_environment>& environment);
    // The registry's end of the environment: waits for a start-up or workflow
    // creation in progress, marks the environment destroyed, shuts it down,
    // and answers true. A second caller returns once the first has shut it
    // down (true), or, false, at once on the first caller's own thread, which
    // may answer window messages meanwhile, and as soon as it is seen to be
    // inside a callback of a run that the first caller is joining.
    bool end();
    bool start_up_with(palm_detect_intensity intensity);
    bool start_up_steps(palm_detect_intensity intensity);
    bool create_identify(user_login_mode mode, i_workflow_callback* callback, bool activate);
    void read_firmware_version(palm_data_capture::i_data_capture& capture);

    palm_data_capture::camera_esam_id _esam_id;
    unsigned char _ic_pwd[8] = {};
    unsigned _firmware_version = 0;
    palm_detect_intensity _intensity = 0;
    // Held by end() across the shut-down, by its caller, `_ender`.
    boost::recursive_timed_mutex _end_lock;
    waited_thread _ender;
    // Guards _retired and the stored values; held across start-up, workflow
    // creation and switching, and around use_current_workflow's use, so that
    // none of them meets a shut-down in progress.
    mutable boost::mutex _life_lock;
    bool _retired = false;  // a destroy has begun
    bool _ended = false;    // and shut the environment down
    std::vector<i_workflow_process::environment_tie> _tied_runs;
    mutable boost::mutex _workflows_lock;
    std::map<user_login_mode, std::unique_ptr<i_login_interface>> _workflows;
    user_login_mode _current_mode = LOGIN_MODE_NONE;
    const std::string _device_id;
    const std::string _data_path;
};

// Registers a new, not started environment unless the id is registered.
void create_workflow_environment(const std::string& device_id, const std::string& data_path);
// The registered environment, created first when missing; an existing one
// keeps its own data path. While a destroy of it is in progress, that one,
// which refuses to start.
std::shared_ptr<workflow_environment> get_workflow_environment(const std::string& device_id,
                                                               const std::string& data_path);
// The registered environment, or null; never creates one (for queries that
// must not leave an environment behind).
std::shared_ptr<workflow_environment> find_workflow_environment(const std::string& device_id);
// Shuts the environment down and unregisters it; nothing for an unknown id.
// When it returns, the environment's workflows have been stopped, whichever
// thread began the destroy; holders keep a shut-down object that refuses to
// start. The last holder deletes it.
void destroy_workflow_environment(const std::string& device_id);
// The same for this environment only: nothing when it has ended already, and
// another environment registered since for its sensor is left alone.
void destroy_workflow_environment(const std::shared_ptr<workflow_environment>& environment);

// use_current_workflow of the registered environment of `device_id`, or
// `use` of null without one.
template <typename Use>
auto use_current_workflow(const std::string& device_id, Use&& use) {
    const std::shared_ptr<workflow_environment> environment = find_workflow_environment(device_id);
    return environment ? environment->use_current_workflow(use) : use(nullptr);
}

}  // namespace palm_workflow
