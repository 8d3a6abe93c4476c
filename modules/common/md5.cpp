// MD5 as RFC 1321 defines it, written from the RFC's description: 64-byte
// blocks, four rounds of sixteen steps, little-endian words throughout.
#include "modules/common/md5.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// The four chaining words every digest starts from; Init copies them into state.
constexpr unsigned int kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step shift amounts, by round and step within a group of four.
constexpr unsigned int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(abs(sin(i + 1)) * 2^32), the RFC's table.
constexpr unsigned int kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Each n comes from kShift and so lies between 4 and 23, which keeps both shifts below 32.
inline unsigned int rotate_left(unsigned int x, unsigned int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void md5::Init() {
    std::memcpy(state, kInit, sizeof state);
    count[0] = count[1] = 0;
    std::memset(buffer, 0, sizeof buffer);
    std::memset(digest, 0, sizeof digest);
}

// Appends bytes to the message: whole 64-byte blocks are folded into state at once, and the rest
// waits in buffer for the next Update or for Finalize.
void md5::Update(const unsigned char* input, unsigned int length) {
    // The number of bytes already waiting in buffer: the bit count divided by 8, modulo 64.
    unsigned int index = (count[0] >> 3) & 0x3F;
    const unsigned int added_bits = length << 3;
    count[0] += added_bits;
    // The low word wrapped, so its carry goes into the high word; the next line adds the bits of
    // length * 8 that do not fit in 32 bits.
    if (count[0] < added_bits) ++count[1];
    count[1] += length >> 29;

    // Example: 10 bytes waiting and 100 new ones give part 54; the buffer is filled and
    // transformed, no whole block remains (54 + 63 is not below 100), and the last 46 bytes go to
    // buffer[0], matching 110 mod 64.
    const unsigned int part = 64 - index;
    unsigned int i = 0;
    if (length >= part) {
        std::memcpy(&buffer[index], input, part);
        Transform(buffer);
        for (i = part; i + 63 < length; i += 64) Transform(&input[i]);
        index = 0;
    }
    std::memcpy(&buffer[index], &input[i], length - i);
}

// The bit count is encoded before padding, since the two Update calls below add to count.
void md5::Finalize() {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    Encode(bits, count, 8);
    const unsigned int index = (count[0] >> 3) & 0x3F;
    // Pads to 56 bytes past a block boundary, leaving room for the 8-byte length. Example: index
    // 60 gives 60 bytes of padding, then 120 + 8 = 128, two whole blocks.
    const unsigned int pad_length = index < 56 ? 56 - index : 120 - index;
    Update(padding, pad_length);
    Update(bits, 8);
    Encode(digest, state, 16);
    // The digest has been written first; only the working state is wiped, so Update or Finalize
    // needs Init before further use.
    std::memset(state, 0, sizeof state);
    std::memset(count, 0, sizeof count);
    std::memset(buffer, 0, sizeof buffer);
}

void md5::Transform(const unsigned char* block) {
    unsigned int x[16];
    // Decode reads the block as sixteen little-endian words.
    Decode(x, block, 64);
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned int i = 0; i < 64; ++i) {
        unsigned int f, g;
        // Each group of sixteen steps picks its own mixing function and its own order of message
        // words.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const unsigned int rotated = rotate_left(a + f + x[g] + kT[i], kShift[i / 16][i % 4]);
        // Rotates the roles of the four words, so that each step updates a different one.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5::Encode(unsigned char* output, const unsigned int* input, unsigned int length) {
    assert(length % 4 == 0 && "nLength % 4 == 0");
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = static_cast<unsigned char>(input[i] & 0xFF);
        output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xFF);
        output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xFF);
        output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xFF);
    }
}

void md5::Decode(unsigned int* output, const unsigned char* input, unsigned int length) {
    assert(length % 4 == 0 && "nLength % 4 == 0");
    for (unsigned int i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = static_cast<unsigned int>(input[j]) | static_cast<unsigned int>(input[j + 1]) << 8 |
                    static_cast<unsigned int>(input[j + 2]) << 16 | static_cast<unsigned int>(input[j + 3]) << 24;
}

// A null digest leaves all 256 bytes zero.
md5_text PrintMD5(const unsigned char* digest) {
    md5_text out;
    std::memset(out.text, 0, sizeof out.text);
    if (!digest) return out;
    // Each call writes two digits and a zero, which the next call overwrites; the zero after the
    // 32nd digit stays.
    for (int i = 0; i < 16; ++i) std::snprintf(out.text + 2 * i, 3, "%02x", digest[i]);
    return out;
}

md5_text MD5String(const char* text) {
    if (!text) return PrintMD5(nullptr);
    md5 context;
    context.Update(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(std::strlen(text)));
    context.Finalize();
    return PrintMD5(context.digest);
}

md5_text MD5File(const char* path) {
    if (!path) return PrintMD5(nullptr);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return PrintMD5(nullptr);
    md5 context;
    // Reads in 1024-byte pieces, so a file of any size needs only this buffer.
    unsigned char block[1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) context.Update(block, static_cast<unsigned int>(got));
    std::fclose(file);
    context.Finalize();
    return PrintMD5(context.digest);
}
