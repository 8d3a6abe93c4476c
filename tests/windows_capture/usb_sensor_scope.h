// Installs the simulated sensor's USB face as the capture transport, with one
// sensor attached and shrunk waits, for the life of a test; puts everything
// back afterwards (captures shut down, the transport and the waits restored).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "algorithm/palm_image.h"
#include "data_capture/palm_data_capture_win.h"
#include "simulation/simulated_sensor.h"
#include "tests/support/fast_sensor.h"

namespace palm_test {

class usb_sensor_scope {
public:
    explicit usb_sensor_scope(palm_sim::simulated_sensor::settings settings = fast_sensor_settings(),
                              bool attach_node = true);
    ~usb_sensor_scope();
    usb_sensor_scope(const usb_sensor_scope&) = delete;
    usb_sensor_scope& operator=(const usb_sensor_scope&) = delete;

    palm_sim::simulated_sensor* operator->() const { return sensor.get(); }

    // Events logged after `after` that `match` accepts.
    std::vector<palm_sim::sim_event> events_after(std::uint64_t after,
                                                  const std::function<bool(const palm_sim::sim_event&)>& match) const;

    std::shared_ptr<palm_sim::simulated_sensor> sensor;

private:
    palm_data_capture::timing saved_timing_;
};

// Takes frames until one comes, `attempts` frame waits at the most.
bool next_frame(palm_data_capture::data_capture& capture, palm_share::frame_info& frame, int attempts = 20);

// A scope's sensor and a capture of it that has delivered a first frame.
struct streaming_capture {
    usb_sensor_scope sensor;
    palm_data_capture::data_capture capture{SIM_CHIP_ID};
    palm_share::frame_info frame;

    // Creates the capture and takes the first frame; whether both worked.
    bool started() { return capture.create(640, 480) && next_frame(capture, frame); }
};

// Control transfers with this request code.
std::function<bool(const palm_sim::sim_event&)> control_with(unsigned char code);

// The sequence number a stamped frame carries in its first four visible pixels.
std::uint32_t frame_stamp(const palm_share::palm_image& visible);

// Boost.Interprocess names its shared folder after the boot (the BootId value
// every Windows keeps); a fresh Wine prefix lacks it, so it is added there.
void ensure_boot_id();

}  // namespace palm_test
