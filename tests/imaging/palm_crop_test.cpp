// Palm localisation and region extraction: the steps with exact values (region
// corners, radius smoothing, valleys, key-point choice, placement), the early
// result codes, a rendered palm, and two threads localising at once.
#include "algorithm/palm_crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "algorithm/camera_model.h"
#include "simulation/synthetic_palm.h"

using palm_algorithm::CPalmCrop;
using palm_algorithm::valley_info;
using palm_share::image_pair;
using palm_struct::_crop_results;
using palm_struct::_point;
using palm_struct::_position;

namespace {

// Every test here runs under the neutral calibration (the identity mapping) and
// leaves the built-in default installed.
class CropTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::neutral_calib(), true)); }
    void TearDown() override { palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true); }
    CPalmCrop crop;
};

TEST(FindROICorner, SquareBuiltAwayFromTheKeyPoints) {
    const _point<int> keys[2] = {{100, 200}, {200, 200}};
    _point<int> corners[4] = {};
    CPalmCrop::FindROICorner(keys, corners);
    const int expected[4][2] = {{87, 181}, {213, 181}, {87, 55}, {213, 55}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(corners[i].x, expected[i][0]) << i;
        EXPECT_EQ(corners[i].y, expected[i][1]) << i;
    }
    // Coincident key points leave the corners as they were.
    const _point<int> same[2] = {{50, 50}, {50, 50}};
    _point<int> kept[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    CPalmCrop::FindROICorner(same, kept);
    EXPECT_EQ(kept[3].x, 7);
    EXPECT_EQ(kept[3].y, 8);
}

TEST(FindROICorner, TiltedKeyPointsGiveASquareOfSideLPlus2D) {
    const _point<int> keys[2] = {{264, 312}, {380, 308}};
    _point<int> c[4] = {};
    CPalmCrop::FindROICorner(keys, c);
    auto side = [](const _point<int>& p, const _point<int>& q) { return std::hypot(p.x - q.x, p.y - q.y); };
    // L = 116, D = 15: side 146 (integer rounding on the way moves it by a pixel).
    EXPECT_NEAR(side(c[0], c[1]), 146, 1.5);
    EXPECT_NEAR(side(c[0], c[2]), 146, 1.5);
    EXPECT_NEAR(side(c[1], c[3]), 146, 1.5);
    EXPECT_LT(c[2].y, c[0].y);  // away from the fingers, up in the image
}

std::vector<_position> outline_with_radii(int n) {
    std::vector<_position> outline(n);
    for (int k = 0; k < n; ++k) outline[k] = {k, 2 * k, static_cast<double>((k * 7) % 13), 0.5};
    return outline;
}

TEST(MeanFilter, ShortOutlineUnchangedLongerSmoothedFrom10To29) {
    CPalmCrop crop;
    std::vector<_position> short_outline = outline_with_radii(37);
    crop.MeanFilter(short_outline);
    for (int k = 0; k < 37; ++k) EXPECT_EQ(short_outline[k].radius, (k * 7) % 13) << k;

    const std::vector<_position> before = outline_with_radii(38);
    std::vector<_position> after = before;
    crop.MeanFilter(after);
    for (int k = 0; k < 38; ++k) {
        if (k < 10 || k > 29) {
            EXPECT_EQ(after[k].radius, before[k].radius) << k;
            continue;
        }
        double sum = 0;
        for (int m = k - 10; m <= k + 8; ++m) sum += before[m].radius;  // 10 before, 8 after
        EXPECT_EQ(after[k].radius, sum * (1.0 / 19)) << k;
        EXPECT_EQ(after[k].x, before[k].x);
        EXPECT_EQ(after[k].angle, before[k].angle);
    }
}

TEST(FindValley, SingleMinimumAndLevelBottomWithTheirPeaks) {
    // Labels: 3 -1 -3 1 3 -1 -2 -2 1 2 2 -1 3 (a valley at 2, a level bottom at
    // 6-7, a level top at 9-10).
    const double radii[] = {10, 8, 6, 7, 9, 8, 5, 5, 8, 10, 10, 7, 3};
    std::vector<_position> smoothed, outline;
    for (int k = 0; k < 13; ++k) {
        smoothed.push_back({k, 0, radii[k], 0});
        outline.push_back({100 + k, 50, radii[k] + 1, 0.1 * k});
    }
    CPalmCrop crop;
    std::vector<valley_info> valleys;
    crop.FindValley(smoothed, outline, valleys);
    ASSERT_EQ(valleys.size(), 2u);
    EXPECT_EQ(valleys[0].index, 2);
    EXPECT_EQ(valleys[0].left_peak, 0);
    EXPECT_EQ(valleys[0].right_peak, 4);
    EXPECT_EQ(valleys[0].pos.x, 102);
    EXPECT_EQ(valleys[1].index, 6);       // middle of 6 and 7
    EXPECT_EQ(valleys[1].left_peak, 4);
    EXPECT_EQ(valleys[1].right_peak, 9);  // middle of the level top 9-10
    EXPECT_EQ(valleys[1].pos.x, 107);     // the point at the second -2 entry
    EXPECT_EQ(valleys[1].pos.radius, 6);  // unsmoothed
}

valley_info valley(int index, int x, int y, double radius, double angle) {
    return {index, index - 20, index + 20, {x, y, radius, angle}};
}

// Five valleys evenly spaced in angle; positions chosen per case.
std::vector<valley_info> five_valleys(const int (&xy)[5][2]) {
    std::vector<valley_info> v;
    for (int k = 0; k < 5; ++k) v.push_back(valley(40 * (k + 1), xy[k][0], xy[k][1], 50, 0.5 + 0.5 * k));
    return v;
}

TEST(FindKeyPoint, PrefersTheTripleEvenlySpacedInDistance) {
    CPalmCrop crop;
    // Triple 0 spaced 10 / 10, triple 1 spaced 10 / 30: d differ by 20 > 5.
    const int xy[5][2] = {{0, 0}, {10, 0}, {20, 0}, {50, 0}, {60, 0}};
    std::vector<valley_info> v = five_valleys(xy);
    _point<int> k0{}, k1{};
    ASSERT_TRUE(crop.FindKeyPoint(v, k0, k1, {500, 0}));
    EXPECT_EQ(k0.x, 0);
    EXPECT_EQ(k1.x, 20);
}

TEST(FindKeyPoint, AlikeTriplesGoToTheMiddleValleyNearerTheCentre) {
    CPalmCrop crop;
    // All spacings 10: triples 0 and 1 are the candidates, d equal; the centre
    // at x 21 is nearer valley 2 (middle of triple 1) than valley 1.
    const int xy[5][2] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}};
    std::vector<valley_info> v = five_valleys(xy);
    _point<int> k0{}, k1{};
    ASSERT_TRUE(crop.FindKeyPoint(v, k0, k1, {21, 0}));
    EXPECT_EQ(k0.x, 10);
    EXPECT_EQ(k1.x, 30);
    std::vector<valley_info> w = five_valleys(xy);
    ASSERT_TRUE(crop.FindKeyPoint(w, k0, k1, {12, 0}));
    EXPECT_EQ(k0.x, 0);
    EXPECT_EQ(k1.x, 20);
}

