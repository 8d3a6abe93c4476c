// Simulated sensor scope for tests.
#include "tests/support/simulated_sensor_scope.h"

#include "data_capture/device_io.h"
#include "data_capture/palm_data_capture.h"

namespace palm_test {

// The current waits are read into saved_timing_ here, before the body installs fast_timing(), so
// the destructor can put back the waits the test started with.
simulated_sensor_scope::simulated_sensor_scope(palm_sim::simulated_sensor::settings settings, bool attach_node)
    : sensor(std::make_shared<palm_sim::simulated_sensor>(settings)), saved_timing_(palm_data_capture::get_timing()) {
    if (attach_node) sensor->add_node(palm_sim::make_sensor_node(SIM_CHIP_ID));
    palm_data_capture::set_timing(fast_timing());
    palm_data_capture::set_device_io(sensor);
}

simulated_sensor_scope::~simulated_sensor_scope() {
    // Captures are shut down while the simulated sensor is still the device I/O seam, so they
    // close against it; only after that are the seam cleared and the waits restored.
    palm_data_capture::shut_down("");
    palm_data_capture::set_device_io(nullptr);
    palm_data_capture::set_timing(saved_timing_);
}

}  // namespace palm_test
