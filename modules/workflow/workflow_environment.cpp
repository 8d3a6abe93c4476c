// Workflow environments and their registry. The registry is guarded by its own
// mutex; shutting an environment down (which joins workers and the capture
// thread) happens outside it, so one device's stop never holds up another's
// look-up. An environment stays registered until its shut-down is over: a
// start on the sensor meanwhile meets the ending environment and is refused,
// rather than open the sensor that the shut-down is about to close.
#include "modules/workflow/workflow_environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "algorithm/palm_crop.h"
#include "data_capture/failure_report.h"
#include "data_capture/timing.h"
#if defined(_WIN32)
#include "data_capture/win32_error_win.h"
#endif

namespace palm_workflow {

namespace {

constexpr int VERSION_ATTEMPTS = 3;
// Where the version diagnostic says it comes from (kept for log readers; the
// Windows builds have always named the source path and the qualified function).
constexpr int VERSION_DIAGNOSTIC_LINE = 545;
// The line the mapping file's write failure has always named.
constexpr int MAPPING_DIAGNOSTIC_LINE = 127;
#if defined(_WIN32)
constexpr const char* VERSION_DIAGNOSTIC_SOURCE = "..\\..\\source\\palm_workflow_process";
constexpr const char* VERSION_DIAGNOSTIC_FUNCTION = "palm_workflow::workflow_environment::start_up";
#else
constexpr const char* VERSION_DIAGNOSTIC_SOURCE = "palm_workflow_process";
constexpr const char* VERSION_DIAGNOSTIC_FUNCTION = "start_up";
#endif

// Whether the mapping file is there, asked of the system directly: the
// file-system library's own status query ends the process when an allocation
// inside it fails (on Windows it builds the name's extension where nothing may
// throw). Missing folders and malformed names count as absent, as they did.
enum class file_presence { absent, present, unknown };

// `reason` gets the system's text when the answer is unknown.
file_presence presence_of(const std::string& name, std::string& reason) {
#if defined(_WIN32)
    // The narrow name in the code page of the file calls, as opening it reads it.
    if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) return file_presence::present;
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
        return file_presence::absent;
    default:
        reason = palm_data_capture::win32_error_text(error);
        return file_presence::unknown;
    }
#else
    struct stat info;
    if (::stat(name.c_str(), &info) == 0) return file_presence::present;
    if (errno == ENOENT || errno == ENOTDIR) return file_presence::absent;
    reason = std::strerror(errno);
    return file_presence::unknown;
#endif
}

// A view, so that looking an environment up and shutting one down (from a
// destructor) never allocate.
std::string_view registry_key(const std::string& device_id) {
    return device_id.empty() ? std::string_view(palm_data_capture::DEFAULT_DEVICE_KEY) : std::string_view(device_id);
}

struct environment_registry {
    boost::mutex lock;
    std::map<std::string, std::shared_ptr<workflow_environment>, std::less<>> environments;
};

environment_registry& registry() {
    static environment_registry* r = new environment_registry;  // lives for the process
    return *r;
}

}  // namespace

workflow_environment::workflow_environment(const std::string& device_id, const std::string& data_path)
    : _device_id(device_id), _data_path(data_path) {}

// A destroyed environment was shut down by its destroy: shutting down again
// would close the sensor under the environment registered after it.
workflow_environment::~workflow_environment() {
    if (!_retired) shut_down();
}

std::string workflow_environment::get_calib_filename() const {
    std::string path;
    if (!palm_algorithm::calib_mapping_file_path(_data_path, _device_id, path)) return std::string();
    return path;
}

#if defined(_WIN32)
bool workflow_environment::start_up() { return start_up_with(0); }

bool workflow_environment::create_identify_workflow(user_login_mode, i_workflow_callback* callback) {
    return create_identify(LOGIN_MODE_IDENTIFY, callback, true);
}
#else
bool workflow_environment::start_up(palm_detect_intensity intensity) { return start_up_with(intensity); }

