// Base64 encoding and decoding of template buffers. Decoding follows the
// tolerant rule the matching library has always applied (bytes outside the
// alphabet count as 64 and are not refused), but sizes its work buffer from
// the text, so a long or hostile text can never write past it.
#include "algorithm/template_string.h"

#include <cstring>
#include <exception>
#include <vector>

#include "modules/common/md5.h"

namespace {

// The standard Base64 alphabet: index i gives the character for the six-bit value i, and
// B64_offset below is built as its inverse.
constexpr char base64_map[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for each alphabet character, 64 for every other byte ("=" included).
struct b64_offset_table {
    // Indexed by the raw byte of the text, so each of the 256 unsigned char values has an entry
    // and no lookup can leave the array.
    unsigned char value[256];
    constexpr b64_offset_table() : value() {
        // Every entry starts at 64; the next loop overwrites only the 64 alphabet characters, so
        // bytes such as '=' or a line break keep 64.
        for (int i = 0; i < 256; ++i) value[i] = 64;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(base64_map[i])] = static_cast<unsigned char>(i);
    }
};
constexpr b64_offset_table B64_offset;

// unpack_feature refuses texts shorter than this before any decoding.
constexpr size_t MIN_TEXT_LENGTH = 900;
// The text of the largest template the binary form admits (1,024 cells).
constexpr size_t MAX_TEXT_LENGTH =
    static_cast<size_t>(palm_feature::user_palm_feature::MAX_CELLS) * 1024 + 8;

}  // namespace

std::string encode_template_buffer(const unsigned char* b, int length) {
    std::string out;
    if (!b || length <= 0) return out;
    // Exact output size: a one-cell buffer of 772 bytes gives (772 + 2) / 3 = 258 groups, so 1032
    // characters, matching 1024 * 1 + 8.
    out.reserve(4 * ((static_cast<size_t>(length) + 2) / 3));
    int k = 0;
    // Runs while at least three bytes remain, so b[k + 2] stays inside the buffer; afterwards
    // length - k is 0, 1 or 2.
    for (; k < length - 2; k += 3) {
        out += base64_map[b[k] >> 2];
        out += base64_map[((b[k] << 4) & 0x30) | (b[k + 1] >> 4)];
        out += base64_map[((b[k + 1] << 2) & 0x3C) | (b[k + 2] >> 6)];
        out += base64_map[b[k + 2] & 0x3F];
    }
    // Two leftover bytes (16 bits) give three characters, the last with its two low bits zero,
    // then one '='.
    if (length - k == 2) {
        out += base64_map[b[k] >> 2];
        out += base64_map[((b[k] << 4) & 0x30) | (b[k + 1] >> 4)];
        out += base64_map[(b[k + 1] << 2) & 0x3C];
        out += '=';
    } else if (length - k == 1) {
        // One leftover byte gives two characters and two '='.
        out += base64_map[b[k] >> 2];
        out += base64_map[(b[k] << 4) & 0x30];
        out += "==";
    }
    return out;
}

bool crypt_feature(const palm_feature::user_palm_feature& feature, std::string& text, std::string& digest) {
    int length = 0;
    char* buffer = feature.tobuffer(length);
    if (!buffer) return false;
    std::string encoded = encode_template_buffer(reinterpret_cast<const unsigned char*>(buffer), length);
    // Freed with delete[] to match the new[] array tobuffer returns.
    delete[] buffer;
    // The digest is taken over the encoded text, not the raw buffer, and before the move below
    // empties `encoded`; both outputs are assigned only after every step succeeded.
    digest = MD5String(encoded.c_str()).str();
    text = std::move(encoded);
    return true;
}

bool crypt_feature(const palm_feature::user_palm_feature* feature, std::string& text, std::string& digest) {
    if (!feature) return false;
    return crypt_feature(*feature, text, digest);
}

bool unpack_feature(const char* text, palm_feature::user_palm_feature& feature) {
    if (!text) return false;
    // strnlen stops after MAX_TEXT_LENGTH + 1 bytes, so an overlong or unterminated text is not
    // scanned further and fails the next test.
    const size_t n = strnlen(text, MAX_TEXT_LENGTH + 1);
    if (n < MIN_TEXT_LENGTH || n > MAX_TEXT_LENGTH) return false;
    if (n % 4 != 0) return false;

    try {
        // Each of the n / 4 groups writes exactly the three bytes 3g to 3g + 2, so the highest
        // index is 3n / 4 - 1; a failed allocation is caught below.
        std::vector<char> work(3 * n / 4, 0);
        const auto* in = reinterpret_cast<const unsigned char*>(text);
        for (size_t g = 0; g < n / 4; ++g) {
            const unsigned p = B64_offset.value[in[4 * g]];
            const unsigned q = B64_offset.value[in[4 * g + 1]];
            const unsigned r = B64_offset.value[in[4 * g + 2]];
            const unsigned s = B64_offset.value[in[4 * g + 3]];
            // The & 0xFF keeps one byte when a value of 64 sets a seventh bit: p = 64 gives p << 2
            // = 256, which the mask drops to 0.
            work[3 * g] = static_cast<char>((p << 2 | q >> 4) & 0xFF);
            work[3 * g + 1] = static_cast<char>((q << 4 | r >> 2) & 0xFF);
            work[3 * g + 2] = static_cast<char>((r << 6 | s) & 0xFF);
        }
        // A text ending in "==" carries two fewer bytes and one ending in "=" one fewer: 1032
        // characters decode to 774 bytes, less 2 gives the 772 of one cell.
        size_t length = 3 * n / 4;
        if (text[n - 2] == '=')
            length -= 2;
        else if (text[n - 1] == '=')
            length -= 1;
        if (length == 0) return false;
        // The cast is within range because n is at most MAX_TEXT_LENGTH.
        return feature.from_buffer(work.data(), static_cast<int>(length));
    } catch (const std::exception&) {
        return false;
    }
}
