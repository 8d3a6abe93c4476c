// Synthetic palm renderer: the recipe geometry and grey levels, pose handling,
// determinism, identity texture, the visible camera under the default
// calibration, and the varied hand shapes. How the localisation sees these
// frames is tested with it.
#include "simulation/synthetic_palm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "algorithm/palm_precheck.h"
#include "modules/common/md5.h"

using namespace palm_sim;
using palm_share::image_pair;
using palm_share::palm_image;

namespace {

render_settings noiseless() {
    render_settings s;
    s.nir_noise = 0;
    s.vl_noise = 0;
    return s;
}

image_pair render(std::uint32_t identity, const palm_pose& pose, std::uint32_t seed, const render_settings& s) {
    image_pair pair;
    render_palm(identity, pose, seed, s, pair);
    return pair;
}

int at(const palm_image& image, double x, double y) {
    return image[static_cast<int>(std::lround(y))][static_cast<int>(std::lround(x))];
}

double mean_abs_difference(const palm_image& a, const palm_image& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += std::abs(a[y][x] - b[y][x]);
    return sum / ((x1 - x0) * (y1 - y0));
}

TEST(SyntheticPalm, RecipeHandHasTheListedOutline) {
    const image_pair pair = render(7, palm_pose{}, 1, noiseless());
    ASSERT_EQ(pair.first.GetWidth(), 640);
    ASSERT_EQ(pair.second.GetHeight(), 480);
    struct row { const char* shows; double x, y; bool hand; };
    const row rows[] = {
        {"ground top left", 5, 5, false},
        {"palm top edge, outside", 320, 68.5, false},
        {"palm top edge, inside", 320, 71.5, true},
        {"palm left edge, outside", 184, 200, false},
        {"palm left edge, inside", 187, 200, true},
        {"palm right edge, inside", 453, 200, true},
        {"palm right edge, outside", 456, 200, false},
        {"rounded palm corner is cut", 188, 72, false},
        {"index finger", 222.8, 400, true},
        {"index finger tip, inside", 222.8, 458, true},
        {"index finger tip, outside", 222.8, 462, false},
        {"middle finger tip, inside", 287.6, 476, true},
        {"ring finger tip, outside", 352.4, 468, false},
        {"little finger tip, inside", 417.2, 428, true},
        {"little finger tip, outside", 417.2, 432, false},
        {"left of index finger", 193, 400, false},
        {"gap between index and middle", 255.2, 400, false},
        {"gap bottom, inside the gap", 255.2, 313, false},
        {"gap bottom, in the palm above it", 255.2, 307.5, true},
        {"gap between middle and ring", 320, 350, false},
        {"gap between ring and little", 384.8, 330, false},
        {"gap wall, middle finger side", 261.5, 350, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        const int nir = at(pair.second, r.x, r.y), vl = at(pair.first, r.x, r.y);
        if (r.hand) {
            EXPECT_GT(nir, 150);
            EXPECT_GT(vl, 100);
        } else {
            EXPECT_EQ(nir, 25);
            EXPECT_EQ(vl, 40);
        }
    }
    // Fingers carry no texture: the plain hand levels.
    EXPECT_EQ(at(pair.second, 287.6, 420), 170);
    EXPECT_EQ(at(pair.first, 352.4, 420), 150);
}

TEST(SyntheticPalm, TextureDepthsStayWithinTheRecipe) {
    for (std::uint32_t identity : {1u, 2u, 3u}) {
        const image_pair pair = render(identity, palm_pose{}, 1, noiseless());
        int nir_min = 255, vl_min = 255;
        for (int y = 80; y < 300; ++y) {
            for (int x = 200; x < 440; ++x) {
                nir_min = std::min<int>(nir_min, pair.second[y][x]);
                vl_min = std::min<int>(vl_min, pair.first[y][x]);
            }
        }
        // Veins 8 deep (up to 12 and a little where several cross), principal
        // lines 45.
        EXPECT_GE(nir_min, 170 - 15) << identity;
        EXPECT_LE(nir_min, 170 - 6) << identity;
        EXPECT_GE(vl_min, 150 - 46) << identity;
        EXPECT_LE(vl_min, 150 - 40) << identity;
    }
}

TEST(SyntheticPalm, EqualArgumentsGiveEqualFramesAndNoiseHasItsSigma) {
    const palm_pose pose{};
    const image_pair a = render(5, pose, 11, render_settings{});
    const image_pair b = render(5, pose, 11, render_settings{});
    const image_pair c = render(5, pose, 12, render_settings{});
    EXPECT_EQ(mean_abs_difference(a.first, b.first, 0, 0, 640, 480), 0);
    EXPECT_EQ(mean_abs_difference(a.second, b.second, 0, 0, 640, 480), 0);
    // Two independent noise draws of sigma 2 differ by 2 * 2 / sqrt(pi) on
    // average.
    const double expected = 4 / std::sqrt(3.14159265359);
    EXPECT_NEAR(mean_abs_difference(a.second, c.second, 0, 0, 640, 480), expected, 0.15);
    EXPECT_NEAR(mean_abs_difference(a.first, c.first, 0, 0, 640, 480), expected, 0.15);
}

TEST(SyntheticPalm, IdentitiesDifferInThePalmOnly) {
    const palm_pose pose{};
    const image_pair one = render(1, pose, 3, noiseless());
    const image_pair two = render(2, pose, 3, noiseless());
    // Same silhouette.
    EXPECT_EQ(mean_abs_difference(one.second, two.second, 0, 330, 640, 480), 0);
    // Different palm texture, more so in visible light.
    EXPECT_GT(mean_abs_difference(one.first, two.first, 241, 139, 393, 291), 3);
    EXPECT_GT(mean_abs_difference(one.second, two.second, 241, 139, 393, 291), 1);
}

TEST(SyntheticPalm, MirroredHandIsTheImageFlipped) {
    palm_pose mirrored;
    mirrored.mirrored = true;
    const image_pair plain = render(9, palm_pose{}, 1, noiseless());
    const image_pair flipped = render(9, mirrored, 1, noiseless());
    int worst = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 1; x < 640; ++x) {
            worst = std::max(worst, std::abs(plain.second[y][x] - flipped.second[y][640 - x]));
            worst = std::max(worst, std::abs(plain.first[y][x] - flipped.first[y][640 - x]));
        }
    EXPECT_LE(worst, 1);
}

TEST(SyntheticPalm, PoseMovesTurnsAndScalesTheValleys) {
    const auto recipe = rendered_valleys(palm_pose{});
    const double xs[3] = {255.2, 320, 384.8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(recipe[i].x, xs[i], 1e-9);
        EXPECT_NEAR(recipe[i].y, 310, 1e-9);
    }
    palm_pose turned;
    turned.rotation_deg = 90;  // fingers now point toward -x
    turned.scale = 1.0;
    const auto valleys = rendered_valleys(turned);
    EXPECT_NEAR(valleys[0].x, 320 - 100, 1e-9);
    const image_pair pair = render(3, turned, 1, noiseless());
    EXPECT_EQ(at(pair.second, 320 - 180, 190 - 27), 170);  // middle finger
    EXPECT_EQ(at(pair.second, 320 + 150, 190), 25);   // nothing on the wrist side
}

TEST(SyntheticPalm, LightScalesTheLevels) {
    render_settings dim = noiseless();
    dim.light = 0.5;
    const image_pair pair = render(3, palm_pose{}, 1, dim);
    EXPECT_EQ(at(pair.second, 287.6, 420), 85);
    EXPECT_EQ(at(pair.first, 5, 5), 20);
}

TEST(SyntheticPalm, DefaultCalibrationShowsTheVisibleHandFurtherRightAndSmaller) {
    render_settings calibrated = noiseless();
    calibrated.calibration = calibration_kind::builtin_default;
    const image_pair neutral = render(4, palm_pose{}, 1, noiseless());
    const image_pair shifted = render(4, palm_pose{}, 1, calibrated);
    // The near-infrared image does not depend on the calibration.
    EXPECT_EQ(mean_abs_difference(neutral.second, shifted.second, 0, 0, 640, 480), 0);
    // The palm point seen at near-infrared (320, 240) is seen by the visible
    // camera at (387, 245).
    double moved = 0, unmoved = 0;
    for (int dy = -10; dy <= 10; ++dy)
        for (int dx = -10; dx <= 10; ++dx) {
            moved += std::abs(neutral.first[240 + dy][320 + dx] - shifted.first[245 + dy][387 + dx]);
            unmoved += std::abs(neutral.first[240 + dy][320 + dx] - shifted.first[240 + dy][320 + dx]);
        }
    EXPECT_LT(moved / 441, 2.0);
    EXPECT_GT(unmoved / 441, 4.0);
    int hand_a = 0, hand_b = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) hand_a += neutral.first[y][x] > 95, hand_b += shifted.first[y][x] > 95;
    EXPECT_LT(hand_b, hand_a);
}