bool workflow_environment::create_identify_workflow(user_login_mode mode, i_workflow_callback* callback,
                                                    bool activate) {
    return create_identify(mode, callback, activate);
}
#endif

bool workflow_environment::start_up_with(palm_detect_intensity intensity) {
    boost::mutex::scoped_lock life(_life_lock);
    if (_retired) return false;
    try {
        return start_up_steps(intensity);
    } catch (...) {
        // A file-system, thread or allocation failure is a failed start.
        shut_down();
        return false;
    }
}

bool workflow_environment::start_up_steps(palm_detect_intensity intensity) {
    if (!palm_data_capture::get_instance(_device_id)) return false;
    const std::shared_ptr<palm_data_capture::i_data_capture> capture = palm_data_capture::find_instance(_device_id);
    if (!capture || !capture->create(WORKFLOW_FRAME_WIDTH, WORKFLOW_FRAME_HEIGHT)) {
        shut_down();
        return false;
    }

    palm_struct::calib_data record;
    std::memset(record.raw, 0, sizeof record.raw);
    record.raw_valid = true;
    if (!capture->get_esam_id(_esam_id) || !capture->get_calib_data(record) || !capture->read_ic_pwd(_ic_pwd)) {
        shut_down();
        return false;
    }

    const std::string name = get_calib_filename();
    if (name.empty()) {
        shut_down();
        return false;
    }
    std::string unknown_reason;
    const file_presence presence = presence_of(name, unknown_reason);
    bool rebuild = true;
    if (presence != file_presence::absent) {
        if (presence == file_presence::unknown) {
            // A name that cannot be looked at (a loop of links, a folder
            // that may not be searched) is a person's to mend.
            palm_data_capture::report_failure_line("calibration mapping file " + name + ": " + unknown_reason);
            shut_down();
            return false;
        }
        // The record and the cached tables go in together: a refused record
        // leaves the calibration in use and its tables as they were, and no
        // other device's localisation sees the new tables with the old record.
        const palm_algorithm::calib_install loaded =
            palm_algorithm::install_calib_with_mapping_file(record, name, _esam_id.id);
        if (loaded == palm_algorithm::calib_install::record_refused) {
            shut_down();
            return false;
        }
        rebuild = loaded != palm_algorithm::calib_install::installed;
        if (loaded == palm_algorithm::calib_install::tables_mismatch)
            palm_data_capture::report_failure_line("calibration mapping file " + name +
                                                   " does not hold this sensor's tables: rebuilding it");
        // No write follows to clear what killed writes left beside the file.
        if (!rebuild) palm_algorithm::remove_abandoned_mapping_temporaries(name);
    }
    if (rebuild && !palm_algorithm::set_calib_para(record, true)) {
        shut_down();
        return false;
    }
    if (rebuild && !palm_algorithm::store_calib_mapping_file(name, _esam_id.id)) {
        const int error = errno;
        // The tables are installed; only the cache for the next start is lost.
        std::fprintf(stderr, "%s:%s:%d\t%s\n", "palm_workflow_process", "start_up", MAPPING_DIAGNOSTIC_LINE,
                     "calibration mapping file not written");
        palm_data_capture::report_failure_line("calibration mapping file " + name + ": " +
                                               (error ? std::strerror(error) : "no tables to write"));
    }

    read_firmware_version(*capture);
    _intensity = intensity;
    return true;
}

void workflow_environment::read_firmware_version(palm_data_capture::i_data_capture& capture) {
    for (int attempt = 0; attempt < VERSION_ATTEMPTS; ++attempt) {
        palm_data_capture::interruptible_sleep(palm_data_capture::get_timing().version_pause);
        unsigned version = 0;
        if (capture.get_version(version)) {
            _firmware_version = version;
        } else {
            std::fprintf(stderr, "%s:%s:%d\t%s\n", VERSION_DIAGNOSTIC_SOURCE, VERSION_DIAGNOSTIC_FUNCTION,
                         VERSION_DIAGNOSTIC_LINE, "cam get version failed");
        }
        if (_firmware_version != 0) break;
    }
}

