// Installs a simulated sensor with one node and shrunk waits for the life of a
// test, and puts everything back afterwards (captures shut down, the device
// I/O seam and the waits restored).
#pragma once

#include <memory>
#include <string>

#include "simulation/simulated_sensor.h"
#include "tests/support/fast_sensor.h"

namespace palm_test {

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
