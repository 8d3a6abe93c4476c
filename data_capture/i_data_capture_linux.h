// The part of the Linux sensor capture that does not depend on the frame
// pipeline: bytes per pixel of the frames and the power-off semaphore set, the
// System V set through which the power management outside this system is asked
// to power-cycle a sensor that stopped answering.
#pragma once

#include <memory>

#include "data_capture/device_io.h"
#include "data_capture/palm_data_capture.h"

namespace palm_data_capture {

// Name of the key file of the power-off semaphore, in VERMO_PALM_PATH.
extern const char* const VERMO_CAMERA_POWEROFF_SEM;

// Opens (never creates) the one-element set keyed by ftok of the key file;
// -1 when there is none.
int cam_poweroff_share_sem_init(device_io& io);

class i_data_capture_linux : public i_data_capture {
public:
    i_data_capture_linux();
    // Removes the semaphore set, when there is one.
    ~i_data_capture_linux() override;

    bool create(int width, int height) override { return i_data_capture::create(width, height); }
    void destroy() override { _close_camera(); }

protected:
    std::shared_ptr<device_io> _io;
    int _bytes_per_pixel = 2;  // until the sensor reports its format
    int _poweroff_sem = -1;
};

}  // namespace palm_data_capture