struct merge_case {
    const char* name;
    int extra_index_gap;  // outline points after the third valley
    double extra_radius;  // the regular valleys have radius 50
    double extra_angle_gap;
    int key0_x, key1_x;
};

class FindKeyPointMerge : public ::testing::TestWithParam<merge_case> {};

TEST_P(FindKeyPointMerge, NeighboursMergeByIndexOrAngle) {
    const merge_case& c = GetParam();
    // Five regular valleys 10 px and 0.5 rad apart (alone they give the keys at
    // x 10 and 30), plus one at x 25 right after the third.
    std::vector<valley_info> v;
    for (int k = 0; k < 5; ++k) v.push_back(valley(100 * (k + 1), 10 * k, 0, 50, 0.5 + 0.5 * k));
    const valley_info extra =
        valley(v[2].index + c.extra_index_gap, 25, 0, c.extra_radius, v[2].pos.angle + c.extra_angle_gap);
    v.insert(v.begin() + 3, extra);
    CPalmCrop crop;
    _point<int> k0{}, k1{};
    ASSERT_TRUE(crop.FindKeyPoint(v, k0, k1, {1000, 0}));
    EXPECT_EQ(k0.x, c.key0_x);
    EXPECT_EQ(k1.x, c.key1_x);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindKeyPointMerge,
    ::testing::Values(
        // 9 apart: the one farther from the centre goes.
        merge_case{"nine_apart_farther_extra_goes", 9, 60, 0.3, 10, 30},
        merge_case{"nine_apart_nearer_extra_stays", 9, 40, 0.3, 25, 40},
        // 10 apart and 0.3 rad apart: both stay; the first five valleys win.
        merge_case{"ten_apart_both_kept", 10, 60, 0.3, 20, 30},
        // 10 apart but within 10 degrees: merged by angle.
        merge_case{"ten_apart_close_in_angle", 10, 60, 0.17, 10, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindKeyPoint, ShallowValleysDoNotCount) {
    const int xy[5][2] = {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}};
    std::vector<valley_info> v = five_valleys(xy);
    v[4].left_peak = v[4].index - 8;
    v[4].right_peak = v[4].index + 7;  // 15 apart: not more than 15
    CPalmCrop crop;
    _point<int> k0{}, k1{};
    EXPECT_FALSE(crop.FindKeyPoint(v, k0, k1, {0, 0}));
}

struct position_case {
    int x, y;
    int expected;
};

TEST(GetPalmPos, PlacementTable) {
    const position_case cases[] = {
        {60, 80, 0},    {60, 81, 5},    {-120, 120, 3}, {120, -120, 4},        {10, -150, 6},
        {-10, 150, 5},  {0, 0, 0},      {-101, 0, 3},   {101, 0, 4},           {-10000, -10000, 3},
        {0, 101, 5},    {0, -101, 6},
    };
    CPalmCrop crop;
    for (const position_case& c : cases) {
        _crop_results r{};
        r.center_offset = {c.x, c.y};
        EXPECT_EQ(static_cast<int>(crop.GetPalmPos(r)), c.expected) << c.x << "," << c.y;
    }
}

TEST(CheckBrightness, MeansStrictlyBetween20And230) {
    CPalmCrop crop;
    const int cases[][2] = {{20, 11}, {21, 0}, {229, 0}, {230, 11}};
    for (const auto& c : cases) {
        palm_share::palm_image region;
        region.Create(110, 110, static_cast<unsigned char>(c[0]));
        EXPECT_EQ(crop.CheckBrightness(region), c[1]) << c[0];
    }
}

TEST_F(CropTest, InvalidPairsGiveTheirCodesAndLeaveRegionsEmpty) {
    struct bad_pair {
        const char* name;
        palm_sim::failure_fixture fixture;
        int code;
    };
    const bad_pair cases[] = {{"empty_visible", palm_sim::failure_fixture::empty_visible, 1},
                              {"size_mismatch", palm_sim::failure_fixture::size_mismatch, 2},
                              {"black_nir", palm_sim::failure_fixture::black_nir, 3}};
    for (const bad_pair& c : cases) {
        image_pair frame;
        palm_sim::render_failure(c.fixture, 1, frame);
        std::vector<image_pair> regions;
        _crop_results results{};
        results.center_offset = {5, 5};
        EXPECT_EQ(crop.Crop(frame, regions, results), c.code) << c.name;
        EXPECT_TRUE(regions.empty()) << c.name;
        EXPECT_EQ(results.center_offset.x, -10000) << c.name;
        EXPECT_EQ(results.center_offset.y, -10000) << c.name;
    }
}

TEST_F(CropTest, RenderedPalmGivesKeyPointsAtTheOuterValleys) {
    image_pair frame;
    const palm_sim::palm_pose pose;
    palm_sim::render_palm(3, pose, 11, palm_sim::render_settings(), frame);
    std::vector<image_pair> regions;
    _crop_results results{};
    ASSERT_EQ(crop.Crop(frame, regions, results), 0);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].first.GetWidth(), 110);
    EXPECT_EQ(regions[0].second.GetHeight(), 110);
    const auto expected = palm_sim::expected_key_points(pose);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(results.nir.raw.key_points[i].x, expected[i].x, 12) << i;
        EXPECT_NEAR(results.nir.raw.key_points[i].y, expected[i].y, 6) << i;
        // Neutral calibration: both cameras and both coordinate kinds agree.
        EXPECT_EQ(results.vl.raw.key_points[i].x, results.nir.raw.key_points[i].x);
        EXPECT_EQ(results.nir.normal.key_points[i].y, results.nir.raw.key_points[i].y);
    }
    EXPECT_NEAR(results.rotate_angle, 0.0345, 0.01);
    EXPECT_EQ(crop.GetPalmPos(results), palm_algorithm::PALM_POSITION_OK);
    // The offset is the mean of the two region centres minus the image centre.
    int sx = 0, sy = 0;
    for (const auto& c : results.nir.raw.corners) {
        sx += c.x;
        sy += c.y;
    }
    EXPECT_EQ(results.center_offset.x, (sx / 4 + sx / 4 - 640) / 2);
    EXPECT_EQ(results.center_offset.y, (sy / 4 + sy / 4 - 480) / 2);
}

