// The system's text of a Win32 error, for the lines a failed start prints.
#pragma once

#include <string>

namespace palm_data_capture {

// The message of `error` (a GetLastError value) with its number.
std::string win32_error_text(unsigned long error);

}  // namespace palm_data_capture
