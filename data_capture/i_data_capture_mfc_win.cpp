// The power-off semaphore of the Windows capture. It lives in Boost's own
// shared folder for named objects (the common application data folder,
// "boost_interprocess", then a folder named after the boot, read from the
// BootId registry value every Windows keeps), exactly where the power
// management, built with stock Boost, looks for it. A Wine prefix has no
// BootId value: Boost then throws "intermodule_singleton initialization
// failed", so the Wine test set-up adds the value to its prefix; the capture
// itself goes on without the semaphore. This is the only unit that includes
// Boost.Interprocess: GCC 12 at -O2 miscompiles the path handling of
// named_semaphore::remove unless it is built with
// -fno-aggressive-loop-optimizations, which the build sets for it.
#include "data_capture/i_data_capture_mfc_win.h"

#include <boost/interprocess/sync/named_semaphore.hpp>

namespace palm_data_capture {

const char* const VERMO_CAMERA_POWEROFF_SEM = "VERMO_CAMERA_POWEROFF_SEM";

struct i_data_capture_mfc::poweroff_semaphore {
    boost::interprocess::named_semaphore semaphore{boost::interprocess::open_or_create, VERMO_CAMERA_POWEROFF_SEM, 0};
};

bool cam_poweroff_share_sem_init() {
    try {
        return boost::interprocess::named_semaphore::remove(VERMO_CAMERA_POWEROFF_SEM);
    } catch (...) {
        return false;
    }
}

i_data_capture_mfc::i_data_capture_mfc() { cam_poweroff_share_sem_init(); }

i_data_capture_mfc::~i_data_capture_mfc() = default;

bool i_data_capture_mfc::create(int width, int height) {
    i_data_capture::create(width, height);
    cam_poweroff_share_sem_init();
    _poweroff_sem.reset();
    try {
        _poweroff_sem = std::make_unique<poweroff_semaphore>();
    } catch (...) {
        _poweroff_sem.reset();
    }
    return true;
}

void i_data_capture_mfc::raise_poweroff_semaphore() {
    if (!_poweroff_sem) return;
    try {
        _poweroff_sem->semaphore.post();
    } catch (...) {
    }
}

void i_data_capture_mfc::release_poweroff_semaphore() { _poweroff_sem.reset(); }

}  // namespace palm_data_capture
