// Shrunk waits and a quick simulated sensor, shared by the test scopes of both
// captures (the Linux device seam and the USB transport).
#pragma once

#include <chrono>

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

// Chip id of the node a scope attaches (node 0).
extern const char* const SIM_CHIP_ID;

}  // namespace palm_test