std::string digest(const image_pair& pair) {
    md5 sum;
    for (const palm_image* image : {&pair.first, &pair.second})
        sum.Update(image->GetBuffer(), static_cast<unsigned>(image->GetWidth() * image->GetHeight()));
    sum.Finalize();
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum.digest[i]);
    return text;
}

// The values the tests and fixtures record were taken from the recipe hand: the
// default shape must still render it byte for byte. Digests of frames rendered
// before hands had a shape.
TEST(SyntheticPalm, DefaultShapeRendersTheRecordedFrames) {
    struct row {
        const char* shows;
        std::uint32_t identity, seed;
        palm_pose pose;
        render_settings settings;
        const char* md5;
    };
    palm_pose turned;
    turned.scale = 1.35;
    turned.rotation_deg = -20;
    turned.mirrored = true;
    turned.thumb_spread_deg = 60;
    palm_pose small;
    small.scale = 1.15;
    small.rotation_deg = 10;
    small.centre_x = 300;
    render_settings thumb_calibrated;
    thumb_calibrated.calibration = calibration_kind::builtin_default;
    thumb_calibrated.thumb = true;
    const row rows[] = {
        {"recipe hand", 7, 1, palm_pose{}, render_settings{}, "f791180b29930659fbe52c2a06450d2d"},
        {"whole hand, turned and mirrored", 3, 4, turned, whole_hand(), "31dfb5bffc0f478b6e868a5d74e0fee0"},
        {"thumb under the default calibration", 12, 9, small, thumb_calibrated, "12cd1e765cd8db42fdb8d6f7721358a4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        EXPECT_EQ(digest(render(r.identity, r.pose, r.seed, r.settings)), r.md5);
    }
}

// How far, in pixels, `e` lies toward `centre` from the line through a and b.
double toward_centre(const palm_struct::_point<double>& e, const palm_struct::_point<double>& a,
                     const palm_struct::_point<double>& b, const palm_struct::_point<double>& centre) {
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    double nx = -dy / length, ny = dx / length;
    if ((centre.x - a.x) * nx + (centre.y - a.y) * ny < 0) nx = -nx, ny = -ny;
    return (e.x - a.x) * nx + (e.y - a.y) * ny;
}

TEST(SyntheticPalm, VariedHandsAreDeterministicAndStayWithinTheirRanges) {
    const hand_shape recipe;
    const double recipe_reach[4] = {125, 140, 130, 100};  // tip beyond the gap level
    int narrow = 0, wide = 0, short_palm = 0, long_palm = 0, curled = 0, short_little = 0, spread = 0;
    int slight_arc = 0, strong_arc = 0;
    int touching = 0, closed_to_the_tips = 0, touching_gap[3] = {0, 0, 0};
    constexpr int HANDS = 300;
    for (std::uint32_t seed = 0; seed < HANDS; ++seed) {
        SCOPED_TRACE(seed);
        const hand_shape h = varied_hand(seed);
        const hand_shape again = varied_hand(seed), other = varied_hand(seed + 1);
        EXPECT_EQ(std::memcmp(&h, &again, sizeof h), 0);
        EXPECT_NE(std::memcmp(&h, &other, sizeof h), 0);
        const double width = h.palm_half_width / recipe.palm_half_width;
        const double length = h.palm_half_length / recipe.palm_half_length;
        EXPECT_GE(width, 0.8);
        EXPECT_LE(width, 1.2);
        EXPECT_GE(length, 0.8);
        EXPECT_LE(length, 1.2);
        narrow += width < 0.9, wide += width > 1.1, short_palm += length < 0.9, long_palm += length > 1.1;
        for (int f = 0; f < 4; ++f) {
            EXPECT_GE(h.finger_radius[f], 0.8 * 23 - 1e-9);
            EXPECT_LE(h.finger_radius[f], 1.2 * 23 + 1e-9);
            // The row of fingers stays on the palm.
            EXPECT_GE(h.finger_u[f] - h.finger_radius[f], -h.palm_half_width);
            EXPECT_LE(h.finger_u[f] + h.finger_radius[f], h.palm_half_width);
            // Reach beyond the gap level within +-20 %; the little finger may be shorter.
            const double level = 0.5 * (h.gap_bottom[std::max(f - 1, 0)] + h.gap_bottom[std::min(f, 2)]);
            const double reach = (h.finger_base[f] + h.finger_length[f] - level) / recipe_reach[f];
            EXPECT_LE(reach, 1.2 + 1e-9);
            EXPECT_GE(reach, f == 3 ? 0.5 : 0.8 - 1e-9);
            if (f > 0) {
                EXPECT_GT(h.finger_tilt_deg[f], h.finger_tilt_deg[f - 1]);  // gaps open toward the tips
            }
        }
        curled += h.little_curl > 0;
        short_little += h.little_curl == 0 &&
                        h.finger_base[3] + h.finger_length[3] - h.gap_bottom[2] < 0.8 * recipe_reach[3];
        spread += h.finger_tilt_deg[3] - h.finger_tilt_deg[0] > 10;
        EXPECT_GE(h.little_curl, 0);
        EXPECT_LE(h.little_curl, 1);
        EXPECT_GE(h.thumb_length, 0.8 * recipe.thumb_length);
        EXPECT_LE(h.thumb_length, 1.2 * recipe.thumb_length);

        // At most one pair of fingers touches, its gap closed 20-100 units up
        // or to the tips; where they part lies farther up the gap than its
        // bottom with the fingers apart.
        hand_shape apart = h;
        apart.gap_closed = {0, 0, 0};
        const palm_pose pose;
        int closed = 0;
        for (int g = 0; g < 3; ++g) {
            if (h.gap_closed[g] == 0) continue;
            ++closed;
            ++touching_gap[g];
            closed_to_the_tips += h.gap_closed[g] > 1000;
            if (h.gap_closed[g] <= 1000) {
                EXPECT_GE(h.gap_closed[g], 20);
                EXPECT_LE(h.gap_closed[g], 100);
            }
            // Image order is index to little finger at the recipe pose.
            const auto parted = rendered_valleys(pose, h)[g], bottom = rendered_valleys(pose, apart)[g];
            EXPECT_GT(parted.y - bottom.y, 10);
        }
        EXPECT_LE(closed, 1);
        touching += closed;

        // The gap bottoms at the recipe pose with the fingers apart: each
        // outer one 15-55 px toward the palm centre from the line through the
        // other two, the middle-ring gap farthest out.
        const auto v = rendered_valleys(pose, apart);
        const palm_struct::_point<double> centre{pose.centre_x, pose.centre_y};
        for (const double off : {toward_centre(v[0], v[1], v[2], centre), toward_centre(v[2], v[1], v[0], centre)}) {
            EXPECT_GE(off, 15 - 1e-9);
            EXPECT_LE(off, 55 + 1e-9);
            slight_arc += off < 25, strong_arc += off > 45;
        }
        EXPECT_GT(v[1].y, std::max(v[0].y, v[2].y));
    }
    // The ranges are used, not only allowed.
    for (const int count : {narrow, wide, short_palm, long_palm, curled, short_little, spread, slight_arc, strong_arc})
        EXPECT_GE(count, HANDS / 20);
    // About a fifth of the hands have two fingers touching, any pair, some up
    // to the tips.
    EXPECT_GE(touching, HANDS / 8);
    EXPECT_LE(touching, HANDS / 4);
    EXPECT_GE(closed_to_the_tips, HANDS / 50);
    EXPECT_LE(closed_to_the_tips, touching / 2);
    for (const int count : touching_gap) EXPECT_GE(count, HANDS / 50);
}

// Where the gap near `valley` reaches deepest into the hand in the image of a
// hand with its fingers toward +y: scanning each column up from inside the
// gap, the sub-pixel row where the near-infrared level crosses halfway between
// ground and hand; the deepest row and the mean column of those within 0.3 px
// of it.
palm_struct::_point<double> deepest_gap_point(const palm_image& nir, const palm_struct::_point<double>& valley) {
    constexpr double HALF = 0.5 * (25 + 170);
    double deepest = 1e9;
    std::vector<std::pair<int, double>> rows;
    const int x0 = static_cast<int>(std::lround(valley.x));
    for (int x = x0 - 8; x <= x0 + 8; ++x) {
        int y = static_cast<int>(std::lround(valley.y)) + 12;
        if (nir[y][x] > HALF) continue;  // a finger, not the gap
        while (y > 0 && nir[y - 1][x] <= HALF) --y;
        // Level crosses HALF between rows y - 1 (hand) and y (ground).
        const double a = nir[y - 1][x], b = nir[y][x];
        const double crossing = (y - 1) + (a - HALF) / (a - b);
        rows.emplace_back(x, crossing);
        deepest = std::min(deepest, crossing);
    }
    double sum = 0;
    int n = 0;
    for (const auto& r : rows)
        if (r.second <= deepest + 0.3) sum += r.first, ++n;
    return {n ? sum / n : -1, deepest};
}

TEST(SyntheticPalm, ValleysOfVariedHandsAreTheGapBottomsOfTheImage) {
    for (std::uint32_t seed : {3u, 11u, 27u, 40u, 58u, 91u}) {
        render_settings settings = noiseless();
        settings.hand = varied_hand(seed);
        palm_pose pose;
        pose.mirrored = seed % 2 == 1;
        const image_pair pair = render(seed, pose, 1, settings);
        const auto valleys = rendered_valleys(pose, settings.hand);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "hand " << seed << " gap " << i);
            const palm_struct::_point<double> seen = deepest_gap_point(pair.second, valleys[i]);
            // The bottom is rounded: the column is found to within a pixel or so.
            EXPECT_NEAR(seen.x, valleys[i].x, 1.5);
            EXPECT_NEAR(seen.y, valleys[i].y, 0.75);
        }
        // The key points sit by the outer two gaps.
        const auto keys = expected_key_points(pose, settings.hand);
        EXPECT_LT(std::hypot(keys[0].x - valleys[0].x, keys[0].y - valleys[0].y), 10);
        EXPECT_LT(std::hypot(keys[1].x - valleys[2].x, keys[1].y - valleys[2].y), 10);
    }
}

