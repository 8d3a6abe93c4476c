// The hosting program's USB transport: forwards to the simulated sensor that
// the test installed. It is served through the simulated sensor's library
// (palm_simulation.dll), which a control DLL's own capture loads and asks when
// VERMO_SIMULATED_SENSOR is set.
#include "windows/tests/support/host_sensor.h"

#include <cstdlib>
#include <mutex>

#include "data_capture/usb_transport_win.h"
#include "simulation/simulated_usb_transport_win.h"
#include "simulation/simulation_entry.h"

namespace {

class forwarding_transport final : public palm_data_capture::usb_transport {
public:
    void install(std::shared_ptr<palm_sim::simulated_sensor> sensor) {
        std::lock_guard<std::mutex> guard(lock_);
        target_ = sensor ? palm_sim::make_simulated_usb_transport(std::move(sensor)) : nullptr;
    }
    std::unique_ptr<palm_data_capture::usb_device> create_device(const GUID& interface_guid) override {
        std::shared_ptr<palm_data_capture::usb_transport> target;
        {
            std::lock_guard<std::mutex> guard(lock_);
            target = target_;
        }
        return target ? target->create_device(interface_guid) : nullptr;
    }

private:
    std::mutex lock_;
    std::shared_ptr<palm_data_capture::usb_transport> target_;
};

forwarding_transport& host_transport() {
    static forwarding_transport* transport = new forwarding_transport;  // lives as long as the process
    return *transport;
}

// Served from the start, so that every capture of the process that asks for
// the simulated sensor, in this program or in a control DLL, talks to it.
[[maybe_unused]] const bool host_transport_served = (palm_simulation_serve_usb_transport(&host_transport()), true);

}  // namespace

namespace palm_test {

void install_host_sensor(std::shared_ptr<palm_sim::simulated_sensor> sensor) {
    host_transport().install(std::move(sensor));
}

void select_host_sensor() { _putenv_s("VERMO_SIMULATED_SENSOR", "host"); }

}  // namespace palm_test
