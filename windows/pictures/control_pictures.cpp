// Drawing of the controls' pictures. Shapes are filled by their coverage,
// sampled 4 x 4 per pixel, and laid over what is there ("over" blending), so
// edges are smooth and every build draws the same bytes.
#include "windows/pictures/control_pictures.h"
#include "windows/pictures/picture_ids.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

namespace control_pictures {

namespace {

constexpr double pi = 3.14159265358979;
constexpr int samples = 4;  // per pixel and axis

struct colour {
    double r, g, b, a;  // 0..255 each
};

using shape = std::function<bool(double x, double y)>;

// Clamps to 0..255, then adds 0.5 before the cast truncates, so it rounds to the nearest byte:
// 127.6 becomes 128.1 and then 128, and 255 becomes 255.5 and then 255.
std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// Lays `c` with extra opacity `coverage` (0..1) over pixel (x, y).
void blend(image& img, int x, int y, const colour& c, double coverage) {
    // The effective opacity is the colour's own alpha times the covered fraction: alpha 230 at
    // half coverage gives 0.45.
    const double a = c.a / 255.0 * coverage;
    if (a <= 0.0) {
        return;
    }
    std::uint8_t* p = img.at(x, y);
    // An RGB picture has no alpha byte, so what lies below counts as fully opaque.
    const double below = img.channels == 4 ? p[3] / 255.0 : 1.0;
    // This is the "over" alpha. Over an opaque pixel it is 1, and over a fully transparent one it
    // is `a` itself.
    const double out = a + below * (1.0 - a);
    const double mix[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i) {
        // Stored colours are not premultiplied, so the weighted sum is divided by `out`. Over a
        // transparent pixel the result is exactly `c`, and over an opaque one with a = 0.5 it is
        // the mean of `c` and the old value.
        p[i] = to_byte((mix[i] * a + p[i] * below * (1.0 - a)) / out);
    }
    if (img.channels == 4) {
        p[3] = to_byte(out * 255.0);
    }
}

// Fills the part of the rectangle [x0, x1) x [y0, y1) that `inside` covers.
void fill(image& img, const shape& inside, const colour& c, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    // A negative right or bottom edge stands for the picture's own edge, so the default fills the
    // whole picture; the loops below also clip any rectangle to the picture.
    if (x1 < 0) x1 = img.width;
    if (y1 < 0) y1 = img.height;
    for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
            int hits = 0;
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < samples; ++i) {
                    // Samples sit at offsets 0.125, 0.375, 0.625 and 0.875 inside the pixel, never
                    // on its edges. Eight hits out of sixteen give coverage 0.5.
                    hits += inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples) ? 1 : 0;
                }
            }
            // Pixels the shape misses entirely are left untouched.
            if (hits) {
                blend(img, x, y, c, static_cast<double>(hits) / (samples * samples));
            }
        }
    }
}

