// Image filters and contour helpers: automatic threshold, SUSAN edge removal,
// morphology against a plain per-pixel reference, largest region, central
// region, contour marking and tracing, polar helpers.
#include "algorithm/palm_functions.h"
#include "algorithm/palm_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using palm_share::palm_image;
using palm_struct::_point;
using palm_struct::_position;

namespace {

palm_image filled(int w, int h, unsigned char v) {
    palm_image img;
    img.Create(w, h, v);
    return img;
}

void set(palm_image& img, int x, int y, unsigned char v) { img.GetBuffer()[y * img.GetWidth() + x] = v; }
unsigned char at(const palm_image& img, int x, int y) { return img.GetBuffer()[y * img.GetWidth() + x]; }

int count_value(const palm_image& img, unsigned char v) {
    int n = 0;
    for (int i = 0; i < img.GetSize(); ++i) n += img.GetBuffer()[i] == v;
    return n;
}

// Level chosen by the threshold: the largest value that became black.
int threshold_level(const palm_image& before, const palm_image& after) {
    int level = -1;
    for (int i = 0; i < before.GetSize(); ++i)
        if (after.GetBuffer()[i] == 0 && before.GetBuffer()[i] > level) level = before.GetBuffer()[i];
    return level;
}

TEST(AdaptiveThreshold, ConstantImageSettlesBelowItsValueAndTurnsWhite) {
    palm_image img = filled(320, 240, 100);
    int white = 0;
    EXPECT_EQ(palm_share::adaptive_threshold_level(img, &white), 35);  // 100, then 35, then 35
    EXPECT_EQ(white, img.GetSize());
    img.AdaptiveThreshold();
    EXPECT_EQ(count_value(img, 255), img.GetSize());  // 100 > 35
    palm_image black = filled(320, 240, 0);
    black.AdaptiveThreshold();
    EXPECT_EQ(count_value(black, 0), black.GetSize());
}

TEST(AdaptiveThreshold, TwoLevelImageSettlesAt88NotTheMidpoint) {
    // 50 and 200 in equal numbers: means 49 and 199 (+1 in the denominators),
    // level ((49 + 199) * 10) / 28 = 88. Pixels of 88 and 89 show the level.
    palm_image img = filled(320, 240, 50);
    for (int i = 0; i < img.GetSize() / 2; ++i) img.GetBuffer()[i] = 200;
    img.GetBuffer()[0] = 88;
    img.GetBuffer()[1] = 89;
    const palm_image before = img;
    EXPECT_EQ(palm_share::adaptive_threshold_level(img, nullptr), 88);
    img.AdaptiveThreshold();
    EXPECT_EQ(threshold_level(before, img), 88);
    EXPECT_EQ(img.GetBuffer()[1], 255);
}

TEST(AdaptiveThreshold, ZeroOneImageSkipsRefinement) {
    palm_image img = filled(10, 10, 0);
    for (int i = 0; i < 30; ++i) img.GetBuffer()[i] = 1;
    img.AdaptiveThreshold();
    EXPECT_EQ(count_value(img, 255), 30);
}

TEST(SusanSmooth, KeepsFlatAreasAndClearsStepEdges) {
    palm_image grey = filled(40, 40, 120);
    for (int y = 0; y < 40; ++y)
        for (int x = 20; x < 40; ++x) set(grey, x, y, 220);
    palm_image mask = filled(40, 40, 255);
    grey.SusanSmooth(mask);
    EXPECT_EQ(at(mask, 8, 20), 255);   // flat: S = 37 * 1024 + 12 * c(-120) = 37,888
    EXPECT_EQ(at(mask, 19, 20), 0);    // on the step
    EXPECT_EQ(at(mask, 20, 20), 0);
    EXPECT_EQ(at(mask, 1, 1), 255);    // outside the tested band: untouched
    EXPECT_EQ(at(grey, 20, 20), 220);  // the grey image is not changed
}

// Plain per-pixel forms of the morphology, as the operations are defined.
palm_image reference_pass(const palm_image& src, bool erode, bool square) {
    palm_image out = filled(src.GetWidth(), src.GetHeight(), 0);
    for (int y = 1; y < src.GetHeight() - 1; ++y)
        for (int x = 1; x < src.GetWidth() - 1; ++x) {
            bool all = true, any = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = square ? -1 : 0; dx <= (square ? 1 : 0); ++dx) {
                    const unsigned char v = at(src, x + dx, y + dy);
                    all = all && v != 0;
                    any = any || v == 255;
                }
            set(out, x, y, (erode ? all : any) ? 255 : 0);
        }
    return out;
}

