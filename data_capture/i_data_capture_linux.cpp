// Bytes per pixel and the power-off semaphore of the Linux capture. The key
// file lives in VERMO_PALM_PATH (or /tmp); the set itself belongs to the power
// management, which creates it and power-cycles the sensor when it is raised.
#include "data_capture/i_data_capture_linux.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data_capture/timing.h"

namespace palm_data_capture {

const char* const VERMO_CAMERA_POWEROFF_SEM = "VERMO_CAMERA_POWEROFF_SEM";

namespace {
constexpr int SEMAPHORE_ATTEMPTS = 5;
}

int cam_poweroff_share_sem_init(device_io& io) {
    const char* directory = std::getenv("VERMO_PALM_PATH");
    if (!directory) {
        std::puts("VERMO_PALM_PATH environment var not set, /tmp is set!");
        directory = "/tmp";
    }
    // Built as a string of any length: a long directory name is used whole
    // rather than cut to a fixed buffer.
    const std::string key_file = std::string(directory) + "/" + VERMO_CAMERA_POWEROFF_SEM;
    const std::chrono::milliseconds retry = get_timing().semaphore_retry;
    for (int attempt = 0; attempt < SEMAPHORE_ATTEMPTS; ++attempt) {
        const int set_id = io.semaphore_open(key_file.c_str());
        if (set_id >= 0) return set_id;
        if (attempt + 1 < SEMAPHORE_ATTEMPTS) {
            try {
                interruptible_sleep(retry);
            } catch (...) {
                return -1;
            }
        }
    }
    return -1;
}

i_data_capture_linux::i_data_capture_linux() : _io(get_device_io()) {
    if (_io) _poweroff_sem = cam_poweroff_share_sem_init(*_io);
}

i_data_capture_linux::~i_data_capture_linux() {
    if (_poweroff_sem != -1 && _io) _io->semaphore_remove(_poweroff_sem);
    _poweroff_sem = -1;
}

}  // namespace palm_data_capture