shape disc(double cx, double cy, double r) {
    // Points exactly on the circle count as inside.
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// Points within r of the segment from (ax, ay) to (bx, by).
shape capsule(double ax, double ay, double bx, double by, double r) {
    return [=](double x, double y) {
        const double dx = bx - ax, dy = by - ay;
        // `t` projects the point onto the segment and is clamped to the ends, so the distance is
        // measured to the nearest point of the segment. For the segment (0,0) to (10,0) and the
        // point (15,3), t = 1.5 is clamped to 1, giving a distance of sqrt(34), about 5.8.
        const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        const double ex = x - (ax + t * dx), ey = y - (ay + t * dy);
        return ex * ex + ey * ey <= r * r;
    };
}

shape rounded_square(double left, double top, double size, double radius) {
    return [=](double x, double y) {
        // The point is clamped into the square shrunk by `radius` on each side. Inside that cross
        // the distance is 0, and only near the corners does the distance to the inner corner round
        // them off.
        const double cx = std::clamp(x, left + radius, left + size - radius);
        const double cy = std::clamp(y, top + radius, top + size - radius);
        return x >= left && x <= left + size && y >= top && y <= top + size &&
               (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

shape triangle(double ax, double ay, double bx, double by, double cx, double cy) {
    return [=](double x, double y) {
        // `side` is the cross product of edge p to q with p to the sample point; its sign tells
        // which side of the edge the point lies on.
        const auto side = [&](double px, double py, double qx, double qy) {
            return (qx - px) * (y - py) - (qy - py) * (x - px);
        };
        const double s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy), s3 = side(cx, cy, ax, ay);
        // Either winding is accepted, and points on an edge (a zero side) count as inside.
        return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
    };
}

// A vertical gradient over the whole picture, opaque.
void gradient(image& img, const colour& top, const colour& bottom) {
    for (int y = 0; y < img.height; ++y) {
        // Dividing by height - 1 makes the first row exactly `top` and the last exactly `bottom`.
        // A one-row picture takes `top`.
        const double t = img.height > 1 ? static_cast<double>(y) / (img.height - 1) : 0.0;
        const std::uint8_t row[4] = {to_byte(top.r + (bottom.r - top.r) * t), to_byte(top.g + (bottom.g - top.g) * t),
                                     to_byte(top.b + (bottom.b - top.b) * t), 255};
        for (int x = 0; x < img.width; ++x) {
            // Only `channels` bytes are copied, so the opaque 255 is written only into RGBA
            // pictures.
            std::copy(row, row + img.channels, img.at(x, y));
        }
    }
}

// ---------------------------------------------------------------------------
// Titles, in a 5 x 7 pixel face of the capitals they use.

struct glyph {
    char letter;
    std::array<std::uint8_t, 7> rows;  // bit 4 is the leftmost column
};

constexpr glyph face[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

const glyph* glyph_of(char letter) {
    for (const glyph& g : face) {
        if (g.letter == letter) {
            return &g;
        }
    }
    return nullptr;  // a space
}

// One line of capitals centred on the picture at `top`, each face pixel a
// square of `scale` pixels.
void title_line(image& img, const std::string& text, int top, int scale, const colour& c) {
    // Each letter is five face columns plus one empty column of gap.
    const int advance = 6 * scale;
    // The gap after the last letter is left out of the centred width. For "VERMO PALM" at scale 8:
    // 10 * 48 - 8 = 472, so the line starts at (640 - 472) / 2 = 84.
    const int width = static_cast<int>(text.size()) * advance - scale;
    // Integer division puts any odd pixel on the right.
    int left = (img.width - width) / 2;
    for (char letter : text) {
        if (const glyph* g = glyph_of(letter)) {
            for (int row = 0; row < 7; ++row) {
                for (int column = 0; column < 5; ++column) {
                    // Column 0 tests bit 4 (0x10), and column 4 tests bit 0.
                    if (g->rows[static_cast<std::size_t>(row)] & (0x10 >> column)) {
                        const int x = left + column * scale, y = top + row * scale;
                        // The squares lie on whole pixels, so the always-true shape gives full
                        // coverage and sharp letters.
                        fill(img, [](double, double) { return true; }, c, x, y, x + scale, y + scale);
                    }
                }
            }
        }
        // Spaces and letters missing from the face draw nothing but still advance.
        left += advance;
    }
}

constexpr colour white{255, 255, 255, 255};
constexpr colour screen_blue{0, 70, 170, 255};
constexpr colour black{0, 0, 0, 255};

image standby(const std::string& first, const std::string& second) {
    image img(640, 480, 3);
    gradient(img, screen_blue, black);
    title_line(img, first, 150, 8, white);
    title_line(img, second, 250, 5, white);
    return img;
}

// ---------------------------------------------------------------------------
// Feature-extraction control

// A soft ring: transparent inside and outside, opaque on its centre line.
image ring(const colour& c) {
    image img(361, 358, 4);
    // With 361 x 358 the centre is (180, 178.5), and the outer edge at 174 stays inside the
    // picture.
    const double cx = (img.width - 1) / 2.0, cy = (img.height - 1) / 2.0;
    const double radius = 160.0, half_width = 14.0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            // `t` is the distance from the circle of radius 160 in half widths, so only pixels
            // between 146 and 174 from the centre are touched. Here the sample is the integer
            // pixel position, with no supersampling.
            const double t = std::fabs(std::hypot(x - cx, y - cy) - radius) / half_width;
            if (t < 1.0) {
                // Raised cosine: t = 0 gives coverage 1, t = 0.5 gives 0.5, and t = 1 gives 0. The
                // ring's alpha of 230 caps its peak opacity.
                blend(img, x, y, c, 0.5 * (1.0 + std::cos(t * pi)));
            }
        }
    }
    return img;
}

image blue_ring() { return ring({40, 140, 255, 230}); }
image green_ring() { return ring({40, 220, 90, 230}); }
image feature_standby() { return standby("VERMO PALM", "FEATURE CAPTURE"); }

// ---------------------------------------------------------------------------
// Enrollment control

image prompt_background() {
    image img(640, 480, 4);
    gradient(img, screen_blue, black);
    return img;
}

image strip() {
    image img(640, 41, 4);
    // The translucent body covers the whole strip first, so the later band is laid over it.
    fill(img, [](double, double) { return true; }, {0, 40, 110, 170});
    // Only rows 0 and 1 have all their samples below 2, so the band is exactly two pixels high.
    fill(img, [](double, double y) { return y < 2.0; }, {120, 180, 255, 220});
    return img;
}

image camera_icon() {
    image img(156, 156, 4);
    // The layers are drawn back to front, each over the one before, so this order decides what
    // shows.
    fill(img, rounded_square(4, 4, 148, 28), {128, 128, 136, 255});
    fill(img, disc(78, 78, 52), {40, 40, 48, 255});
    fill(img, disc(78, 78, 36), {30, 70, 140, 255});
    fill(img, disc(78, 78, 16), {10, 20, 50, 255});
    fill(img, disc(64, 64, 8), {200, 220, 255, 220});
    return img;
}

image hand_icon() {
    image img(96, 96, 4);
    const colour green{150, 235, 150, 255};
    // An ellipse with half axes 22 and 24 about (50, 64) forms the palm; the finger and thumb
    // capsules overlap it in the same colour.
    fill(img, [](double x, double y) { return (x - 50) * (x - 50) / (22.0 * 22.0) + (y - 64) * (y - 64) / (24.0 * 24.0) <= 1; },
         green);
    fill(img, capsule(34, 58, 32, 22, 6), green);
    fill(img, capsule(45, 52, 45, 12, 6), green);
    fill(img, capsule(56, 52, 57, 14, 6), green);
    fill(img, capsule(66, 58, 69, 26, 5.5), green);
    fill(img, capsule(32, 72, 14, 50, 6), green);  // thumb
    return img;
}

image warning_icon() {
    image img(146, 146, 4);
    fill(img, triangle(73, 8, 138, 134, 8, 134), {255, 140, 0, 255});
    const colour mark{40, 40, 40, 255};
    fill(img, capsule(73, 50, 73, 96, 7), mark);
    fill(img, disc(73, 115, 8), mark);
    return img;
}

image enroll_standby() { return standby("VERMO PALM", "ENROLLMENT"); }

// `picture::draw` takes no arguments, so each dial index needs its own instantiation to be stored
// in the table.
template <int k>
image dial() {
    return countdown_dial(k);
}

}  // namespace

image countdown_dial(int k) {
    image img(dial_size, dial_size, 4);
    // `dial_size` of 354 puts the centre at 177, leaving 7 pixels outside the radius of 170.
    const double c = dial_size / 2.0, radius = 170.0;
    const double removed = 36.0 * k;  // degrees, clockwise from the top
    fill(img,
         [=](double x, double y) {
             if ((x - c) * (x - c) + (y - c) * (y - c) > radius * radius) {
                 return false;
             }
             // Angle clockwise from the top in [0, 360): y grows downwards.
             double a = std::atan2(x - c, c - y) * 180.0 / pi;
             if (a < 0) {
                 a += 360.0;
             }
             // Dial 3 removes 108 degrees and keeps 108 to 360, while dial 0 keeps the whole disc.
             return a >= removed;
         },
         {255, 140, 0, 255});
    // The needle points along the leading edge of what remains, at the same clockwise angle.
    const double needle = removed * pi / 180.0;
    // It has length 158. For dial 3 (108 degrees) its tip lies about 150 to the right of and 49
    // below the centre, since y grows downwards.
    fill(img, capsule(c, c, c + std::sin(needle) * (radius - 12), c - std::cos(needle) * (radius - 12), 4.5),
         {70, 35, 0, 255});
    fill(img, disc(c, c, 9), {70, 35, 0, 255});
    return img;
}

const std::vector<picture>& pictures_of(picture_set set) {
    // Function-local statics are built once, on the first call, and the returned references stay
    // valid for the rest of the program. The sizes listed here repeat those each draw function
    // uses.
    static const std::vector<picture> feature_extract = {
        {FEATURE_EXTRACT_RING_ID, "ring", 361, 358, 4, &blue_ring},
        {FEATURE_EXTRACT_SECOND_RING_ID, "ring_green", 361, 358, 4, &green_ring},
        {FEATURE_EXTRACT_STANDBY_ID, "standby", 640, 480, 3, &feature_standby},
    };
    static const std::vector<picture> enroll = {
        {ENROLL_BACKGROUND_ID, "background", 640, 480, 4, &prompt_background},
        {ENROLL_STRIP_ID, "strip", 640, 41, 4, &strip},
        {ENROLL_CAMERA_ID, "camera", 156, 156, 4, &camera_icon},
        {ENROLL_HAND_ID, "hand", 96, 96, 4, &hand_icon},
        {ENROLL_WARNING_ID, "warning", 146, 146, 4, &warning_icon},
        {ENROLL_STANDBY_ID, "standby", 640, 480, 3, &enroll_standby},
        {ENROLL_FIRST_DIAL_ID + 0, "dial_0", dial_size, dial_size, 4, &dial<0>},
        {ENROLL_FIRST_DIAL_ID + 1, "dial_1", dial_size, dial_size, 4, &dial<1>},
        {ENROLL_FIRST_DIAL_ID + 2, "dial_2", dial_size, dial_size, 4, &dial<2>},
        {ENROLL_FIRST_DIAL_ID + 3, "dial_3", dial_size, dial_size, 4, &dial<3>},
        {ENROLL_FIRST_DIAL_ID + 4, "dial_4", dial_size, dial_size, 4, &dial<4>},
        {ENROLL_FIRST_DIAL_ID + 5, "dial_5", dial_size, dial_size, 4, &dial<5>},
        {ENROLL_FIRST_DIAL_ID + 6, "dial_6", dial_size, dial_size, 4, &dial<6>},
        {ENROLL_FIRST_DIAL_ID + 7, "dial_7", dial_size, dial_size, 4, &dial<7>},
        {ENROLL_FIRST_DIAL_ID + 8, "dial_8", dial_size, dial_size, 4, &dial<8>},
        {ENROLL_FIRST_DIAL_ID + 9, "dial_9", dial_size, dial_size, 4, &dial<9>},
    };
    // Any set other than enrollment gets the feature-extraction list.
    return set == picture_set::enroll ? enroll : feature_extract;
}

image toolbox_bitmap(picture_set set) {
    // These are the 16 x 15 RGB dimensions that `encode_bmp` requires (three channels only).
    image img(16, 15, 3);
    fill(img, [](double, double) { return true; }, {192, 192, 192, 255});
    if (set == picture_set::enroll) {
        // Enrollment gets a small orange disc with a needle pointing straight up, like a dial at
        // 0.
        fill(img, disc(8, 7.5, 6.5), {255, 140, 0, 255});
        fill(img, capsule(8, 7.5, 8, 1.5, 0.8), {70, 35, 0, 255});
    } else {
        // Feature extraction gets a ring covering the points 4 to 6.5 from the centre.
        fill(img, [](double x, double y) {
            const double d = std::hypot(x - 8, y - 7.5);
            return d >= 4.0 && d <= 6.5;
        }, {40, 140, 255, 255});
    }
    return img;
}

std::string toolbox_file_name(picture_set set) { return std::string(set_name(set)) + "_toolbox.bmp"; }

const char* set_name(picture_set set) { return set == picture_set::enroll ? "enroll" : "feature_extract"; }

std::string file_name(picture_set set, const picture& p) {
    // Dial 3 of the enrollment set, for instance, becomes "enroll_" + (ENROLL_FIRST_DIAL_ID + 3) +
    // "_dial_3.png".
    return std::string(set_name(set)) + "_" + std::to_string(p.id) + "_" + p.name + ".png";
}

std::string rc_fragment(picture_set set, const std::string& directory) {
    std::string rc = std::string("// The ") + set_name(set) + " control's pictures, written by make_control_pictures.\n";
    if (set == picture_set::enroll) {
        // The LANGUAGE line comes before every PNG line, so all of the enrollment pictures fall
        // under it.
        rc += "LANGUAGE 4, 2\n";
    }
    for (const picture& p : pictures_of(set)) {
        // Each line embeds one file as resource type PNG under its id, with `directory` inserted
        // as given.
        rc += std::to_string(p.id) + " PNG \"" + directory + "/" + file_name(set, p) + "\"\n";
    }
    return rc;
}

}  // namespace control_pictures
