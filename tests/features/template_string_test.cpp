// Template string and digest: RFC 4648 and RFC 1321 vectors, the lengths of the
// strings the system writes, the texts the decoder refuses, and a cross-check
// of string and digest against OpenSSL's independent Base64 and MD5.
#include "algorithm/template_string.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "modules/common/md5.h"
#include "tests/features/feature_fixtures.h"

using palm_feature::user_palm_feature;

namespace {

// EVP_EncodeBlock writes 4 characters for each 3 input bytes, or part of 3, and then a terminating
// NUL, which is the reason for the extra byte. It returns the length without the NUL, and the
// string is cut to that length.
std::string openssl_base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// EVP_Digest with EVP_md5 gives a 16-byte digest; each byte becomes two lowercase hex digits,
// giving the 32-character form that the tests compare against.
std::string openssl_md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// tobuffer returns an array allocated with new[] and sets length; the bytes are copied out and the
// array is freed with delete[].
std::vector<unsigned char> buffer_of(const user_palm_feature& t) {
    int length = 0;
    char* raw = t.tobuffer(length);
    std::vector<unsigned char> bytes(raw, raw + length);
    delete[] raw;
    return bytes;
}

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // The six vectors cover inputs of 1 to 6 bytes, so both one and two '=' padding characters and
    // the unpadded case are checked.
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(encode_template_buffer(reinterpret_cast<const unsigned char*>(plain), static_cast<int>(strlen(plain))),
                  encoded)
            << plain;
    // A null buffer encodes to an empty string even though a length of 3 is given.
    EXPECT_EQ(encode_template_buffer(nullptr, 3), "");
}

TEST(Md5, ReproducesTheRfc1321TestSuite) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto& [text, digest] : vectors) {
        // md5_text keeps the digest as text; every byte after the 32 hex digits must be NUL, so
        // c_str and str end at the digest.
        const md5_text d = MD5String(text);
        EXPECT_STREQ(d.c_str(), digest) << '"' << text << '"';
        for (size_t i = 32; i < sizeof d.text; ++i) ASSERT_EQ(d.text[i], '\0');
    }
    // A null text yields an empty digest instead of a hash of nothing.
    EXPECT_STREQ(MD5String(nullptr).c_str(), "");
}

// Lengths around the 56-byte padding boundary and multi-block inputs, fed in
// uneven pieces, against OpenSSL.
TEST(Md5, PiecewiseUpdatesMatchOpenSsl) {
    std::mt19937 rng(11);
    // In MD5, 56 bytes is the point where the length no longer fits in the last block; 64 is one
    // block; 119 and 120 are the same boundary in the second block; 1000 and 4099 span many
    // blocks.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u, 4099u}) {
        std::string text(length, '\0');
        // The characters run from '!' through 90 printable codes, with no NUL, so text.c_str()
        // passes MD5String the whole length.
        for (char& c : text) c = static_cast<char>('!' + rng() % 90);
        md5 context;
        size_t at = 0;
        while (at < length) {
            // Pieces of 1 to 70 bytes, cut to what remains, make updates that straddle the 64-byte
            // block boundary.
            const size_t piece = std::min<size_t>(1 + rng() % 70, length - at);
            context.Update(reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<unsigned>(piece));
            at += piece;
        }
        context.Finalize();
        EXPECT_EQ(std::string(PrintMD5(context.digest).c_str()), openssl_md5_hex(text)) << length;
        EXPECT_EQ(MD5String(text.c_str()).str(), openssl_md5_hex(text)) << length;
    }
}

// A 3000-byte file is read in more than one block and must hash like the same text. Once the file
// is removed, MD5File returns an empty string.
TEST(Md5, FileDigestEqualsTextDigestAndMissingFileIsEmpty) {
    const auto file = (std::filesystem::temp_directory_path() / "palm_features_md5file").string();
    const std::string text(3000, 'q');
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    EXPECT_EQ(MD5File(file.c_str()).str(), openssl_md5_hex(text));
    std::remove(file.c_str());
    EXPECT_STREQ(MD5File(file.c_str()).c_str(), "");
}

class TemplateStringCells : public ::testing::TestWithParam<std::pair<int, size_t>> {};

// A template of n cells has a buffer of 4 + 768n bytes. For one cell that is 772 bytes, and 4 ×
// ceil(772 / 3) = 1032 characters. Because 768 is a multiple of 3 and 4 leaves 1, the buffer
// length always leaves remainder 1 mod 3, which is why every string ends in "==".
TEST_P(TemplateStringCells, HasTheFixedLengthMatchesOpenSslAndDecodesBack) {
    const auto [cells, length] = GetParam();
    const user_palm_feature t = feature_fixtures::random_template(cells, 200 + cells);
    std::string text, digest;
    ASSERT_TRUE(crypt_feature(t, text, digest));
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(text.substr(text.size() - 2), "==");
    EXPECT_EQ(text, openssl_base64(buffer_of(t)));
    // The digest is the MD5 of the Base64 text, not of the raw buffer.
    EXPECT_EQ(digest, openssl_md5_hex(text));
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);

    user_palm_feature back;
    ASSERT_TRUE(unpack_feature(text.c_str(), back));
    EXPECT_TRUE(feature_fixtures::same_cells(t, back));
}

