// Where the registry gets the platform's capture objects on Windows. The USB
// capture is not part of this build yet: the factory answers no object, so
// every start on the platform's sensor fails cleanly, while capture objects
// injected through set_capture_factory serve as on Linux.
#if defined(_WIN32)

#include "data_capture/palm_data_capture.h"

namespace palm_data_capture {

std::unique_ptr<i_data_capture> make_platform_capture(const std::string&) { return nullptr; }

}  // namespace palm_data_capture

#endif
