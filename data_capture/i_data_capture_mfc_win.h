// The part of the Windows sensor capture that does not depend on the frame
// pipeline: the frame size and the power-off semaphore, a Boost.Interprocess
// named semaphore through which the power management outside this system is
// asked to power-cycle a sensor that stopped answering.
#pragma once

#include <memory>

#include "data_capture/palm_data_capture.h"

namespace palm_data_capture {

// Name of the power-off semaphore.
extern const char* const VERMO_CAMERA_POWEROFF_SEM;

// Removes the named semaphore (its backing file in Boost.Interprocess's
// shared folder); whether that worked.
bool cam_poweroff_share_sem_init();

class i_data_capture_mfc : public i_data_capture {
public:
    i_data_capture_mfc();
    ~i_data_capture_mfc() override;

    // Stores the frame size, removes the semaphore and opens it again with
    // a count of 0 (created when missing). Answers true: a capture without
    // the semaphore still recovers a lost sensor, only without asking for a
    // power cycle.
    bool create(int width, int height) override;

protected:
    // +1, when the semaphore is open.
    void raise_poweroff_semaphore();
    // Closes this object's handle; the semaphore itself stays.
    void release_poweroff_semaphore();
    bool has_poweroff_semaphore() const { return _poweroff_sem != nullptr; }

private:
    struct poweroff_semaphore;
    std::unique_ptr<poweroff_semaphore> _poweroff_sem;
};

}  // namespace palm_data_capture