void workflow_environment::shut_down() {
    std::map<user_login_mode, std::unique_ptr<i_login_interface>> doomed;
    {
        boost::mutex::scoped_lock guard(_workflows_lock);
        doomed.swap(_workflows);
    }
    doomed.clear();  // each deletion stops and joins its worker
    try {
        palm_data_capture::interruptible_sleep(palm_data_capture::get_timing().shut_down_pause);
    } catch (...) {
    }
    // Only this sensor's capture object: the default sensor's environment
    // never takes another device's capture from under its running workflow.
    palm_data_capture::shut_down(registry_key(_device_id));
}

bool workflow_environment::end() {
    boost::unique_lock<boost::recursive_timed_mutex> ending(_end_lock, boost::try_to_lock);
    if (!ending.owns_lock()) {
        // In slices: this thread may be inside a callback of a run that the
        // shut-down in progress is joining.
        meeting_wait waiting(meeting_wait::kind::end, _ender);
        const boost::posix_time::time_duration slice = boost::posix_time::milliseconds(meeting_wait::slice().count());
        while (!ending.timed_lock(slice))
            if (waiting.meets_own_stop()) return false;
    }
    {
        boost::mutex::scoped_lock life(_life_lock);
        if (_retired) return _ended;
        _retired = true;
        _ender.set(boost::this_thread::get_id());
        // Before the shut-down: a tied run then reads as ended as soon as
        // the capture it reads goes.
        for (const i_workflow_process::environment_tie& tie : _tied_runs) tie.end();
        _tied_runs.clear();
    }
    // Not under the life lock: a worker being joined may be inside a host
    // callback that asks about this environment.
    shut_down();
    boost::mutex::scoped_lock life(_life_lock);
    _ended = true;
    _ender.clear();
    return true;
}

void workflow_environment::tie_run(const i_workflow_process::environment_tie& tie) {
    boost::mutex::scoped_lock life(_life_lock);
    if (_retired) {
        tie.end();
        return;
    }
    // Runs that have gone are dropped, so a long-lived environment does not
    // collect the ties of every enrollment made beside it.
    _tied_runs.erase(std::remove_if(_tied_runs.begin(), _tied_runs.end(),
                                    [](const i_workflow_process::environment_tie& t) { return t.expired(); }),
                     _tied_runs.end());
    _tied_runs.push_back(tie);
}

bool workflow_environment::create_identify(user_login_mode mode, i_workflow_callback* callback, bool activate) {
    boost::mutex::scoped_lock life(_life_lock);
    if (_retired) return false;
    if (!palm_data_capture::find_instance(_device_id)) return false;
    {
        boost::mutex::scoped_lock guard(_workflows_lock);
        if (_workflows.count(mode)) {
            if (activate) _current_mode = mode;
            return true;
        }
    }
    if (mode != LOGIN_MODE_IDENTIFY) return false;
    auto workflow = std::make_unique<i_login_interface>(_device_id);
    if (!workflow->init(callback) || !workflow->launch(true)) return false;
    i_login_interface* started = workflow.get();
    {
        boost::mutex::scoped_lock guard(_workflows_lock);
        if (activate) _current_mode = mode;
        _workflows[mode] = std::move(workflow);
    }
    if (activate) started->resume();
    return true;
}

bool workflow_environment::switch_identify_workflow(user_login_mode mode, i_workflow_callback* callback) {
    i_login_interface* target = nullptr;
    i_login_interface* current = nullptr;
    const auto find_both = [&] {
        boost::mutex::scoped_lock guard(_workflows_lock);
        auto found = _workflows.find(mode);
        auto active = _workflows.find(_current_mode);
        if (found == _workflows.end() || active == _workflows.end()) return false;
        target = found->second.get();
        current = active->second.get();
        return true;
    };
    i_workflow_process::hand_over_wait pending;
    {
        boost::mutex::scoped_lock life(_life_lock);
        if (_retired || !find_both()) return false;
        pending = current->suspend_deferred();
    }
    // The frame being handed over may be asking about this environment.
    pending.wait();
    boost::mutex::scoped_lock life(_life_lock);
    if (_retired || !find_both()) return false;
    current->reset();
    if (callback) target->init(callback);
    target->resume();
    boost::mutex::scoped_lock guard(_workflows_lock);
    _current_mode = mode;
    return true;
}

