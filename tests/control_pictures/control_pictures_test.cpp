// The controls' pictures as the generator writes them, read back by libpng
// (chunk CRCs, the zlib stream and its Adler-32 checked by the reader) and
// compared with the sizes and pixel formats the controls expect; the dials'
// countdown; the image data compressed.
#include "windows/pictures/control_pictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using control_pictures::image;
using control_pictures::picture_set;

struct decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<std::uint8_t> pixels;  // as stored: RGB or RGBA rows
};

struct memory_reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
};

void read_bytes(png_structp png, png_bytep out, png_size_t size) {
    auto* reader = static_cast<memory_reader*>(png_get_io_ptr(png));
    if (reader->at + size > reader->bytes->size()) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, reader->bytes->data() + reader->at, size);
    reader->at += size;
}

// libpng's full reader: a CRC or Adler-32 error, a bad block header or a short
// stream is an error, not a warning.
decoded decode(const std::vector<std::uint8_t>& file) {
    decoded d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    memory_reader reader{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        d.ok = false;
        return d;
    }
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_read_fn(png, &reader, &read_bytes);
    png_read_info(png, info);
    d.width = static_cast<int>(png_get_image_width(png, info));
    d.height = static_cast<int>(png_get_image_height(png, info));
    d.bit_depth = png_get_bit_depth(png, info);
    d.colour_type = png_get_color_type(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    d.pixels.assign(row_bytes * static_cast<std::size_t>(d.height), 0);
    for (int y = 0; y < d.height; ++y) {
        rows.push_back(d.pixels.data() + row_bytes * static_cast<std::size_t>(y));
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    d.ok = true;
    return d;
}

// The pictures the controls load, by id, as their panes expect them.
struct expected_picture {
    int id;
    int width;
    int height;
    bool alpha;
};

const expected_picture feature_extract_set[] = {
    {203, 361, 358, true},  // placement ring
    {207, 361, 358, true},  // second ring
    {208, 640, 480, false}, // standby
};

const expected_picture enroll_set[] = {
    {207, 640, 480, true},  {208, 640, 41, true},   {209, 156, 156, true}, {210, 96, 96, true},
    {211, 146, 146, true},  {214, 640, 480, false}, {219, 354, 354, true}, {220, 354, 354, true},
    {221, 354, 354, true},  {222, 354, 354, true},  {223, 354, 354, true}, {224, 354, 354, true},
    {225, 354, 354, true},  {226, 354, 354, true},  {227, 354, 354, true}, {228, 354, 354, true},
};

void check_set(picture_set set, const expected_picture* expected, std::size_t count) {
    const auto& pictures = control_pictures::pictures_of(set);
    ASSERT_EQ(pictures.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const expected_picture& e = expected[i];
        SCOPED_TRACE("picture " + std::to_string(e.id));
        EXPECT_EQ(pictures[i].id, e.id);
        const image drawn = pictures[i].draw();
        const decoded d = decode(control_pictures::encode_png(drawn));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, e.width);
        EXPECT_EQ(d.height, e.height);
        EXPECT_EQ(d.bit_depth, 8);
        EXPECT_EQ(d.colour_type, e.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        EXPECT_TRUE(d.pixels == drawn.pixels) << "pixels changed on the way through the file";
    }
}

TEST(control_pictures, FeatureExtractSetSizesAndFormats) {
    check_set(picture_set::feature_extract, feature_extract_set, std::size(feature_extract_set));
}

TEST(control_pictures, EnrollSetSizesAndFormats) { check_set(picture_set::enroll, enroll_set, std::size(enroll_set)); }

// The .rc lines: every id of the set with its own file, the enrollment set
// under Chinese (PRC) resources, the extraction set under none of its own.
TEST(control_pictures, RcFragmentListsEveryPictureOfTheSet) {
    for (const picture_set set : {picture_set::feature_extract, picture_set::enroll}) {
        const std::string rc = control_pictures::rc_fragment(set, "/out");
        EXPECT_EQ(rc.find("LANGUAGE 4, 2\n") != std::string::npos, set == picture_set::enroll);
        for (const auto& p : control_pictures::pictures_of(set)) {
            const std::string line = std::to_string(p.id) + " PNG \"/out/" + control_pictures::file_name(set, p) + "\"\n";
            EXPECT_NE(rc.find(line), std::string::npos) << line;
        }
    }
}

// The picture's transparency in pixels: each pixel counts by how far it lets
// the ground through.
double transparent_area(const image& img) {
    double area = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            area += (255 - img.at(x, y)[3]) / 255.0;
        }
    }
    return area;
}

// Each dial lacks one more tenth of the disc (radius 170 on 354 x 354): the
// transparent area grows by about a tenth of the disc per step, a little less
// where the needle lies over the part taken away.
TEST(control_pictures, DialsTransparentAreaGrowsATenthPerStep) {
    const double tenth = 3.14159265358979 * 170.0 * 170.0 / 10.0;
    double previous = transparent_area(control_pictures::countdown_dial(0));
    EXPECT_NEAR(previous, 354.0 * 354.0 - 10 * tenth, 0.01 * tenth) << "dial 0 is the whole disc";
    for (int k = 1; k < control_pictures::dial_count; ++k) {
        const double now = transparent_area(control_pictures::countdown_dial(k));
        EXPECT_GT(now - previous, 0.85 * tenth) << "dial " << k;
        EXPECT_LT(now - previous, 1.01 * tenth) << "dial " << k;
        previous = now;
    }
}

