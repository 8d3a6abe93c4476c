// Text helpers of the Windows pieces: the chip id as a device id, the firmware
// version as text, printf-style formatting, conversions between the core's
// narrow strings and the wide strings of the Windows user interface and COM,
// and splitting prompt text into lines. The capture (device selection), the
// workflow environment (registry keys, calibration file name), the views and
// the controls share them.
#pragma once

#include <string>
#include <vector>

#include "data_capture/palm_data_capture.h"

// The chip id as 16 upper-case hexadecimal digits, bytes in stored order; eight
// zero bytes give the default sensor's key.
std::string esam_id_to_string(const palm_data_capture::camera_esam_id& id);

namespace cx_string {

// "%d.%d.%d.%d" of bits 31-28, 27-24, 23-16 and 15-0.
std::string format_version(unsigned version);

// printf into a buffer of 65,534 characters (the text is cut there); a
// formatting error gives "".
std::string string_format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#endif
    ;

// Through the codecvt facet of the global locale. A conversion that does not
// succeed is reported on standard error and gives the characters converted
// before the failure (under the "C" locale that is the text up to the first
// character outside ASCII).
std::wstring string_to_wstring(const std::string& text);
std::string wstring_to_string(const std::wstring& text);

// UTF-8 through the Win32 code-page conversion.
std::wstring utf8_to_wstring(const std::string& text);
std::string wstring_to_utf8(const std::wstring& text);

// The narrow form of a device id or file-system path for the core, in the
// process's ANSI code page, which is how the C runtime and the narrow Win32
// file calls read it back. False, with `out` emptied, when a character has no
// exact form in that code page: a caller must refuse such a path rather than
// go on with a cut or substituted one that names another folder.
bool wstring_to_ansi(const std::wstring& text, std::string& out);

// The way back of wstring_to_ansi: narrow text in the process's ANSI code page.
std::wstring ansi_to_wstring(const std::string& text);

// Narrow text of the core in the calling thread's ANSI code page, as the
// views draw it and hand it on.
std::wstring thread_ansi_to_wstring(const std::string& text);

// The parts of `text` between occurrences of `separator`; "" gives no part,
// an empty separator the whole text, and a trailing separator an empty part.
std::vector<std::string> split(const std::string& text, const std::string& separator);
// split over UTF-8, for wide text.
std::vector<std::wstring> split_cstring(const std::wstring& text, const std::wstring& separator);

}  // namespace cx_string
