// Synthetic palm renderer: the recipe geometry and grey levels, pose handling,
// determinism, identity texture and the visible camera under the default
// calibration. How the localisation sees these frames is tested with it.
#include "simulation/synthetic_palm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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

}  // namespace
