// PNG files: signature, IHDR, one IDAT holding the rows compressed by zlib at
// its best level, IEND. The checksums (CRC-32 of each chunk, the stream's
// Adler-32) are zlib's.
#include "windows/pictures/png_writer.h"

#include <string_view>

#include <zlib.h>

namespace control_pictures {

namespace {

// PNG stores its integers big-endian, so the most significant byte is written first.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so its start is remembered before
    // the type is appended.
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // zlib's crc32 starts from 0 here, the initial value for a fresh checksum.
    put_u32(out, static_cast<std::uint32_t>(::crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

// The zlib stream of `raw`; empty when zlib fails.
std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& raw) {
    // compressBound gives the worst-case output size, so a single call always has room; `size` is
    // then updated to the real length.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    // Z_BEST_COMPRESSION is level 9, trading speed for smaller resources.
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const image& picture) {
    // The pixel buffer must match width * height * channels exactly. Otherwise the rows copied
    // below could read past its end.
    if (picture.width <= 0 || picture.height <= 0 || (picture.channels != 3 && picture.channels != 4) ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                                     static_cast<std::size_t>(picture.channels)) {
        return {};
    }
    // These are the fixed eight signature bytes every PNG file begins with.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(picture.width));
    put_u32(header, static_cast<std::uint32_t>(picture.height));
    header.push_back(8);                               // bits per channel
    // For 8-bit samples, colour type 6 means RGBA and 2 means RGB.
    header.push_back(picture.channels == 4 ? 6 : 2);   // colour type: RGBA or RGB
    header.push_back(0);                               // deflate
    header.push_back(0);                               // adaptive filtering (every row: none)
    header.push_back(0);                               // not interlaced
    put_chunk(png, "IHDR", header);

    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.channels);
    std::vector<std::uint8_t> raw;
    // Each row carries one extra filter byte. A 640 x 480 RGBA picture gives 2561-byte rows and
    // 1,229,280 bytes in all.
    raw.reserve((row_bytes + 1) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // Because every row uses filter type 0, the header's adaptive-filtering method still
        // holds.
        raw.push_back(0);  // filter type none
        const std::uint8_t* row = picture.at(0, y);
        raw.insert(raw.end(), row, row + row_bytes);
    }
    const std::vector<std::uint8_t> data = compressed(raw);
    if (data.empty()) {
        return {};
    }
    put_chunk(png, "IDAT", data);
    // IEND has no data, so its chunk is just a zero length, the type and the CRC of the type.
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
    // Rows are rounded up to a multiple of 4 bytes. Width 15 gives 45 bytes, padded to 48.
    const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * 3 + 3) / 4 * 4;
    const std::uint32_t pixel_bytes = stride * static_cast<std::uint32_t>(picture.height);
    constexpr std::uint32_t headers = 14 + 40;
    std::vector<std::uint8_t> bmp{'B', 'M'};
    // The file size covers both headers plus the pixels. For the 16 x 15 toolbox bitmap that is 54
    // + 48 * 15 = 774.
    put_le(bmp, headers + pixel_bytes, 4);
    put_le(bmp, 0, 4);
    // The two reserved 16-bit fields are written together as zero, followed by the offset to the
    // pixel data.
    put_le(bmp, headers, 4);
    put_le(bmp, 40, 4);  // BITMAPINFOHEADER
    put_le(bmp, static_cast<std::uint32_t>(picture.width), 4);
    put_le(bmp, static_cast<std::uint32_t>(picture.height), 4);  // positive: bottom-up
    // These are one colour plane and 24 bits per pixel.
    put_le(bmp, 1, 2);
    put_le(bmp, 24, 2);
    put_le(bmp, 0, 4);  // BI_RGB
    put_le(bmp, pixel_bytes, 4);
    put_le(bmp, 2835, 4);  // 72 dpi
    put_le(bmp, 2835, 4);
    // Zero colours used and zero important colours, as a 24-bit bitmap has no palette.
    put_le(bmp, 0, 4);
    put_le(bmp, 0, 4);
    // Rows are written from the bottom of the picture up, matching the positive height.
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            bmp.push_back(p[2]);  // blue, green, red
            bmp.push_back(p[1]);
            bmp.push_back(p[0]);
        }
        // Padding zeros fill each row up to `stride`.
        for (std::uint32_t pad = static_cast<std::uint32_t>(picture.width) * 3; pad < stride; ++pad) {
            bmp.push_back(0);
        }
    }
    return bmp;
}

}  // namespace control_pictures
