// The process-wide choice of USB transport for the Windows capture: an
// installed one (tests), the simulated sensor when VERMO_SIMULATED_SENSOR is
// set (the demo controls and the run command), else WinUSB.
#include "data_capture/usb_transport_win.h"

#include <cstdlib>
#include <mutex>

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

// Defined with the simulated sensor; used when VERMO_SIMULATED_SENSOR is set.
std::shared_ptr<usb_transport> make_environment_simulated_usb_transport();

std::shared_ptr<usb_transport> get_usb_transport() {
    std::lock_guard<std::mutex> guard(seam_lock());
    std::shared_ptr<usb_transport>& transport = installed();
    if (!transport) {
        const char* simulated = std::getenv("VERMO_SIMULATED_SENSOR");
        if (simulated && *simulated) transport = make_environment_simulated_usb_transport();
        if (!transport) transport = make_winusb_transport();
    }
    return transport;
}

void set_usb_transport(std::shared_ptr<usb_transport> transport) {
    std::lock_guard<std::mutex> guard(seam_lock());
    installed() = std::move(transport);
}

}  // namespace palm_data_capture