struct crop_outcome {
    int code = -1;
    _crop_results results{};
    std::vector<unsigned char> pixels;

    bool operator==(const crop_outcome& o) const {
        return code == o.code && std::memcmp(&results, &o.results, sizeof results) == 0 && pixels == o.pixels;
    }
};

crop_outcome localise(const image_pair& frame) {
    crop_outcome out;
    std::vector<image_pair> regions;
    out.code = palm_algorithm::get_crop_inst()->Crop(frame, regions, out.results);
    for (const image_pair& p : regions)
        for (const palm_share::palm_image* img : {&p.first, &p.second})
            if (img->IsValid()) out.pixels.insert(out.pixels.end(), img->GetBuffer(), img->GetBuffer() + img->GetSize());
    return out;
}

TEST_F(CropTest, TwoThreadsGiveTheResultsOfOne) {
    // Different frames (and a half-size one that re-creates the work images)
    // localised on two threads at once, against one thread alone.
    std::vector<image_pair> frames(3);
    palm_sim::palm_pose left, right;
    left.centre_x = 290;
    right.centre_x = 350;
    right.rotation_deg = 8;
    palm_sim::render_palm(5, left, 1, palm_sim::render_settings(), frames[0]);
    palm_sim::render_palm(6, right, 2, palm_sim::render_settings(), frames[1]);
    // Half size: the work images are re-created on each change of size.
    frames[2].first.Create(320, 240, static_cast<unsigned char>(0));
    frames[2].second.Create(320, 240, static_cast<unsigned char>(0));
    frames[1].first.DownSampling2(frames[2].first);
    frames[1].second.DownSampling2(frames[2].second);
    std::vector<crop_outcome> alone;
    for (const image_pair& f : frames) alone.push_back(localise(f));
    EXPECT_EQ(alone[0].code, 0);
    EXPECT_EQ(alone[1].code, 0);

    constexpr int ROUNDS = 6;
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::vector<crop_outcome>> seen(2);
    auto worker = [&](int id) {
        {
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return ready == 2; });
        }
        for (int r = 0; r < ROUNDS; ++r) seen[id].push_back(localise(frames[(id + r) % frames.size()]));
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    for (int id = 0; id < 2; ++id)
        for (int r = 0; r < ROUNDS; ++r)
            EXPECT_TRUE(seen[id][r] == alone[(id + r) % frames.size()]) << "thread " << id << " round " << r;
}


TEST_F(CropTest, LocalisationDuringAnInstallSeesOneWholeCalibration) {
    // A start-up installing calibrations while another device localises: every
    // frame comes out as under one of the two calibrations, never a mixture.
    image_pair frame;
    palm_sim::render_palm(7, palm_sim::palm_pose(), 4, palm_sim::render_settings(), frame);
    const crop_outcome neutral = localise(frame);
    ASSERT_TRUE(palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true));
    const crop_outcome standard = localise(frame);
    ASSERT_EQ(neutral.code, 0);
    ASSERT_EQ(standard.code, 0);
    ASSERT_FALSE(neutral == standard);

    std::atomic<bool> installing{true};
    std::thread installer([&] {
        for (int i = 0; i < 2; ++i)
            palm_algorithm::set_calib_para(
                i % 2 ? palm_algorithm::builtin_default_calib() : palm_algorithm::neutral_calib(), true);
        installing = false;
    });
    int frames = 0, mixed = 0;
    while (installing || frames == 0) {
        const crop_outcome seen = localise(frame);
        mixed += !(seen == neutral) && !(seen == standard);
        ++frames;
    }
    installer.join();
    EXPECT_EQ(mixed, 0) << "of " << frames;
}

}  // namespace
