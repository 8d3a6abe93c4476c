// Selection of the simulated sensor from the environment. The simulated sensor
// itself is not in this build yet: with VERMO_SIMULATED_SENSOR set and nothing
// to simulate, the real driver's calls are used.
#include "data_capture/device_io.h"

namespace palm_data_capture {

std::shared_ptr<device_io> make_environment_simulated_device_io() { return nullptr; }

}  // namespace palm_data_capture
