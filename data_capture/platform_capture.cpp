// Where the registry gets the platform's capture objects. The Linux sensor
// capture is not in this build yet, so the registry makes none by default;
// tests inject their own objects through set_capture_factory.
#include "data_capture/palm_data_capture.h"

namespace palm_data_capture {

std::unique_ptr<i_data_capture> make_platform_capture(const std::string&) { return nullptr; }

}  // namespace palm_data_capture
