/*
 * Supplies the tests' shortened capture waits and a fast simulated-sensor setup. Only frame_wait
 * and join_limit go through patient, so only those stretch with WAIT_SCALE. The sensor produces a
 * frame every 5 ms, stamps each frame and renders two variants.
 */
#include "tests/support/fast_sensor.h"

namespace palm_test {

const char* const SIM_CHIP_ID = "0A1B2C3D4E5F6071";

palm_data_capture::timing fast_timing() {
    using std::chrono::milliseconds;
    palm_data_capture::timing t;
    // With WAIT_SCALE 10 this wait becomes 3000 ms, while the polls below stay at 5 ms.
    t.frame_wait = patient(milliseconds(300));
    t.idle_poll = milliseconds(5);
    t.enroll_idle_poll = milliseconds(5);
    t.short_read_pause = milliseconds(5);
    t.recovery_pause = milliseconds(20);
    t.shut_down_pause = milliseconds(1);
    t.join_limit = patient(milliseconds(3000));
    t.version_pause = milliseconds(1);
    t.semaphore_retry = milliseconds(0);
    t.verify_pause = milliseconds(1);
    return t;
}

palm_sim::simulated_sensor::settings fast_sensor_settings() {
    palm_sim::simulated_sensor::settings s;
    s.frame_period = std::chrono::microseconds(5000);
    s.stamp_frames = true;
    s.render_variants = 2;
    return s;
}

}  // namespace palm_test
