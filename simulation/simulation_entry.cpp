// The simulated sensor's library as the stand-in sensor registry loads it: its
// entry point registers the makers of the demo sensor, whose scenario places
// and removes a rendered palm on its own. On Windows palm_simulation.dll
// carries its own copy of the core, so it registers into the registry it is
// handed (the loading module's) and keeps the served transport in one place
// for every module of the process.
#include "simulation/simulation_entry.h"

#include "simulation/simulated_sensor.h"

#ifdef _WIN32
#include <mutex>

#include "simulation/simulated_usb_transport_win.h"
#endif

namespace {

#ifdef _WIN32
std::mutex& served_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

palm_data_capture::usb_transport*& served() {
    static palm_data_capture::usb_transport* transport = nullptr;
    return transport;
}

std::shared_ptr<palm_data_capture::usb_transport> make_demo_usb_transport() {
    {
        std::lock_guard<std::mutex> guard(served_lock());
        if (palm_data_capture::usb_transport* transport = served())
            return std::shared_ptr<palm_data_capture::usb_transport>(transport,
                                                                     [](palm_data_capture::usb_transport*) {});
    }
    return palm_sim::make_simulated_usb_transport(palm_sim::make_demo_sensor());
}
#else
std::shared_ptr<palm_data_capture::device_io> make_demo_device_io() { return palm_sim::make_demo_sensor(); }
#endif

}  // namespace

extern "C" {

void palm_simulation_register(palm_data_capture::sensor_factory_registry* registry) {
    if (!registry) return;
#ifdef _WIN32
    registry->register_usb_transport(&make_demo_usb_transport);
#else
    registry->register_device_io(&make_demo_device_io);
#endif
}

#ifdef _WIN32
void palm_simulation_serve_usb_transport(palm_data_capture::usb_transport* transport) {
    std::lock_guard<std::mutex> guard(served_lock());
    served() = transport;
}
#endif
}
