// The process-wide choice of USB transport for the Windows capture: an
// installed one (tests), the stand-in sensor registry's when
// VERMO_SIMULATED_SENSOR is set (the simulated sensor), else WinUSB.
#include "data_capture/usb_transport_win.h"

#include <mutex>

#include "data_capture/sensor_factories.h"

namespace palm_data_capture {

namespace {

std::mutex& seam_lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<usb_transport>& installed() {
    static auto* transport = new std::shared_ptr<usb_transport>;
    return *transport;
}

}  // namespace

std::shared_ptr<usb_transport> get_usb_transport() {
    std::lock_guard<std::mutex> guard(seam_lock());
    std::shared_ptr<usb_transport>& transport = installed();
    if (!transport) {
        transport = make_environment_usb_transport();
        if (!transport) transport = make_winusb_transport();
    }
    return transport;
}

void set_usb_transport(std::shared_ptr<usb_transport> transport) {
    std::lock_guard<std::mutex> guard(seam_lock());
    installed() = std::move(transport);
}

}  // namespace palm_data_capture