palm_image random_binary(int w, int h, unsigned seed, int percent_white) {
    std::mt19937 rng(seed);
    palm_image img = filled(w, h, 0);
    for (int i = 0; i < img.GetSize(); ++i) img.GetBuffer()[i] = static_cast<int>(rng() % 100) < percent_white ? 255 : 0;
    return img;
}

bool same_pixels(const palm_image& a, const palm_image& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
    for (int i = 0; i < a.GetSize(); ++i)
        if (a.GetBuffer()[i] != b.GetBuffer()[i]) return false;
    return true;
}

TEST(Morphology, MatchesThePlainFormOnImagesOfChangingSize) {
    // Sizes change from call to call: the work images follow.
    const int sizes[][2] = {{320, 240}, {17, 9}, {64, 80}, {3, 3}, {320, 240}};
    unsigned seed = 1;
    for (const auto& s : sizes) {
        const palm_image src = random_binary(s[0], s[1], seed++, 70);
        palm_image open = src, close = src, close31 = src;
        open.OpenImage_3_3();
        close.CloseImage_3_3();
        close31.CloseImage_3_1();
        EXPECT_TRUE(same_pixels(open, reference_pass(reference_pass(src, true, true), false, true))) << s[0];
        EXPECT_TRUE(same_pixels(close, reference_pass(reference_pass(src, false, true), true, true))) << s[0];
        EXPECT_TRUE(same_pixels(close31, reference_pass(reference_pass(src, false, false), true, false))) << s[0];
    }
}

TEST(Morphology, OpeningRemovesThinBlobsAndVerticalClosingFillsGaps) {
    palm_image img = filled(20, 20, 0);
    for (int x = 2; x < 10; ++x) set(img, x, 5, 255);  // a line, no 3 x 3 square
    img.OpenImage_3_3();
    EXPECT_EQ(count_value(img, 255), 0);

    palm_image bar = filled(20, 20, 0);
    for (int y = 1; y < 19; ++y) set(bar, 7, y, 255);
    set(bar, 7, 10, 0);
    bar.CloseImage_3_1();
    EXPECT_EQ(at(bar, 7, 10), 255);
    EXPECT_EQ(at(bar, 7, 1), 0);   // rows 1 and H - 2 come out black
    EXPECT_EQ(at(bar, 7, 18), 0);
}

TEST(RetainLargestRegion, KeepsTheLaterOfEqualRegionsAndRefusesAWholeImage) {
    palm_image img = filled(30, 30, 0);
    for (int y = 2; y < 5; ++y)
        for (int x = 2; x < 5; ++x) set(img, x, y, 255);  // 9 pixels, found first
    for (int y = 20; y < 23; ++y)
        for (int x = 20; x < 23; ++x) set(img, x, y, 200);  // 9 pixels, non-zero counts
    set(img, 10, 10, 255);
    EXPECT_EQ(img.RetainLargestRegion(), 9);
    EXPECT_EQ(at(img, 3, 3), 0);
    EXPECT_EQ(at(img, 21, 21), 200);
    EXPECT_EQ(at(img, 10, 10), 0);

    palm_image white = filled(30, 30, 255);
    EXPECT_EQ(white.RetainLargestRegion(), 0);
    EXPECT_EQ(count_value(white, 255), white.GetSize());
    palm_image black = filled(30, 30, 0);
    EXPECT_EQ(black.RetainLargestRegion(), 0);
}

TEST(GetCentroid, MeanOfWhitePixelsOrMinusOne) {
    palm_image img = filled(10, 10, 0);
    EXPECT_EQ(img.GetCentroid().x, -1);
    set(img, 2, 3, 255);
    set(img, 5, 6, 255);
    set(img, 9, 9, 254);  // only 255 counts
    const _point<int> c = img.GetCentroid();
    EXPECT_EQ(c.x, 3);  // 7 / 2
    EXPECT_EQ(c.y, 4);  // 9 / 2
}

