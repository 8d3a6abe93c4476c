// USB sensor scope for the Windows capture tests.
#include "tests/windows_capture/usb_sensor_scope.h"

#include <windows.h>

#include "data_capture/palm_data_capture.h"
#include "data_capture/usb_transport_win.h"
#include "simulation/simulated_usb_transport_win.h"

namespace palm_test {

// The caller's timing is saved in the initialiser list before the shortened timing replaces it, so
// the destructor can put it back. Without attach_node no sensor node is added.
usb_sensor_scope::usb_sensor_scope(palm_sim::simulated_sensor::settings settings, bool attach_node)
    : sensor(std::make_shared<palm_sim::simulated_sensor>(settings)), saved_timing_(palm_data_capture::get_timing()) {
    if (attach_node) sensor->add_node(palm_sim::make_sensor_node(SIM_CHIP_ID));
    palm_data_capture::set_timing(fast_timing());
    palm_data_capture::set_usb_transport(palm_sim::make_simulated_usb_transport(sensor));
}

// Captures are shut down while the simulated transport is still installed. Only then is the
// transport cleared and the saved timing restored.
usb_sensor_scope::~usb_sensor_scope() {
    palm_data_capture::shut_down("");
    palm_data_capture::set_usb_transport(nullptr);
    palm_data_capture::set_timing(saved_timing_);
}

// A linear scan over the sensor's log, keeping log order and copying each match. The bound is
// strict: the event with sequence `after` itself is excluded.
std::vector<palm_sim::sim_event> usb_sensor_scope::events_after(
    std::uint64_t after, const std::function<bool(const palm_sim::sim_event&)>& match) const {
    std::vector<palm_sim::sim_event> found;
    for (const palm_sim::sim_event& event : sensor->events())
        if (event.sequence > after && match(event)) found.push_back(event);
    return found;
}

// Each attempt is one get_latest_frame call. The loop stops at the first success; zero attempts
// returns false without calling it.
bool next_frame(palm_data_capture::data_capture& capture, palm_share::frame_info& frame, int attempts) {
    for (int i = 0; i < attempts; ++i)
        if (capture.get_latest_frame(frame)) return true;
    return false;
}

std::function<bool(const palm_sim::sim_event&)> control_with(unsigned char code) {
    // The code is captured by value, so the predicate stays usable after the argument is gone.
    return [code](const palm_sim::sim_event& event) {
        return event.kind == palm_sim::sim_event::usb_control && event.setup.request == code;
    };
}

std::uint32_t frame_stamp(const palm_share::palm_image& visible) {
    const unsigned char* pixels = visible.GetBuffer();
    // Little-endian: bytes 0x01, 0x02, 0, 0 give 0x0201, i.e. 513. The image buffer must hold at
    // least four bytes.
    return std::uint32_t(pixels[0]) | std::uint32_t(pixels[1]) << 8 | std::uint32_t(pixels[2]) << 16 |
           std::uint32_t(pixels[3]) << 24;
}

void ensure_boot_id() {
    HKEY key = nullptr;
    // The key is opened or created with read and write access. If that fails, nothing is done.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters", 0,
                        nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD value = 0, size = sizeof value;
    // The value is written as 1 only when it cannot be read, so an existing BootId is kept.
    if (RegQueryValueExA(key, "BootId", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) {
        value = 1;
        RegSetValueExA(key, "BootId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    RegCloseKey(key);
}

}  // namespace palm_test
