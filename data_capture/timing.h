// Every sleep, poll and time limit of the capture and the workflows, in one
// record. The defaults are the product's values; tests shrink them so that runs
// finish quickly while still waiting on events rather than on fixed sleeps.
#pragma once

#include <chrono>

namespace palm_data_capture {

struct timing {
    // How long get_latest_frame waits for a new frame.
    std::chrono::milliseconds frame_wait{400};
    // Sleep of a suspended capture thread or identify worker, and the palm
    // presence poll.
    std::chrono::milliseconds idle_poll{100};
    // Sleep of a suspended enrollment worker.
    std::chrono::milliseconds enroll_idle_poll{50};
    // Pause after a short frame read.
    std::chrono::milliseconds short_read_pause{50};
    // Pause between attempts to find a lost sensor again.
    std::chrono::milliseconds recovery_pause{1000};
    // Pause between deleting an environment's workflows and its capture.
    std::chrono::milliseconds shut_down_pause{200};
    // How long stopping a workflow waits for its worker.
    std::chrono::milliseconds join_limit{11000};
    // How often a wait of a stop, or of an entry point called from a
    // callback, looks whether it is waiting for a call that is ending its
    // own run (see meeting_waits.h).
    std::chrono::milliseconds meeting_slice{10};
    // Pause before each firmware version read at start-up.
    std::chrono::milliseconds version_pause{100};
    // Pause between attempts to open the power-off semaphore set.
    std::chrono::milliseconds semaphore_retry{1};
    // Pause between writing a block to the sensor and reading it back.
    std::chrono::milliseconds verify_pause{50};
    // USB capture: the wait for each bulk transfer of a frame, and for the
    // device lock before a frame read.
    std::chrono::milliseconds transfer_wait{100};
    std::chrono::milliseconds device_lock_wait{500};
};

// The record in force (a copy, so readers need no lock while they use it).
timing get_timing();
// Replaces the record; later waits use the new values.
void set_timing(const timing& values);

// Interruptible sleep on the calling thread (a Boost interruption point).
void interruptible_sleep(std::chrono::milliseconds duration);

}  // namespace palm_data_capture