TEST(Trace, FollowsA3x3SquareAndNeverListsTheStart) {
    palm_image img = filled(20, 20, 0);
    for (int y = 5; y < 8; ++y)
        for (int x = 5; x < 8; ++x) set(img, x, y, 255);
    std::vector<_position> contour{{1, 1, 1.0, 1.0}};
    img.Trace(contour);
    const int expected[][2] = {{5, 6}, {5, 7}, {6, 7}, {7, 7}, {7, 6}, {7, 5}, {6, 5}};
    ASSERT_EQ(contour.size(), 7u);
    for (size_t i = 0; i < contour.size(); ++i) {
        EXPECT_EQ(contour[i].x, expected[i][0]) << i;
        EXPECT_EQ(contour[i].y, expected[i][1]) << i;
        EXPECT_EQ(contour[i].radius, 0.0);
    }
}

struct trace_case {
    const char* name;
    int w, h;
    std::vector<std::pair<int, int>> white;
    size_t max_points;
};

class TraceAnyImage : public ::testing::TestWithParam<trace_case> {};

TEST_P(TraceAnyImage, EndsInsideTheImage) {
    const trace_case& c = GetParam();
    palm_image img = filled(c.w, c.h, 0);
    for (auto [x, y] : c.white) set(img, x, y, 255);
    std::vector<_position> contour;
    img.Trace(contour);
    EXPECT_LE(contour.size(), c.max_points);
    for (const _position& p : contour) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, c.w);
        EXPECT_GE(p.y, 0);
        EXPECT_LT(p.y, c.h);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceAnyImage,
    ::testing::Values(trace_case{"isolated_pixel", 10, 10, {{4, 4}}, 0},
                      trace_case{"start_in_row_0", 10, 10, {{4, 0}, {4, 1}}, 0},
                      trace_case{"touching_right_edge", 6, 6, {{5, 2}, {5, 3}, {4, 3}}, 8},
                      trace_case{"touching_bottom_right", 5, 5, {{3, 3}, {4, 3}, {3, 4}, {4, 4}}, 8},
                      trace_case{"all_white_below_row_0", 5, 5,
                                 {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {1, 3}, {2, 3},
                                  {3, 3}, {4, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}},
                                 8 * 25}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Contour, KeepsOnlyBoundaryPixels) {
    palm_image img = filled(10, 10, 0);
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 7; ++x) set(img, x, y, 255);
    palm_image four = img, eight = img;
    four.Contour(4);
    eight.Contour(8);
    EXPECT_EQ(count_value(eight, 255), 16);  // the ring of a 5 x 5 square
    EXPECT_EQ(count_value(four, 255), 16);
    EXPECT_EQ(at(eight, 4, 4), 0);
    EXPECT_EQ(at(eight, 2, 2), 255);
    palm_image other = img;
    other.Contour(6);
    EXPECT_TRUE(same_pixels(other, img));
}

TEST(FindCentralRegion, SeesAroundTheOriginAndStopsAtBlack) {
    // A bordered white field with a black wall: pixels behind the wall (seen
    // from the origin) stay unmarked.
    palm_image img = filled(60, 60, 0);
    for (int y = 1; y < 59; ++y)
        for (int x = 1; x < 59; ++x) set(img, x, y, 255);
    for (int y = 10; y < 50; ++y) set(img, 40, y, 0);
    palm_image out = filled(60, 60, 0);
    img.FindCentralRegion(21, 31, out);  // rays leave (20, 30)
    EXPECT_EQ(at(out, 30, 30), 255);
    EXPECT_EQ(at(out, 50, 30), 0);   // behind the wall
    EXPECT_EQ(at(out, 20, 1), 255);  // straight up to the border
    EXPECT_EQ(at(out, 0, 0), 0);
}