// Two fingers touching, seen in the image: between the gap's bottom with the
// fingers apart and where the renderer says they part, the gap is filled in
// with hand; beyond it the gap is open; and the image's own deepest point of
// the gap is where they part. Hands closed part way and to the tips, right
// and left.
TEST(SyntheticPalm, TouchingFingersCloseTheirGapInTheImage) {
    int part_way = 0, to_the_tips = 0;
    for (std::uint32_t seed = 0; seed < 400 && (part_way < 4 || to_the_tips < 3); ++seed) {
        const hand_shape h = varied_hand(seed);
        int gap = -1;
        for (int g = 0; g < 3; ++g)
            if (h.gap_closed[g] > 0) gap = g;
        if (gap < 0) continue;
        const bool full = h.gap_closed[gap] > 1000;
        if (full ? to_the_tips >= 3 : part_way >= 4) continue;
        ++(full ? to_the_tips : part_way);
        SCOPED_TRACE(testing::Message() << "hand " << seed << " gap " << gap << " closed " << h.gap_closed[gap]);
        render_settings settings = noiseless();
        settings.hand = h;
        hand_shape apart = h;
        apart.gap_closed = {0, 0, 0};
        palm_pose pose;
        pose.mirrored = seed % 2 == 1;
        const image_pair pair = render(seed, pose, 1, settings);
        const int k = pose.mirrored ? 2 - gap : gap;  // image order, left to right
        const palm_struct::_point<double> bottom = rendered_valleys(pose, apart)[k];
        const palm_struct::_point<double> parted = rendered_valleys(pose, h)[k];
        const double dx = parted.x - bottom.x, dy = parted.y - bottom.y, length = std::hypot(dx, dy);
        ASSERT_GT(length, 20);
        for (double t = 0.1; t < 0.91; t += 0.1)
            EXPECT_GT(at(pair.second, bottom.x + t * dx, bottom.y + t * dy), 140) << "closed at " << t;
        EXPECT_LT(at(pair.second, parted.x + 50 * dx / length, parted.y + 50 * dy / length), 40) << "open beyond";
        const palm_struct::_point<double> seen = deepest_gap_point(pair.second, parted);
        EXPECT_NEAR(seen.x, parted.x, 1.5);
        EXPECT_NEAR(seen.y, parted.y, 2.5);
    }
    EXPECT_EQ(part_way, 4);
    EXPECT_EQ(to_the_tips, 3);
}

