// Where the registry gets the platform's capture objects: on Windows the USB
// sensor capture (through the transport seam, so the simulated sensor serves
// it when selected).
#include "data_capture/palm_data_capture.h"
#include "data_capture/palm_data_capture_win.h"

namespace palm_data_capture {

std::unique_ptr<i_data_capture> make_platform_capture(const std::string& key) {
    return std::make_unique<data_capture>(key);
}

}  // namespace palm_data_capture
