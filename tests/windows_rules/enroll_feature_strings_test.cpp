// The strings the enrollment control reports for a finished template: the
// system's template string and digest, widened character for character, and
// nothing at all (the previous strings kept) when they cannot be made.
#include "windows/enroll/feature_strings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a template of `cells` cells whose two codes differ per cell and per word, so templates of
// different sizes give different strings; the unsigned products wrap modulo 2^32.
palm_feature::user_palm_feature template_of(int cells) {
    palm_feature::user_palm_feature feature;
    for (int c = 0; c < cells; ++c) {
        palm_feature::palm_cell<palm_feature::single_feature> cell;
        for (int w = 0; w < palm_feature::single_feature::CODE_WORDS; ++w) {
            cell.first.code[w] = 0x9E3779B9u * static_cast<std::uint32_t>(c * 97 + w + 1);
            cell.second.code[w] = 0x85EBCA6Bu * static_cast<std::uint32_t>(c * 89 + w + 3);
        }
        feature.add(cell);
    }
    return feature;
}

TEST(enroll_feature_strings, TheSystemsTemplateStringAndDigestWidened) {
    for (const int cells : {1, 5, 25}) {
        const palm_feature::user_palm_feature feature = template_of(cells);
        std::string text, digest;
        // The expected strings come straight from crypt_feature, so this test checks only the
        // widening to wide characters and the lengths, not the encoding itself.
        ASSERT_TRUE(crypt_feature(feature, text, digest));
        std::wstring feature_str = L"previous", md5_str = L"previous";
        ASSERT_TRUE(enroll_ocx::make_feature_strings(&feature, feature_str, md5_str)) << cells;
        EXPECT_EQ(feature_str, std::wstring(text.begin(), text.end())) << cells;
        EXPECT_EQ(md5_str, std::wstring(digest.begin(), digest.end())) << cells;
        // For 25 cells the template string is 1024 * 25 + 8 = 25608 characters long, and the
        // digest is always 32.
        EXPECT_EQ(feature_str.size(), static_cast<std::size_t>(1024 * cells + 8)) << cells;
        EXPECT_EQ(md5_str.size(), 32u);
    }
}

TEST(enroll_feature_strings, NoTemplateOrNoCellsLeavesThePreviousStrings) {
    std::wstring feature_str = L"previous template", md5_str = L"previous digest";
    EXPECT_FALSE(enroll_ocx::make_feature_strings(nullptr, feature_str, md5_str));
    const palm_feature::user_palm_feature empty;
    // A template with no cells is refused in the same way as a null pointer, and neither refusal
    // writes to the strings passed in.
    EXPECT_FALSE(enroll_ocx::make_feature_strings(&empty, feature_str, md5_str));
    EXPECT_EQ(feature_str, L"previous template");
    EXPECT_EQ(md5_str, L"previous digest");
}

}  // namespace
