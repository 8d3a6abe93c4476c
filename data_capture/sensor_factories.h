// The stand-in sensor registry: where a library that serves a sensor without
// hardware (the simulated sensor, palm_simulation) registers the makers of the
// seams the capture talks through, the device I/O on Linux and the USB
// transport on Windows. The capture uses the real device unless
// VERMO_SIMULATED_SENSOR is set; then it takes the registered maker, and when
// none is registered yet it loads the simulated sensor's library, whose entry
// point registers its makers here. The core itself never links the simulator.
#pragma once

#include <memory>
#include <string>

namespace palm_data_capture {

class device_io;
class usb_transport;

// A maker answers the seam to use, or null when it has no sensor to serve.
using device_io_factory = std::shared_ptr<device_io> (*)();
using usb_transport_factory = std::shared_ptr<usb_transport> (*)();

// Virtual, so that a library carrying its own copy of the core (a Windows DLL)
// registers into the module that loaded it, not into its own copy.
class sensor_factory_registry {
public:
    virtual ~sensor_factory_registry() = default;
    virtual void register_device_io(device_io_factory factory) = 0;
    virtual void register_usb_transport(usb_transport_factory factory) = 0;
};

// This module's registry.
sensor_factory_registry& sensor_factories();

// The stand-in sensor the environment asks for: null unless
// VERMO_SIMULATED_SENSOR is set (any non-empty value) and a maker is
// registered or the simulated sensor's library registers one when loaded.
std::shared_ptr<device_io> make_environment_device_io();
std::shared_ptr<usb_transport> make_environment_usb_transport();

// What a start that found no sensor adds about the simulated one, after "; ":
// how to ask for it when VERMO_SIMULATED_SENSOR is not set; when it is set
// and its library could not be loaded (tried here if it was not yet), the
// library, the folder it was looked for in, the system's reason and how to
// install it. Empty otherwise.
std::string simulated_sensor_note();

}  // namespace palm_data_capture

// The simulated sensor's library exports this entry point, called once with
// the loading module's registry.
extern "C" {
typedef void palm_simulation_register_function(palm_data_capture::sensor_factory_registry* registry);
}
#define PALM_SIMULATION_ENTRY "palm_simulation_register"
