// The process-wide choice of USB transport for the Windows capture: an
// installed one (tests), the simulated sensor when VERMO_SIMULATED_SENSOR is
// set (the demo controls and the run command; "host": the hosting program's),
// else WinUSB.
#include "data_capture/usb_transport_win.h"

#include <cstdlib>
#include <cstring>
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

// With VERMO_SIMULATED_SENSOR=host the program that loaded this module serves
// the sensor through its export "palm_host_usb_transport" (a transport it owns
// for the life of the process). An ActiveX control carries its own copy of the
// capture; this lets a test client put the simulated sensor it drives behind
// the control's capture. Null when the program has no such export.
std::shared_ptr<usb_transport> host_program_transport() {
    using entry_point = usb_transport* (*)();
    const auto entry = reinterpret_cast<entry_point>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "palm_host_usb_transport")));
    usb_transport* transport = entry ? entry() : nullptr;
    return transport ? std::shared_ptr<usb_transport>(transport, [](usb_transport*) {}) : nullptr;
}

std::shared_ptr<usb_transport> get_usb_transport() {
    std::lock_guard<std::mutex> guard(seam_lock());
    std::shared_ptr<usb_transport>& transport = installed();
    if (!transport) {
        const char* simulated = std::getenv("VERMO_SIMULATED_SENSOR");
        if (simulated && std::strcmp(simulated, "host") == 0) {
            transport = host_program_transport();
        } else if (simulated && *simulated) {
            transport = make_environment_simulated_usb_transport();
        }
        if (!transport) transport = make_winusb_transport();
    }
    return transport;
}

void set_usb_transport(std::shared_ptr<usb_transport> transport) {
    std::lock_guard<std::mutex> guard(seam_lock());
    installed() = std::move(transport);
}

}  // namespace palm_data_capture