// The tenths go clockwise from the top: dial 5 keeps the left half, and its
// needle points down; dial 0's needle points up.
TEST(control_pictures, DialsCountDownClockwiseFromTheTop) {
    const auto alpha_at = [](const image& dial, int x, int y) { return dial.at(x, y)[3]; };
    const image dial0 = control_pictures::countdown_dial(0);
    const image dial5 = control_pictures::countdown_dial(5);
    EXPECT_GT(alpha_at(dial5, 60, 177), 200) << "left half kept";
    EXPECT_EQ(alpha_at(dial5, 294, 177), 0) << "right half gone";
    // The needle is dark: red well below the disc's orange.
    EXPECT_LT(dial5.at(177, 300)[0], 128) << "needle of dial 5 points down";
    EXPECT_GT(dial5.at(168, 60)[0], 200) << "no needle up on dial 5";
    EXPECT_LT(dial0.at(177, 60)[0], 128) << "needle of dial 0 points up";
    const image dial9 = control_pictures::countdown_dial(9);
    EXPECT_GT(alpha_at(dial9, 150, 60), 200) << "the last tenth before the top is kept";
    EXPECT_EQ(alpha_at(dial9, 100, 100), 0);
}

// Prompt background: opaque, blue at the top fading to black at the bottom.
TEST(control_pictures, BackgroundIsABlueToBlackGradient) {
    const image bg = control_pictures::pictures_of(picture_set::enroll)[0].draw();
    const std::uint8_t* top = bg.at(320, 0);
    const std::uint8_t* bottom = bg.at(320, 479);
    EXPECT_GT(top[2], 120);
    EXPECT_LT(top[0], 40);
    EXPECT_LT(bottom[0] + bottom[1] + bottom[2], 10);
    for (int y = 0; y < bg.height; y += 40) {
        EXPECT_EQ(bg.at(10, y)[3], 255);
    }
}

// The toolbox bitmaps: 16 x 15, 24 bits, rows bottom-up and padded to four
// bytes, pixels in blue-green-red order.
TEST(control_pictures, ToolboxBitmapsAreBottomUpTwentyFourBitFiles) {
    for (const picture_set set : {picture_set::feature_extract, picture_set::enroll}) {
        const image drawn = control_pictures::toolbox_bitmap(set);
        const std::vector<std::uint8_t> bmp = control_pictures::encode_bmp(drawn);
        const auto u32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24);
        };
        ASSERT_EQ(bmp.size(), 14u + 40u + 15u * 48u);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(u32(2), bmp.size());
        EXPECT_EQ(u32(10), 54u);
        EXPECT_EQ(u32(18), 16u);
        EXPECT_EQ(u32(22), 15u);
        EXPECT_EQ(bmp[28], 24);
        for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {8, 2}, {8, 12}, {15, 14}, {3, 12}}) {
            const std::uint8_t* stored = &bmp[54 + static_cast<std::size_t>(14 - y) * 48 + static_cast<std::size_t>(x) * 3];
            EXPECT_EQ(stored[0], drawn.at(x, y)[2]) << x << "," << y;
            EXPECT_EQ(stored[1], drawn.at(x, y)[1]);
            EXPECT_EQ(stored[2], drawn.at(x, y)[0]);
        }
    }
    EXPECT_TRUE(control_pictures::encode_bmp(image(4, 4, 4)).empty());
}

// The image data of a PNG file: the bytes of its (one) IDAT chunk.
std::vector<std::uint8_t> idat_of(const std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length = static_cast<std::size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0 && at + 8 + length <= png.size()) {
            return std::vector<std::uint8_t>(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                             png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    return {};
}

// The pictures are mostly flat colour and smooth gradients: written through
// zlib at its best level they take a small part of their pixels' size (stored
// blocks would take all of it and more, and made the control DLLs megabytes
// larger).
TEST(control_pictures, PicturesAreCompressedAtTheBestLevel) {
    for (const picture_set set : {picture_set::feature_extract, picture_set::enroll}) {
        for (const auto& p : control_pictures::pictures_of(set)) {
            SCOPED_TRACE("picture " + std::to_string(p.id));
            const image drawn = p.draw();
            const std::vector<std::uint8_t> data = idat_of(control_pictures::encode_png(drawn));
            ASSERT_GE(data.size(), 3u);
            // The zlib header: deflate with a 32 KB window, level flags 3 (best).
            EXPECT_EQ(data[0], 0x78);
            EXPECT_EQ(data[1] >> 6, 3);
            EXPECT_NE((data[2] >> 1) & 3, 0) << "the first deflate block is stored";
            EXPECT_LT(data.size() * 8, drawn.pixels.size()) << "less than an eighth of the pixels' size";
        }
    }
}

// Row data of the size of one and of two full stored deflate blocks (65,535
// bytes each), and of one byte more, decode to the same pixels.
TEST(png_writer, StoredBlockBoundaries) {
    struct row {
        const char* name;
        int width, height, channels;
    };
    const row cases[] = {
        {"1 x 1", 1, 1, 3},
        {"one full block", 5461, 3, 4},          // 3 * (1 + 4 * 5461) = 65535
        {"two full blocks", 14563, 3, 3},        // 3 * (1 + 3 * 14563) = 131070
        {"two blocks and a byte", 43690, 1, 3},  // 1 + 3 * 43690 = 131071
    };
    for (const row& c : cases) {
        image img(c.width, c.height, c.channels);
        for (std::size_t i = 0; i < img.pixels.size(); ++i) {
            img.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        const decoded d = decode(control_pictures::encode_png(img));
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_TRUE(d.pixels == img.pixels) << c.name;
    }
    EXPECT_TRUE(control_pictures::encode_png(image(0, 0, 4)).empty());
    EXPECT_TRUE(control_pictures::encode_png(image(2, 2, 2)).empty());
}

}  // namespace
