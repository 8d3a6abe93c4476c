// Template I/O: writing and parsing the template buffer on streams, files and
// byte arrays. Parsing resizes the template to the buffer's count before it
// reads any cell, so a truncated buffer leaves the cells read so far in place
// and reports failure.
#include "algorithm/user_palm_feature.h"

#include <cstring>
#include <exception>
#include <fstream>

namespace palm_feature {

namespace {

// Any set bit counts, eof included, so a stream that has already reached its end is refused too.
bool any_state_bit(const std::ios& s) { return s.rdstate() != std::ios::goodbit; }

// Little-endian whatever the host order.
void put_le32(char* out, uint32_t v) {
    out[0] = static_cast<char>(v & 0xFF);
    out[1] = static_cast<char>((v >> 8) & 0xFF);
    out[2] = static_cast<char>((v >> 16) & 0xFF);
    out[3] = static_cast<char>((v >> 24) & 0xFF);
}

// Inverse of put_le32: bytes 2, 1, 0, 0 give 258.
uint32_t get_le32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

void put_code(char* out, const single_feature& f) {
    // Each code word becomes four little-endian bytes at offset 4 * w.
    for (int w = 0; w < single_feature::CODE_WORDS; ++w) put_le32(out + 4 * w, f.code[w]);
}

}  // namespace

bool i_user_feature_io::load(std::string file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!read(in)) return false;
        // The path is kept only after a successful read; on failure it stays as it was, though
        // cells may already be resized.
        path = std::move(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool i_user_feature_io::save(std::string file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    return write(out);
}

bool i_user_feature_io::save() {
    // Saves to the path of the last successful load; false when there is none.
    if (path.empty()) return false;
    return save(path);
}

void user_palm_feature::replace(int i, const palm_cell<single_feature>& cell) {
    cells[i].first = cell.first;
    cells[i].second = cell.second;
}

bool user_palm_feature::write(std::ostream& out) const {
    try {
        if (any_state_bit(out)) return false;
        char count[4];
        put_le32(count, static_cast<uint32_t>(size()));
        out.write(count, 4);
        // An empty template is written as a count of 0 alone, which read later refuses because
        // MIN_CELLS is 1.
        if (cells.empty()) return true;
        if (any_state_bit(out)) return false;
        for (const auto& cell : cells) {
            if (any_state_bit(out)) return false;
            if (!cell.first.write(out) || !cell.second.write(out)) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool user_palm_feature::read(std::istream& in) {
    if (any_state_bit(in)) return false;
    unsigned char count_bytes[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(count_bytes), 4);
    // Counts of 2^31 or more become negative here and fail the range test; a short read leaves the
    // missing bytes zero and is caught at the stream check after the resize.
    const int n = static_cast<int>(get_le32(count_bytes));
    if (n < MIN_CELLS || n > MAX_CELLS) return false;
    cells.resize(static_cast<size_t>(n));
    if (any_state_bit(in)) return false;
    for (int i = 0; i < n; ++i) {
        if (any_state_bit(in)) return false;
        if (!cells[i].first.read(in) || !cells[i].second.read(in)) return false;
    }
    return true;
}

char* user_palm_feature::tobuffer(int& length) const {
    if (cells.empty()) return nullptr;
    const int total = buffer_size(size());
    // Sized by buffer_size: 2 cells give 4 + 768 * 2 = 1540 bytes.
    char* buffer = new char[total];
    put_le32(buffer, static_cast<uint32_t>(size()));
    char* at = buffer + HEADER_BYTES;
    for (const auto& cell : cells) {
        put_code(at, cell.first);
        put_code(at + single_feature::CODE_BYTES, cell.second);
        at += CELL_BYTES;
    }
    // Set only on success, so a template without cells leaves `length` untouched.
    length = total;
    return buffer;
}

bool user_palm_feature::from_buffer(char* data, int length) {
    if (data == nullptr || length < 0) return false;
    try {
        // Any exception while building or reading the stream is turned into false below.
        imemstream in(data, length);
        return read(in);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace palm_feature
