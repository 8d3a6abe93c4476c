// One line that names what failed when a start cannot go on for a reason only
// a person can mend (no sensor, a device that will not open, a data folder
// that cannot be written). It goes to standard error; on Windows also to the
// debugger output, where the developers of the controls look, since a control
// in a browser has no console.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace palm_data_capture {

// Texts a caller passes (a device id) are shown whole up to this length; a
// line as a whole up to the longer one. A page may pass megabytes, which
// would otherwise go to standard error and the debugger output at each start.
constexpr std::size_t shown_text_limit = 64;
constexpr std::size_t failure_line_limit = 4096;

// `text` as a failure line shows it: whole when short, else its start and
// how long it is.
inline std::string shown_text(const std::string& text, std::size_t limit = shown_text_limit) {
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "... (" + std::to_string(text.size()) + " characters)";
}

inline void report_failure_line(const std::string& whole_line) {
    const std::string line = shown_text(whole_line, failure_line_limit);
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
