// The per-sensor workflow context and its process-wide registry. An
// environment starts its sensor's capture, reads the sensor's chip id,
// calibration and IC password, makes sure the coordinate-correction tables for
// this sensor are installed (loading or rebuilding its calibration mapping
// file), and owns the sensor's identify workflows. The entry libraries and the
// controls get an environment from the registry, start it up before they run
// a workflow, and destroy it when they stop.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>

#include "data_capture/palm_data_capture.h"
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
    // result is false, never an exception.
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
    bool switch_identify_workflow(user_login_mode mode, i_workflow_callback* callback);
    // The workflow of the current mode, or null.
    i_login_interface* get_current_workflow();

    // Stored values (no sensor access).
    void get_esam_id(palm_data_capture::camera_esam_id& id) const;
    void get_ic_pwd(unsigned char* out) const;
    unsigned get_firmware_version() const { return _firmware_version; }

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
    bool start_up_with(palm_detect_intensity intensity);
    bool start_up_steps(palm_detect_intensity intensity);
    bool create_identify(user_login_mode mode, i_workflow_callback* callback, bool activate);
    void read_firmware_version(palm_data_capture::i_data_capture& capture);

    palm_data_capture::camera_esam_id _esam_id;
    unsigned char _ic_pwd[8] = {};
    unsigned _firmware_version = 0;
    palm_detect_intensity _intensity = 0;
    mutable boost::mutex _workflows_lock;
    std::map<user_login_mode, std::unique_ptr<i_login_interface>> _workflows;
    user_login_mode _current_mode = LOGIN_MODE_NONE;
    const std::string _device_id;
    const std::string _data_path;
};

// Registers a new, not started environment unless the id is registered.
void create_workflow_environment(const std::string& device_id, const std::string& data_path);
// The registered environment, created first when missing; an existing one
// keeps its own data path.
workflow_environment* get_workflow_environment(const std::string& device_id, const std::string& data_path);
// The registered environment, or null; never creates one (for queries that
// must not leave an environment behind).
workflow_environment* find_workflow_environment(const std::string& device_id);
// Shuts the environment down and deletes it; nothing for an unknown id.
void destroy_workflow_environment(const std::string& device_id);

}  // namespace palm_workflow
