/*
 * Turns a Win32 error number into the system's message, trimmed of trailing line breaks and
 * spaces, with the number appended in parentheses.
 */
#include "data_capture/win32_error_win.h"

#include <windows.h>

namespace palm_data_capture {

std::string win32_error_text(unsigned long error) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    // Cut trailing CR, LF and spaces so the text fits within one printed line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    // A code with no system text still yields "error (N)".
    if (message.empty()) message = "error";
    return message + " (" + std::to_string(error) + ")";
}

}  // namespace palm_data_capture
