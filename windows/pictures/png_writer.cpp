// PNG files with stored deflate blocks: signature, IHDR, one IDAT holding a
// zlib stream (header 78 01, blocks of at most 65,535 bytes, Adler-32), IEND.
#include "windows/pictures/png_writer.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace control_pictures {

namespace {

constexpr std::size_t stored_block_limit = 65535;

const std::array<std::uint32_t, 256>& crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    return table;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, crc32(out.data() + type_at, out.size() - type_at));
}

// The zlib stream of `raw` in stored blocks; the last block carries BFINAL.
std::vector<std::uint8_t> stored_zlib(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(stored_block_limit, raw.size() - at);
        const bool final_block = at + length == raw.size();
        out.push_back(final_block ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    put_u32(out, adler32(raw.data(), raw.size()));
    return out;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    const std::array<std::uint32_t, 256>& table = crc_table();
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
    constexpr std::uint32_t modulus = 65521;
    std::uint32_t a = adler & 0xFFFFu;
    std::uint32_t b = adler >> 16;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % modulus;
        b = (b + a) % modulus;
    }
    return b << 16 | a;
}

std::vector<std::uint8_t> encode_png(const image& picture) {
    if (picture.width <= 0 || picture.height <= 0 || (picture.channels != 3 && picture.channels != 4) ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                                     static_cast<std::size_t>(picture.channels)) {
        return {};
    }
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(picture.width));
    put_u32(header, static_cast<std::uint32_t>(picture.height));
    header.push_back(8);                               // bits per channel
    header.push_back(picture.channels == 4 ? 6 : 2);   // colour type: RGBA or RGB
    header.push_back(0);                               // deflate
    header.push_back(0);                               // adaptive filtering (every row: none)
    header.push_back(0);                               // not interlaced
    put_chunk(png, "IHDR", header);

    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels);
    std::vector<std::uint8_t> raw;
    raw.reserve((row_bytes + 1) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // filter type none
        const std::uint8_t* row = picture.at(0, y);
        raw.insert(raw.end(), row, row + row_bytes);
    }
    put_chunk(png, "IDAT", stored_zlib(raw));
    put_chunk(png, "IEND", {});
    return png;
}

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(const image& picture) {
    if (picture.width <= 0 || picture.height <= 0 || picture.channels != 3 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3) {
        return {};
    }
    const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * 3 + 3) / 4 * 4;
    const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(picture.height);
    constexpr std::uint32_t headers = 14 + 40;
    std::vector<std::uint8_t> bmp{'B', 'M'};
    put_le(bmp, headers + pixel_bytes, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, headers, 4);
    put_le(bmp, 40, 4);  // BITMAPINFOHEADER
    put_le(bmp, static_cast<std::uint32_t>(picture.width), 4);
    put_le(bmp, static_cast<std::uint32_t>(picture.height), 4);  // positive: bottom-up
    put_le(bmp, 1, 2);
    put_le(bmp, 24, 2);
    put_le(bmp, 0, 4);  // BI_RGB
    put_le(bmp, pixel_bytes, 4);
    put_le(bmp, 2835, 4);  // 72 dpi
    put_le(bmp, 2835, 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 0, 4);
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            bmp.push_back(p[2]);  // blue, green, red
            bmp.push_back(p[1]);
            bmp.push_back(p[0]);
        }
        for (std::uint32_t pad = static_cast<std::uint32_t>(picture.width) * 3; pad < stride; ++pad) {
            bmp.push_back(0);
        }
    }
    return bmp;
}

}  // namespace control_pictures
