// The Windows text helpers. The codecvt conversions keep their historical
// behaviour (global locale, partial result on failure, a line on standard
// error) because prompt texts rely on it; paths and device ids use
// wstring_to_ansi, which never hands on a cut path.
#include "windows/cx_string.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <vector>

namespace {

// string_format writes at most this many bytes including the terminator, so longer output is cut
// to 65533 characters.
constexpr std::size_t FORMAT_BUFFER_SIZE = 65534;

// Names a codecvt result for the standard-error line, which the converters print only when a
// result is not ok.
const char* result_word(std::codecvt_base::result result) {
    switch (result) {
        case std::codecvt_base::partial: return "partial";
        case std::codecvt_base::error: return "error";
        case std::codecvt_base::noconv: return "noconv";
        default: return "unknown";
    }
}

using wide_codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

}  // namespace

// The first eight elements of id, each as two uppercase hex digits: sixteen characters plus the
// terminator fill text exactly.
std::string esam_id_to_string(const palm_data_capture::camera_esam_id& id) {
    char text[17];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", id.id[0], id.id[1], id.id[2], id.id[3],
                  id.id[4], id.id[5], id.id[6], id.id[7]);
    return text;
}

namespace cx_string {

std::string format_version(unsigned version) {
    return string_format("%d.%d.%d.%d", static_cast<int>((version >> 28) & 0xF),
                         static_cast<int>((version >> 24) & 0xF), static_cast<int>((version >> 16) & 0xFF),
                         static_cast<int>(version & 0xFFFF));
}

// A null format, or a vsnprintf failure, gives an empty string. Because the result is read up to
// the first zero, a formatted zero (a %c of 0, say) ends it there.
std::string string_format(const char* format, ...) {
    if (!format) return std::string();
    std::vector<char> buffer(FORMAT_BUFFER_SIZE, '\0');
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    if (written < 0) return std::string();
    return std::string(buffer.data());
}

// Each narrow byte yields at most one wide character, so text.size() slots are enough. The last
// zero is never written and ends the result. On partial or error, what was converted before the
// stop is kept, because the buffer starts zeroed.
std::wstring string_to_wstring(const std::string& text) {
    const wide_codecvt& facet = std::use_facet<wide_codecvt>(std::locale());
    std::vector<wchar_t> buffer(text.size() + 1, L'\0');
    std::mbstate_t state{};
    const char* from_next = nullptr;
    wchar_t* to_next = nullptr;
    const auto result = facet.in(state, text.data(), text.data() + text.size(), from_next, buffer.data(),
                                 buffer.data() + text.size(), to_next);
    if (result != std::codecvt_base::ok) std::fprintf(stderr, "%s, please check in_cvt_state.\n", result_word(result));
    return std::wstring(buffer.data());
}

// Allows four bytes per wide character. The extra zero past the output limit is never written, so
// it terminates whatever out produced, including a partial result.
std::string wstring_to_string(const std::wstring& text) {
    const wide_codecvt& facet = std::use_facet<wide_codecvt>(std::locale());
    std::vector<char> buffer(4 * text.size() + 1, '\0');
    std::mbstate_t state{};
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    const auto result = facet.out(state, text.data(), text.data() + text.size(), from_next, buffer.data(),
                                  buffer.data() + 4 * text.size(), to_next);
    if (result != std::codecvt_base::ok)
        std::fprintf(stderr, "%s, please check out_cvt_state.\n", result_word(result));
    return std::string(buffer.data());
}

// A length of -1 counts the terminator, so size includes it: empty text gives size 1 and an empty
// result. Input after an embedded zero is dropped.
std::wstring utf8_to_wstring(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size);
    return std::wstring(buffer.data());
}

std::string wstring_to_utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr);
    return std::string(buffer.data());
}

// out is cleared first, so any false return leaves it empty. Text is accepted only when no default
// character was substituted and the text converts back unchanged.
bool wstring_to_ansi(const std::wstring& text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    // An embedded zero would cut the path for every narrow file call.
    if (text.find(L'\0') != std::wstring::npos) return false;
    const int length = static_cast<int>(text.size());
    BOOL substituted = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr,
                                         &substituted);
    if (size <= 0 || substituted) return false;
    std::string converted(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, &converted[0], size, nullptr,
                            &substituted) != size ||
        substituted)
        return false;
    // The code page may lack a character without a default being used (a lone
    // surrogate, say): only a text that comes back unchanged is exact.
    const int back = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, converted.data(), size, nullptr, 0);
    // With back at zero the string is empty and the condition below returns false, so round_trip
    // is never written out of range.
    std::wstring round_trip(static_cast<std::size_t>(back > 0 ? back : 0), L'\0');
    if (back <= 0 || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, converted.data(), size, &round_trip[0],
                                         back) != back ||
        round_trip != text)
        return false;
    out = std::move(converted);
    return true;
}

// An empty text gives no parts, and an empty separator gives the whole text. Otherwise a trailing
// separator yields a final empty part: "a,,b," split on "," gives "a", "", "b", "".
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::string rest = text;
    std::string::size_type at;
    while (rest.size() >= separator.size() && (at = rest.find(separator)) != std::string::npos) {
        parts.push_back(rest.substr(0, at));
        rest = rest.substr(at + separator.size());
    }
    parts.push_back(rest);
    return parts;
}

// Both sides go through UTF-8 so the byte-wise split can match wide separators. A zero inside text
// or separator ends it at that point.
std::vector<std::wstring> split_cstring(const std::wstring& text, const std::wstring& separator) {
    std::vector<std::wstring> parts;
    for (const std::string& part : split(wstring_to_utf8(text), wstring_to_utf8(separator)))
        parts.push_back(utf8_to_wstring(part));
    return parts;
}

namespace {

// The explicit length keeps embedded zeros. Input the code page cannot convert (length 0) gives an
// empty string.
std::wstring code_page_to_wstring(UINT code_page, const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
    return wide;
}

}  // namespace

std::wstring ansi_to_wstring(const std::string& text) { return code_page_to_wstring(CP_ACP, text); }

// Uses the calling thread's ANSI code page, whereas ansi_to_wstring uses the system's.
std::wstring thread_ansi_to_wstring(const std::string& text) {
    return code_page_to_wstring(CP_THREAD_ACP, text);
}

}  // namespace cx_string
