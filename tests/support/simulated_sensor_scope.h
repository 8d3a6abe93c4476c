// Installs a simulated sensor with one node and shrunk waits for the life of a
// test, and puts everything back afterwards (captures shut down, the device
// I/O seam and the waits restored).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "data_capture/timing.h"
#include "simulation/simulated_sensor.h"

namespace palm_test {

// How many times longer the tests wait for an event than a plain build needs:
// under ThreadSanitizer every byte of a frame copy is checked, and a frame
// takes about ten times as long to pass through capture and workflow.
#ifndef PALM_TEST_WAIT_SCALE
#define PALM_TEST_WAIT_SCALE 1
#endif
constexpr int WAIT_SCALE = PALM_TEST_WAIT_SCALE;
constexpr std::chrono::milliseconds patient(std::chrono::milliseconds usual) { return usual * WAIT_SCALE; }

// Waits short enough for tests, long enough for a loaded machine (the limits
// stretched by WAIT_SCALE; the polls and pauses stay short).
palm_data_capture::timing fast_timing();
palm_sim::simulated_sensor::settings fast_sensor_settings();

// Chip id of the node the scope attaches (node 0).
extern const char* const SIM_CHIP_ID;

class simulated_sensor_scope {
public:
    explicit simulated_sensor_scope(palm_sim::simulated_sensor::settings settings = fast_sensor_settings(),
                                    bool attach_node = true);
    ~simulated_sensor_scope();
    simulated_sensor_scope(const simulated_sensor_scope&) = delete;
    simulated_sensor_scope& operator=(const simulated_sensor_scope&) = delete;

    palm_sim::simulated_sensor& operator*() const { return *sensor; }
    palm_sim::simulated_sensor* operator->() const { return sensor.get(); }

    std::shared_ptr<palm_sim::simulated_sensor> sensor;

private:
    palm_data_capture::timing saved_timing_;
};

}  // namespace palm_test