i_login_interface* workflow_environment::get_current_workflow() {
    boost::mutex::scoped_lock guard(_workflows_lock);
    auto found = _workflows.find(_current_mode);
    return found == _workflows.end() ? nullptr : found->second.get();
}

// The stored values are written by a start-up, which another library may be
// making now.
void workflow_environment::get_esam_id(palm_data_capture::camera_esam_id& id) const {
    boost::mutex::scoped_lock life(_life_lock);
    id = _esam_id;
}

void workflow_environment::get_ic_pwd(unsigned char* out) const {
    boost::mutex::scoped_lock life(_life_lock);
    if (out) std::memcpy(out, _ic_pwd, sizeof _ic_pwd);
}

unsigned workflow_environment::get_firmware_version() const {
    boost::mutex::scoped_lock life(_life_lock);
    return _firmware_version;
}

unsigned workflow_environment::get_cam_version() {
    auto capture = palm_data_capture::find_instance(_device_id);
    unsigned version = 0;
    if (!capture || !capture->get_version(version)) return 0;
    return version;
}

unsigned char workflow_environment::get_register(unsigned char bank, unsigned char reg) {
    auto capture = palm_data_capture::find_instance(_device_id);
    unsigned char value = 0;
    if (!capture || !capture->get_register(bank, reg, value)) return 0;
    return value;
}

void workflow_environment::set_register(unsigned char bank, unsigned char reg, unsigned char value) {
    if (auto capture = palm_data_capture::find_instance(_device_id)) capture->set_register(bank, reg, value);
}

void workflow_environment::set_detect_intensity(palm_detect_intensity intensity) {
    boost::mutex::scoped_lock guard(_workflows_lock);
    for (auto& entry : _workflows) entry.second->set_detect_intensity(intensity);
}

void create_workflow_environment(const std::string& device_id, const std::string& data_path) {
    get_workflow_environment(device_id, data_path);
}

std::shared_ptr<workflow_environment> get_workflow_environment(const std::string& device_id,
                                                               const std::string& data_path) {
    environment_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    auto& slot = r.environments[std::string(registry_key(device_id))];
    if (!slot) slot = std::make_shared<workflow_environment>(device_id, data_path);
    return slot;
}

std::shared_ptr<workflow_environment> find_workflow_environment(const std::string& device_id) {
    environment_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    auto found = r.environments.find(registry_key(device_id));
    return found == r.environments.end() ? nullptr : found->second;
}

// Two destroys of one environment (each library's stop, say) both return only
// once it is shut down: each caller then frees the host its workflow called.
void destroy_workflow_environment(const std::string& device_id) {
    std::shared_ptr<workflow_environment> ending;
    {
        environment_registry& r = registry();
        boost::mutex::scoped_lock guard(r.lock);
        auto found = r.environments.find(registry_key(device_id));
        if (found == r.environments.end()) return;
        ending = found->second;
    }
    destroy_workflow_environment(ending);
}

void destroy_workflow_environment(const std::shared_ptr<workflow_environment>& environment) {
    if (!environment) return;
    // Called again on the thread that is shutting it down (a window thread
    // answering messages meanwhile), or from a callback of a run that the
    // shut-down in progress is joining, it stays registered until that is
    // over.
    if (!environment->end()) return;
    environment_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    auto found = r.environments.find(registry_key(environment->device_id()));
    if (found != r.environments.end() && found->second == environment) r.environments.erase(found);
}

}  // namespace palm_workflow
