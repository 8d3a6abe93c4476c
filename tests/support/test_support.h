// Shared helpers for the test executables.
#pragma once

#include <string>

namespace palm_test {

// A new, empty folder under the system's temporary folder, named from `stem`
// and made only for the caller; "" when none could be made.
std::string make_temp_dir(const std::string& stem);

}  // namespace palm_test
