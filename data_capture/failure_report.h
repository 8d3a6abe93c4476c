// One line that names what failed when a start cannot go on for a reason only
// a person can mend (no sensor, a device that will not open, a data folder
// that cannot be written). It goes to standard error; on Windows also to the
// debugger output, where the developers of the controls look, since a control
// in a browser has no console.
#pragma once

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace palm_data_capture {

inline void report_failure_line(const std::string& line) {
    // After any line the caller printed on standard output, not before it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
#if defined(_WIN32)
    // Paths are narrow strings in the process's code page, as the debugger
    // output's narrow form takes them.
    OutputDebugStringA((line + "\n").c_str());
#endif
}

}  // namespace palm_data_capture
