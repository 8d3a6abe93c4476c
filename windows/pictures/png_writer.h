// A minimal PNG writer for the pictures the controls carry as resources: 8-bit
// RGB or RGBA, no interlacing, every row unfiltered, the image data compressed
// with the build machine's zlib (the generator is a host program, so it links
// Debian's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace control_pictures {

// Pixels row by row from the top, `channels` bytes each (3 RGB, 4 RGBA).
struct image {
    int width = 0;
    int height = 0;
    int channels = 4;
    std::vector<std::uint8_t> pixels;

    image() = default;
    image(int w, int h, int c)
        : width(w), height(h), channels(c),
          pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c), 0) {}

    std::uint8_t* at(int x, int y) {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                                   static_cast<std::size_t>(channels);
    }
    const std::uint8_t* at(int x, int y) const { return const_cast<image*>(this)->at(x, y); }
};

// The whole file; empty for an image without pixels or with another channel
// count, or when zlib fails.
std::vector<std::uint8_t> encode_png(const image& picture);

// A 24-bit Windows bitmap file (rows bottom-up, padded to 4 bytes) of an RGB
// picture, for the BITMAP resources; empty for anything else.
std::vector<std::uint8_t> encode_bmp(const image& picture);

}  // namespace control_pictures
