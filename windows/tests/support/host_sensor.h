// The simulated sensor behind a control DLL loaded into a test program. A
// control carries its own copy of the capture; run with
// VERMO_SIMULATED_SENSOR set ("host"), its capture loads the simulated
// sensor's library (palm_simulation.dll), whose registered maker hands out the
// transport this program serves there: it forwards to the sensor installed
// here. A test swaps sensors between cases, or installs none to show a
// machine without a sensor.
#pragma once

#include <memory>

#include "simulation/simulated_sensor.h"

namespace palm_test {

// The sensor the control's capture reaches from now on (devices it already
// opened keep theirs); null: no sensor driver interface at all.
void install_host_sensor(std::shared_ptr<palm_sim::simulated_sensor> sensor);

// Selects the host's transport for every module of this process that reads
// the environment afterwards.
void select_host_sensor();

}  // namespace palm_test