TEST(FindCentralRegion, StaysInsideAnImageWithoutBorder) {
    // A white 30 x 20 image has no black border to end the rays, so they end
    // only at the image's edges. Every ray leaves (x0 - 1, y0 - 1) and moves at
    // most one pixel sideways per step, which bounds where marks can fall; a
    // ray let past an edge would wrap into the opposite column (or outside the
    // buffer, which the sanitizer build reports).
    struct origin_case {
        int x0, y0;
        std::vector<_point<int>> marked;
        bool (*may_mark)(int x, int y);
    };
    const origin_case cases[] = {
        // Rays from (-1, -1) reach only the band below the diagonal.
        {0, 0, {{0, 0}, {18, 18}, {9, 18}}, [](int x, int y) { return x <= y && y <= 18; }},
        // From (-1, 9): rightwards and the steep rays up and down; the last column stays clear.
        {0, 10, {{0, 9}, {28, 9}, {8, 0}, {8, 18}}, [](int x, int) { return x <= 28; }},
        // From (28, 18): leftwards and upwards only; the first column stays clear.
        {29, 19, {{1, 18}, {28, 1}, {27, 19}}, [](int x, int) { return x >= 1; }},
        // From (14, -1): the up octants are off; rays fan downwards.
        {15, 0, {{14, 0}, {14, 18}, {1, 12}, {28, 13}}, [](int, int y) { return y <= 18; }},
    };
    for (const origin_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.x0 << ", " << c.y0);
        palm_image img = filled(30, 20, 255);
        palm_image out = filled(30, 20, 0);
        img.FindCentralRegion(c.x0, c.y0, out);
        for (const _point<int>& p : c.marked) EXPECT_EQ(at(out, p.x, p.y), 255) << p.x << ", " << p.y;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                if (at(out, x, y) == 255) {
                    EXPECT_TRUE(c.may_mark(x, y)) << "marked " << x << ", " << y;
                }
    }
    palm_image img = filled(30, 20, 255);
    palm_image out = filled(30, 20, 0);
    img.FindCentralRegion(30, 5, out);  // outside: nothing
    EXPECT_EQ(count_value(out, 255), 0);
}

TEST(DownSampling2, TakesEverySecondPixelOfEverySecondRow) {
    palm_image img = filled(8, 6, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) set(img, x, y, static_cast<unsigned char>(10 * y + x));
    palm_image out = filled(4, 3, 7);
    img.DownSampling2(out);
    EXPECT_EQ(at(out, 0, 0), 0);
    EXPECT_EQ(at(out, 3, 2), 46);
    palm_image wrong = filled(5, 3, 7);
    img.DownSampling2(wrong);
    EXPECT_EQ(count_value(wrong, 7), 15);
}

TEST(PolarHelpers, AnglesAsTheConventionGives) {
    using palm_share::CartToAngle;
    using palm_share::GetRotateAngle;
    EXPECT_EQ(CartToAngle(0, 0), 0.0);
    EXPECT_EQ(CartToAngle(0, 1), 1.570796326795);
    EXPECT_EQ(CartToAngle(0, -1), 4.7123889803850005);
    EXPECT_EQ(CartToAngle(-3, 0), 3.14159265359);
    EXPECT_EQ(CartToAngle(-1, -1), std::atan2(-1.0, -1.0) + 6.28318530718);
    EXPECT_EQ(GetRotateAngle({0, 10}, {10, 0}), std::atan(1.0));
    EXPECT_EQ(GetRotateAngle({10, 10}, {0, 0}), std::atan(1.0));
    EXPECT_EQ(GetRotateAngle({0, 0}, {10, 10}), -std::atan(1.0));
    EXPECT_EQ(GetRotateAngle({3, 0}, {3, 9}), 1.570796326795);
    EXPECT_EQ(GetRotateAngle({3, 4}, {9, 4}), 0.0);

    std::vector<_position> contour{{50, 40, 0, 0}, {40, 50, 0, 0}, {50, 60, 0, 0}, {60, 50, 0, 0}};
    palm_share::ConvertToPloar(contour, {50, 50});
    const double angles[] = {0.0, 1.570796326795, 3.14159265359, 4.7123889803850005};
    for (size_t i = 0; i < contour.size(); ++i) {
        EXPECT_EQ(contour[i].radius, 10.0);
        EXPECT_EQ(contour[i].angle, angles[i]) << i;  // above, left, below, right
    }
}

}  // namespace
