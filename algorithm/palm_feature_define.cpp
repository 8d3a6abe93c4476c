// Storage and binary I/O of a single coded feature. The code is written as 96
// little-endian 32-bit words whatever the host's byte order, since template
// buffers travel between machines as template strings.
#include "algorithm/palm_feature_define.h"

#include <cstring>
#include <exception>
#include <fstream>

namespace palm_feature {

namespace {

constexpr bool host_is_little_endian() {
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}

uint32_t swap_bytes(uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// Only failbit or badbit counts as failure; a read that stops short of the 384 bytes sets failbit
// too, so a truncated feature reads as false.
bool stream_good(const std::ios& s) { return !(s.rdstate() & (std::ios::failbit | std::ios::badbit)); }

}  // namespace

// The path is remembered only after a successful read; a file that cannot be opened fails inside
// read, because reading a closed stream sets failbit.
bool i_feature_io::load(std::string file) {
    std::ifstream in(file, std::ios::binary);
    if (!read(in)) return false;
    path = std::move(file);
    return true;
}

bool i_feature_io::save(std::string file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    return write(out);
}

bool i_feature_io::save() {
    if (path.empty()) return false;
    return save(path);
}

single_feature::single_feature() : code(new uint32_t[CODE_WORDS]()) {}

// The buffer starts uninitialised and is then filled in full, so a copy of a feature with no code
// holds all zeros.
single_feature::single_feature(const single_feature& other) : i_feature_io(), code(new uint32_t[CODE_WORDS]) {
    if (other.IsValid())
        std::memcpy(code, other.code, CODE_BYTES);
    else
        std::memset(code, 0, CODE_BYTES);
}

single_feature& single_feature::operator=(const single_feature& other) {
    // When either side has no code nothing is copied and this feature is left as it was.
    if (this != &other && other.IsValid() && IsValid()) std::memcpy(code, other.code, CODE_BYTES);
    return *this;
}

single_feature::~single_feature() { delete[] code; }

void single_feature::Clear() {
    if (IsValid()) std::memset(code, 0, CODE_BYTES);
}

bool single_feature::read(std::istream& in) {
    try {
        in.read(reinterpret_cast<char*>(code), CODE_BYTES);
        // The words are swapped even after a short read; the result is false then anyway.
        if (!host_is_little_endian())
            for (int i = 0; i < CODE_WORDS; ++i) code[i] = swap_bytes(code[i]);
        return stream_good(in);
    } catch (const std::exception&) {
        return false;
    }
}

bool single_feature::write(std::ostream& out) const {
    try {
        if (host_is_little_endian()) {
            out.write(reinterpret_cast<const char*>(code), CODE_BYTES);
        } else {
            // The swapped words go to a local copy so that code, in this const method, stays in
            // host order.
            uint32_t words[CODE_WORDS];
            for (int i = 0; i < CODE_WORDS; ++i) words[i] = swap_bytes(code[i]);
            out.write(reinterpret_cast<const char*>(words), CODE_BYTES);
        }
        return stream_good(out);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace palm_feature
