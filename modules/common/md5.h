// MD5 message digest (RFC 1321). The template digest that travels beside every
// template string is MD5String of that string: 32 lower-case hexadecimal digits.
#pragma once

#include <string>

// Digest state: chaining words, bit count (low word first), pending input and,
// after Finalize, the 16-byte result.
class md5 {
public:
    md5() { Init(); }

    void Init();
    void Update(const unsigned char* input, unsigned int length);
    // Pads, stores the result in `digest` and clears the working state.
    void Finalize();

    unsigned int state[4];
    unsigned int count[2];
    unsigned char buffer[64];
    unsigned char digest[16];

private:
    void Transform(const unsigned char* block);
    // Word <-> little-endian byte conversions; `length` counts bytes and is a
    // multiple of 4.
    static void Encode(unsigned char* output, const unsigned int* input, unsigned int length);
    static void Decode(unsigned int* output, const unsigned char* input, unsigned int length);
};

// A digest as text: 32 lower-case hexadecimal digits followed by zero bytes in a
// 256-byte buffer (all zero for "no digest").
struct md5_text {
    char text[256];

    const char* c_str() const { return text; }
    std::string str() const { return std::string(text); }
    operator std::string() const { return str(); }
};

md5_text PrintMD5(const unsigned char* digest);
// The digest of the bytes of `text` up to its terminating zero; a null text
// gives the empty (all-zero) buffer.
md5_text MD5String(const char* text);
// The digest of a file's bytes; the empty buffer when it cannot be opened.
md5_text MD5File(const char* path);
