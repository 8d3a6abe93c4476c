// A module that holds the core, as a control does: it answers whether the
// environment's USB transport (the simulated sensor, when asked for) exists,
// and what a start that found no sensor would say about the simulated one.
#include "data_capture/sensor_factories.h"

#include <cstring>
#include <string>

extern "C" __declspec(dllexport) int palm_probe_simulated_transport() {
    try {
        return palm_data_capture::make_environment_usb_transport() != nullptr;
    } catch (...) {
        return -1;
    }
}

extern "C" __declspec(dllexport) int palm_probe_simulation_note(char* out, int size) {
    try {
        const std::string note = palm_data_capture::simulated_sensor_note();
        if (size <= 0 || note.size() >= static_cast<size_t>(size)) return -1;
        std::memcpy(out, note.c_str(), note.size() + 1);
        return static_cast<int>(note.size());
    } catch (...) {
        return -1;
    }
}
