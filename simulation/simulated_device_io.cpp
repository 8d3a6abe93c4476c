// Selection of the simulated sensor from the environment: with
// VERMO_SIMULATED_SENSOR set, the run command and the demo talk to one
// simulated sensor whose scenario places and removes a palm on its own.
#include "data_capture/device_io.h"
#include "simulation/simulated_sensor.h"

namespace palm_data_capture {

namespace {
// Chip id of the demo's sensor.
const char* const DEMO_CHIP_ID = "3A7C1E5B9D2F4680";
}

std::shared_ptr<device_io> make_environment_simulated_device_io() {
    auto sensor = std::make_shared<palm_sim::simulated_sensor>();
    sensor->add_node(palm_sim::make_sensor_node(DEMO_CHIP_ID));
    sensor->start_demo_scenario();
    return sensor;
}

}  // namespace palm_data_capture
