// The user of a three-stage enrollment on the simulated sensor, for the bridge
// tests' hosts.
#pragma once

#include "simulation/simulated_sensor.h"
#include "tests/bridges/recording_ui.h"

namespace palm_test {

// Takes the palm away when a stage prompt asks for it (counter 2, 5) and puts
// `palm` back once the camera is on again (counter 3, 6).
inline void follow_stage_prompts(recording_ui& host, palm_sim::simulated_sensor* sim,
                                 const palm_sim::palm_scene& palm) {
    host.set_notify_hook([sim, palm](const ui_event& e) {
        if (e.code != 3 || e.a == 3) return;
        if (e.b % 3 == 2) sim->remove_palm();
        if (e.b % 3 == 0) sim->place_palm(palm);
    });
}

}  // namespace palm_test
