// The demo's simulated sensor: with VERMO_SIMULATED_SENSOR set, the run
// command and the demo talk to one simulated sensor whose scenario places and
// removes a palm on its own (made through the entry point of
// simulation_entry.cpp).
#include "simulation/simulated_sensor.h"

namespace palm_sim {

namespace {
// Chip id of the demo's sensor.
const char* const DEMO_CHIP_ID = "3A7C1E5B9D2F4680";
}

std::shared_ptr<simulated_sensor> make_demo_sensor() {
    auto sensor = std::make_shared<simulated_sensor>();
    sensor->add_node(make_sensor_node(DEMO_CHIP_ID));
    sensor->start_demo_scenario();
    return sensor;
}

}  // namespace palm_sim