// 5 cells give 3844 bytes and 4 × 1282 = 5128 characters; 25 cells give 19204 bytes and 4 × 6402 =
// 25608 characters.
INSTANTIATE_TEST_SUITE_P(Cells, TemplateStringCells,
                         ::testing::Values(std::make_pair(1, size_t{1032}), std::make_pair(5, size_t{5128}),
                                           std::make_pair(25, size_t{25608})));

// crypt_feature has an overload for a reference and one for a pointer. Both refuse, and neither
// output string is written.
TEST(CryptFeature, RefusesAnEmptyOrMissingTemplateLeavingTheStrings) {
    std::string text = "keep", digest = "me";
    EXPECT_FALSE(crypt_feature(user_palm_feature(), text, digest));
    EXPECT_FALSE(crypt_feature(static_cast<const user_palm_feature*>(nullptr), text, digest));
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(digest, "me");
}

struct unpack_case {
    const char* name;
    std::string text;
    bool accepted;
};

std::string one_cell_text() {
    std::string text, digest;
    // The return value is not checked; a one-cell template gives the 1032-character text that the
    // cases below change.
    crypt_feature(feature_fixtures::random_template(1, 5), text, digest);
    return text;
}

class UnpackRefusal : public ::testing::TestWithParam<unpack_case> {};

// Only the accepted flag is compared; the decoded contents of t are not examined.
TEST_P(UnpackRefusal, AnswersWithoutTouchingMemoryItDoesNotOwn) {
    const auto& c = GetParam();
    user_palm_feature t;
    EXPECT_EQ(unpack_feature(c.text.c_str(), t), c.accepted);
}

std::vector<unpack_case> unpack_cases() {
    const std::string valid = one_cell_text();
    std::string count_damaged = valid;
    // Character 2 sits in the first group of four, which decodes to buffer bytes 0 to 2, the
    // count.
    count_damaged[2] = '/';  // the second count byte becomes 0x0F: a count of 3841
    std::string unpadded = valid;
    // The last group then decodes to three bytes instead of one, so the buffer is 774 bytes
    // instead of 772.
    unpadded.replace(unpadded.size() - 2, 2, "AA");  // two more bytes behind the cell, ignored
    // 896 'A's decode to 672 zero bytes, a count of zero. The largest template has 1024 cells,
    // 786436 bytes or 1048584 = 1024 × 1024 + 8 characters, so 1024 × 1024 + 12 is one group
    // longer. Dropping the last group leaves 771 bytes, one short of a full cell.
    std::vector<unpack_case> cases = {
        {"valid_one_cell", valid, true},
        {"valid_base64_of_896_chars", std::string(896, 'A'), false},
        {"not_a_multiple_of_four", valid + "A", false},
        {"count_damaged", count_damaged, false},
        {"longer_than_the_largest_template", std::string(1024 * 1024 + 12, 'A'), false},
        {"all_bytes_outside_the_alphabet", std::string(1032, '\xff'), false},
        {"padding_replaced_by_data", unpadded, true},
        {"one_group_short", valid.substr(0, valid.size() - 4), false},
    };
    return cases;
}

// Each case is named by its name field, which must therefore use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnpackRefusal, ::testing::ValuesIn(unpack_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackFeature, NullTextIsRefused) {
    user_palm_feature t;
    EXPECT_FALSE(unpack_feature(nullptr, t));
}

// A damaged character is not refused as such: it decodes as 64 and changes
// the code bytes it covers.
TEST(UnpackFeature, ASpaceDecodesAsSixtyFourAndChangesTheCode) {
    const user_palm_feature t = feature_fixtures::random_template(1, 77);
    std::string text, digest;
    ASSERT_TRUE(crypt_feature(t, text, digest));
    // Characters 100 to 103 form group 25, which decodes to buffer bytes 75 to 77. These lie
    // within bytes 4 to 387, the first feature of cell 0, so only that feature changes.
    text[101] = ' ';  // within the first feature's bytes
    user_palm_feature back;
    ASSERT_TRUE(unpack_feature(text.c_str(), back));
    ASSERT_EQ(back.size(), 1);
    // The second feature's bytes lie beyond the damaged group and must decode unchanged.
    EXPECT_FALSE(feature_fixtures::same_code(back[0].first, t[0].first));
    EXPECT_TRUE(feature_fixtures::same_code(back[0].second, t[0].second));
}

}  // namespace