TEST(SyntheticPalm, ThumbValleyOfVariedHandsIsOnTheWebOutline) {
    for (std::uint32_t seed : {5u, 14u, 47u}) {
        for (double spread : {20.0, 80.0}) {
            SCOPED_TRACE(testing::Message() << "hand " << seed << " spread " << spread);
            render_settings settings = whole_hand();
            settings.nir_noise = settings.vl_noise = 0;
            settings.hand = varied_hand(seed);
            palm_pose pose;
            pose.thumb_spread_deg = spread;
            pose.mirrored = seed % 2 == 1;
            const image_pair pair = render(seed, pose, 1, settings);
            const auto web = rendered_thumb_valley(pose, settings.hand);
            // On the outline: ground and hand both within two pixels.
            int lowest = 255, highest = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int level = at(pair.second, web.x + dx, web.y + dy);
                    lowest = std::min(lowest, level), highest = std::max(highest, level);
                }
            EXPECT_LT(lowest, 60);
            EXPECT_GT(highest, 140);
            // In the web, not in a gap between fingers.
            for (const auto& gap : rendered_valleys(pose, settings.hand))
                EXPECT_GT(std::hypot(web.x - gap.x, web.y - gap.y), 25);
        }
    }
}

// A varied hand lights up about as much of the sensor as a hand does: held
// near enough, every one passes the pre-check (whole hands from the recipe
// scale on, bare ones a little nearer, since some are smaller).
TEST(SyntheticPalm, VariedHandsPassThePreCheckAtHandPoses) {
    struct row {
        const char* shows;
        render_settings settings;
        double scale;
    };
    const row rows[] = {{"whole hand", whole_hand(), 1.2}, {"bare hand", render_settings{}, 1.4}};
    for (const row& r : rows) {
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
            SCOPED_TRACE(testing::Message() << r.shows << ", hand " << seed);
            render_settings settings = r.settings;
            settings.hand = varied_hand(seed);
            palm_pose pose;
            pose.scale = r.scale;
            pose.thumb_spread_deg = 15 + 10 * seed;
            pose.rotation_deg = static_cast<double>(seed % 5) * 5 - 10;
            pose.mirrored = seed % 2 == 1;
            palm_struct::_crop_results results{};
            EXPECT_EQ(palm_algorithm::get_palm_precheck_inst()->PreCheck(render(1, pose, seed, settings).second, results), 0);
        }
    }
}

}  // namespace
