// The entry points of the simulated sensor's library (libpalm_simulation.so,
// palm_simulation.dll): what a capture calls when it loads the library to
// serve VERMO_SIMULATED_SENSOR, and on Windows the slot through which a
// program that drives its own simulated sensor puts it behind every capture
// of the process, those of the control DLLs it loads included.
#pragma once

#include "data_capture/sensor_factories.h"

#if defined(_WIN32) && defined(PALM_SIMULATION_MODULE)
#define PALM_SIMULATION_API __declspec(dllexport)
#else
#define PALM_SIMULATION_API
#endif

extern "C" {

// Registers the demo sensor's makers (simulated_device_io.cpp) into
// `registry`; the name is PALM_SIMULATION_ENTRY.
PALM_SIMULATION_API void palm_simulation_register(palm_data_capture::sensor_factory_registry* registry);

#ifdef _WIN32
// From now on the registered maker hands out `transport` (borrowed for the
// life of the process) in place of the demo sensor; null restores the demo
// sensor.
PALM_SIMULATION_API void palm_simulation_serve_usb_transport(palm_data_capture::usb_transport* transport);
#endif
}
