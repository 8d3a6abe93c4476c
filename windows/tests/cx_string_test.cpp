// The Windows text helpers: the chip id and firmware version texts, formatting,
// splitting, the UTF-8 and codecvt conversions (with the codecvt failure
// report), and the exact ANSI conversion of paths. Runs in a process whose ANSI
// code page is 1252 (the test's environment sets the locale).
#include "windows/cx_string.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;
using wstrings = std::vector<std::wstring>;

// A data path under a folder named in Chinese ("掌纹数据", palm data).
const std::wstring CHINESE_PATH = L"C:\\users\\\u638C\u7EB9\u6570\u636E";

TEST(esam_id_to_string, writes_each_byte_as_two_upper_case_digits_in_stored_order) {
    struct row {
        unsigned char bytes[8];
        const char* text;
    };
    const row rows[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000000"},
        {{0xFF, 0x0A, 0xB0, 0x00, 0x10, 0x01, 0xFE, 0x7F}, "FF0AB0001001FE7F"},
    };
    for (const row& r : rows) {
        palm_data_capture::camera_esam_id id;
        std::copy(r.bytes, r.bytes + 8, id.id);
        EXPECT_EQ(esam_id_to_string(id), r.text);
    }
    EXPECT_EQ(esam_id_to_string(palm_data_capture::camera_esam_id{}), palm_data_capture::DEFAULT_DEVICE_KEY);
}

TEST(format_version, takes_four_bit_four_bit_eight_bit_and_sixteen_bit_fields) {
    const std::pair<unsigned, const char*> rows[] = {
        {0xFFFFFFFFu, "15.15.255.65535"},
        {0u, "0.0.0.0"},
        {0x12345678u, "1.2.52.22136"},
        {0x00010002u, "0.0.1.2"},
    };
    for (const auto& r : rows) EXPECT_EQ(cx_string::format_version(r.first), r.second) << std::hex << r.first;
}

TEST(string_format, formats_and_cuts_at_the_buffer) {
    EXPECT_EQ(cx_string::string_format("%s:%d", "cam", 7), "cam:7");
    EXPECT_EQ(cx_string::string_format("%02X", 0xA), "0A");
    const std::string long_text(70000, 'x');
    EXPECT_EQ(cx_string::string_format("%s", long_text.c_str()).size(), 65533u);
}

TEST(split, table_of_cases) {
    struct row {
        const char* name;
        std::string text, separator;
        strings parts;
    };
    const row rows[] = {
        {"two lines", "a\nb", "\n", {"a", "b"}},
        {"trailing separator", "a\n", "\n", {"a", ""}},
        {"only the separator", "\n", "\n", {"", ""}},
        {"empty text", "", "\n", {}},
        {"empty separator", "a\nb", "", {"a\nb"}},
        {"no separator in text", "abc", "\r\n", {"abc"}},
        {"separator longer than text", "a", "\r\n", {"a"}},
        {"multi-character separator", "x\r\ny\r\n\r\nz", "\r\n", {"x", "y", "", "z"}},
    };
    for (const row& r : rows) EXPECT_EQ(cx_string::split(r.text, r.separator), r.parts) << r.name;
}

TEST(split_cstring, splits_wide_text_with_characters_outside_ascii) {
    const wstrings parts = cx_string::split_cstring(L"\u8BF7\u653E\u624B\n\u638C\u5FC3", L"\n");
    EXPECT_EQ(parts, (wstrings{L"\u8BF7\u653E\u624B", L"\u638C\u5FC3"}));
    EXPECT_EQ(cx_string::split_cstring(L"\n", L"\n"), (wstrings{L"", L""}));
    EXPECT_TRUE(cx_string::split_cstring(L"", L"\n").empty());
}

TEST(utf8, round_trips_and_matches_the_utf8_bytes) {
    const std::string utf8 = "\xE6\x8E\x8C\xE7\xBA\xB9 palm";  // 掌纹 palm
    EXPECT_EQ(cx_string::utf8_to_wstring(utf8), L"\u638C\u7EB9 palm");
    EXPECT_EQ(cx_string::wstring_to_utf8(L"\u638C\u7EB9 palm"), utf8);
    EXPECT_EQ(cx_string::wstring_to_utf8(L""), "");
    EXPECT_EQ(cx_string::utf8_to_wstring(""), L"");
}

TEST(codecvt_conversions, under_the_c_locale_stop_at_the_first_character_outside_ascii) {
    EXPECT_EQ(cx_string::string_to_wstring("C:\\data"), L"C:\\data");
    EXPECT_EQ(cx_string::wstring_to_string(L"C:\\data"), "C:\\data");
    testing::internal::CaptureStderr();
    const std::string cut = cx_string::wstring_to_string(CHINESE_PATH);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cut, "C:\\users\\");
    EXPECT_NE(report.find(", please check out_cvt_state.\n"), std::string::npos) << report;
}

TEST(wstring_to_ansi, refuses_a_path_the_code_page_cannot_hold_instead_of_cutting_it) {
    ASSERT_EQ(GetACP(), 1252u) << "this test runs under a Western code page";
    std::string out = "left over";
    EXPECT_FALSE(cx_string::wstring_to_ansi(CHINESE_PATH, out));
    EXPECT_EQ(out, "");
    // A character with a best-fit stand-in is no exact path either.
    EXPECT_FALSE(cx_string::wstring_to_ansi(L"C:\\\u0100", out));
    EXPECT_TRUE(cx_string::wstring_to_ansi(L"C:\\caf\u00E9\\data", out));
    EXPECT_EQ(out, "C:\\caf\xE9\\data");
    EXPECT_TRUE(cx_string::wstring_to_ansi(L"", out));
    EXPECT_EQ(out, "");
}

// The way back of what the controls store: the code page's bytes, not the C
// locale's ASCII (which stops at the first other character).
TEST(ansi_to_wstring, widens_the_code_page_bytes_that_wstring_to_ansi_wrote) {
    ASSERT_EQ(GetACP(), 1252u) << "this test runs under a Western code page";
    const std::wstring text = L"C:\\caf\u00E9\\Gr\u00FC\u00DFe";
    std::string narrow;
    ASSERT_TRUE(cx_string::wstring_to_ansi(text, narrow));
    EXPECT_EQ(cx_string::ansi_to_wstring(narrow), text);
    EXPECT_EQ(cx_string::ansi_to_wstring("\x80"), L"\u20AC") << "the euro sign of code page 1252";
    EXPECT_EQ(cx_string::ansi_to_wstring(""), L"");
}

}  // namespace
