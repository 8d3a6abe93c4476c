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
#include <ostream>
#include <string>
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

// Stand-in key-point rules: one that accepts every pair (the check off) and
// one that refuses every pair, so the order of Crop's checks shows whatever
// the real rule decides.
class crop_with_rule : public CPalmCrop {
public:
    explicit crop_with_rule(int verdict) : verdict_(verdict) {}
    int CheckKeyPoint(const std::vector<valley_info>&, const _point<int>&, const _point<int>&,
                      const _point<int>&) override {
        return verdict_;
    }

private:
    int verdict_;
};

// What Crop leaves in a caller's vector and results that start filled with a
// pattern (as a caller's results hold the previous frame's).
struct crop_trace {
    int code = -1;
    _crop_results results{};
    std::vector<image_pair> regions;
};

crop_trace crop_traced(CPalmCrop& crop, const image_pair& frame) {
    crop_trace t;
    std::memset(&t.results, 0x5A, sizeof t.results);
    t.code = crop.Crop(frame, t.regions, t.results);
    return t;
}

bool same_pixels(const palm_share::palm_image& a, const palm_share::palm_image& b) {
    if (a.IsValid() != b.IsValid()) return false;
    if (!a.IsValid()) return true;
    return a.GetSize() == b.GetSize() && std::memcmp(a.GetBuffer(), b.GetBuffer(), a.GetSize()) == 0;
}

// A refused key-point pair never hides why a frame fails otherwise: frames
// whose region lies outside the image (9), too far from the principal point
// (10) or too dark or bright (11) keep their codes, results and regions,
// which drive the placement and light prompts. A frame that would succeed
// gets 8 and is left as when no pair is chosen: regions as they came, results
// as before the key points (no rotation, key points or corners written), the
// centre offset unset.
TEST_F(CropTest, RefusedKeyPointsOnlyTurnASuccessInto8) {
    crop_with_rule accepting(0), refusing(8);
    struct frame_case {
        const char* name;
        palm_sim::failure_fixture fixture;
        int code;
    };
    const frame_case failing[] = {{"palm_too_high", palm_sim::failure_fixture::palm_too_high, 9},
                                  {"palm_far_corner", palm_sim::failure_fixture::palm_far_corner, 10},
                                  {"dark_visible", palm_sim::failure_fixture::dark_visible, 11},
                                  {"bright_visible", palm_sim::failure_fixture::bright_visible, 11}};
    for (const frame_case& c : failing) {
        SCOPED_TRACE(c.name);
        image_pair frame;
        palm_sim::render_failure(c.fixture, 3, frame);
        const crop_trace off = crop_traced(accepting, frame), refused = crop_traced(refusing, frame);
        EXPECT_EQ(off.code, c.code);
        EXPECT_EQ(refused.code, c.code);
        EXPECT_EQ(std::memcmp(&off.results, &refused.results, sizeof off.results), 0);
        ASSERT_EQ(off.regions.size(), refused.regions.size());
        for (size_t i = 0; i < off.regions.size(); ++i) {
            EXPECT_TRUE(same_pixels(off.regions[i].first, refused.regions[i].first));
            EXPECT_TRUE(same_pixels(off.regions[i].second, refused.regions[i].second));
        }
    }
    // A whole hand placed right: accepted it succeeds; refused it gets 8 and
    // nothing but the centre offset is written.
    image_pair frame;
    palm_sim::render_palm(3, palm_sim::palm_pose(), 11, palm_sim::whole_hand(), frame);
    const crop_trace off = crop_traced(accepting, frame), refused = crop_traced(refusing, frame);
    ASSERT_EQ(off.code, 0);
    EXPECT_EQ(off.regions.size(), 1u);
    EXPECT_EQ(refused.code, 8);
    EXPECT_TRUE(refused.regions.empty());
    _crop_results untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    untouched.center_offset = {-10000, -10000};
    EXPECT_EQ(std::memcmp(&refused.results, &untouched, sizeof untouched), 0);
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

// Valleys of rendered frames (half size, as FindValley gives them) and the
// key points the triple takes from them, on the two outer finger gaps or on
// the thumb web or a valley beside the wrist, with the check's answer.
struct key_check_case {
    const char* name;
    std::vector<valley_info> valleys;
    _point<int> centre;
    _point<int> key0, key1;  // as FindKeyPoint chooses them
    int code;
};

const key_check_case KEY_CHECK_CASES[] = {
    // The recipe hand (its gaps in a straight row). Its web lies toward the
    // centre of the line through the other two, where real hands' outer gaps
    // lie too: the shape cannot tell, and the triple is accepted.
    {"right_hand_turned_toward_its_thumb_triple_on_the_web",
     {{89, 0, 183, {73, 92, 72.367, 1.37611}},
      {228, 183, 277, {99, 166, 75.000, 2.49809}},
      {328, 277, 415, {132, 168, 63.151, 2.95041}},
      {497, 415, 571, {163, 163, 60.083, 3.46334}},
      {643, 571, 681, {194, 158, 72.139, 3.90739}},
      {765, 681, 822, {220, 93, 77.104, 4.88180}},
      {828, 822, 868, {199, 34, 90.604, 5.63085}},
      {906, 868, 961, {143, 2, 104.005, 0.00962}}},
     {144, 106}, {99, 166}, {163, 163}, 0},
    {"left_hand_triple_on_the_outer_gaps_web_beyond",
     {{54, 0, 65, {133, 57, 75.664, 0.79474}},
      {104, 65, 198, {117, 104, 70.257, 1.48529}},
      {235, 198, 302, {147, 174, 75.472, 2.58299}},
      {373, 302, 446, {176, 174, 64.938, 2.97138}},
      {520, 446, 578, {205, 177, 69.376, 3.40405}},
      {669, 578, 732, {241, 137, 60.374, 4.24874}},
      {819, 732, 886, {240, 64, 70.178, 5.42720}},
      {933, 886, 977, {186, 2, 108.005, 0.00926}}},
     {187, 110}, {147, 174}, {205, 177}, 0},
    {"bare_hand_triple_on_the_outer_gaps",
     {{5, 3, 8, {100, 23, 105.309, 0.39990}},
      {86, 8, 164, {70, 99, 74.041, 1.28322}},
      {209, 164, 290, {95, 160, 60.959, 2.28654}},
      {382, 290, 459, {129, 169, 50.448, 2.90142}},
      {529, 459, 572, {161, 180, 63.246, 3.46334}},
      {643, 572, 723, {215, 142, 77.201, 4.42341}},
      {792, 723, 850, {165, 37, 86.400, 6.00171}}},
     {141, 120}, {95, 160}, {161, 180}, 0},
    {"triple_from_the_wrist_over_the_web",
     {{58, 0, 61, {120, 59, 67.209, 0.75383}},
      {63, 61, 66, {115, 63, 68.015, 0.84782}},
      {67, 66, 145, {112, 67, 67.801, 0.92140}},
      {207, 145, 294, {110, 132, 60.926, 1.97569}},
      {349, 294, 422, {142, 172, 68.352, 2.78282}},
      {505, 422, 575, {171, 172, 64.195, 3.21956}},
      {638, 575, 675, {199, 174, 73.790, 3.60524}},
      {766, 675, 804, {235, 111, 69.065, 4.66894}},
      {814, 804, 879, {226, 63, 75.000, 5.35589}},
      {937, 879, 968, {165, 2, 106.005, 0.00943}}},
     {166, 108}, {112, 67}, {142, 172}, 0},
    // Human-like hands (gap bottoms on an arc). A right hand whose triple took
    // its thumb web at one end: the web lies beyond the line through the other
    // two, away from the centre, farther out than they are, close to them on
    // the outline and beside a short peak.
    {"arched_right_hand_triple_on_the_web",
     {{66, 2, 82, {53, 67, 94.340, 1.01220}},
      {109, 82, 238, {41, 108, 92.439, 1.47328}},
      {300, 238, 340, {82, 202, 99.126, 2.60117}},
      {405, 340, 498, {126, 181, 64.382, 3.03265}},
      {556, 498, 628, {173, 184, 78.032, 3.67981}},
      {707, 628, 761, {209, 159, 86.833, 4.20753}},
      {0, 761, 852, {232, 85, 104.043, 5.02502}},
      {853, 852, 901, {230, 80, 103.817, 5.07680}},
      {924, 901, 954, {190, 26, 107.378, 5.72360}},
      {998, 954, 1084, {132, 2, 115.004, 0.00870}}},
     {133, 117}, {82, 202}, {173, 184}, 8},
    // A left hand, the web at the other end.
    {"arched_left_hand_triple_on_the_web",
     {{49, 10, 65, {107, 51, 75.073, 0.72885}},
      {97, 65, 98, {85, 93, 73.349, 1.37875}},
      {0, 98, 168, {84, 95, 73.980, 1.40787}},
      {209, 168, 288, {108, 151, 65.856, 2.30248}},
      {360, 288, 433, {135, 167, 63.906, 2.79015}},
      {514, 433, 570, {168, 164, 58.052, 3.33223}},
      {616, 570, 655, {203, 168, 76.400, 3.78771}},
      {745, 655, 754, {225, 92, 69.635, 4.92950}},
      {0, 754, 758, {222, 82, 69.642, 5.07956}},
      {770, 758, 840, {213, 68, 68.242, 5.32071}},
      {902, 840, 938, {156, 2, 105.005, 0.00952}}},
     {157, 107}, {135, 167}, {203, 168}, 8},
    // A hand without its thumb in view whose outer gaps lie nearly on the
    // line through the others, one of them farther out: accepted.
    {"thumbless_hand_gaps_nearly_in_a_row",
     {{36, 10, 95, {173, 37, 64.125, 0.06242}},
      {155, 95, 197, {113, 105, 64.125, 1.63322}},
      {233, 197, 313, {150, 135, 43.417, 2.47045}},
      {398, 313, 467, {181, 133, 32.249, 3.26595}},
      {531, 467, 569, {212, 130, 45.453, 4.02047}},
      {603, 569, 665, {244, 100, 67.007, 4.72731}}},
     {177, 101}, {150, 135}, {212, 130}, 0},
};

// Real hands: the three gap bottoms lie on an arc with the middle-ring gap at
// its apex, each outer gap toward the palm centre of the line through the
// other two, and real hands vary on every ratio far more than a rendered one.
// Each row is a right hand's chosen triple (index-middle, middle-ring,
// ring-little gaps) about a palm centre at (160, 110), in half-size pixels,
// with the thumb web and the little finger's outer base beyond it; the rows
// reach the ends of what real hands' triples measure (min / median / max):
// offset 0.10 / 0.46 / 0.80 of the neighbours' distance toward the centre,
// radius 0.76 / 1.01 / 1.37, angle 0.72 / 1.00 / 1.39, outline arc 0.34 / 1.00
// / 2.97 and peak span 0.37 / 0.96 / 2.63 of the neighbours'. All are right
// cuts and must be accepted.
struct real_triple {
    const char* name;
    double gap0, gap1;        // angles from the middle gap to the outer two
    double r0, r_mid, r1;     // distances from the centre
    int arc0, arc1;           // outline points from the middle gap
    int span0, span_mid, span1;  // outline points between each gap's peaks
    // The feature the row reaches, at its first or second outer gap.
    const char* feature;
    int end;
    double value;
};

const real_triple REAL_TRIPLES[] = {
    {"median_hand", 0.501, 0.497, 71.888, 70.211, 69.58, 133, 127, 74, 75, 70, "offset", 0, 0.46},
    {"outer_gap_far_off_the_line", 0.72, 0.53, 61.331, 63.286, 63.558, 140, 191, 163, 115, 226, "offset", 0, 0.80},
    {"outer_gap_near_the_line", 0.434, 0.571, 53.308, 56.562, 74.203, 125, 157, 202, 75, 206, "offset", 0, 0.15},
    {"outer_gap_near_the_centre", 0.689, 0.609, 45.475, 52.747, 66.117, 191, 118, 232, 147, 120, "radius", 0, 0.76},
    {"outer_gap_far_from_the_centre", 0.546, 0.536, 82.314, 64.001, 56.095, 126, 141, 103, 116, 145, "radius", 0, 1.37},
    {"gaps_unevenly_spread_in_angle", 0.528, 0.734, 76.405, 68.108, 73.767, 71, 127, 161, 88, 123, "angle", 1, 1.39},
    {"gaps_unevenly_spaced_on_the_outline", 0.669, 0.697, 72.529, 62.864, 58.519, 61, 179, 254, 111, 196, "arc", 1, 2.93},
    {"short_fingers_beside_an_outer_gap", 0.472, 0.523, 60.262, 61.307, 51.548, 83, 107, 52, 160, 121, "span", 0, 0.37},
    {"long_fingers_beside_an_outer_gap", 0.571, 0.702, 82.944, 68.414, 68.671, 148, 107, 184, 70, 70, "span", 0, 2.63},
};

constexpr double PI = 3.14159265359;
const _point<int> REAL_CENTRE{160, 110};

// A valley at `angle` (0 straight above the centre, pi/2 to its left) and
// distance `r` from the centre.
valley_info polar_valley(int index, int span, double angle, double r) {
    const int x = static_cast<int>(std::lround(REAL_CENTRE.x - r * std::sin(angle)));
    const int y = static_cast<int>(std::lround(REAL_CENTRE.y - r * std::cos(angle)));
    return {index, index - span / 2, index - span / 2 + span, {x, y, std::hypot(x - REAL_CENTRE.x, y - REAL_CENTRE.y), angle}};
}

// The row's valleys in outline order: thumb web, the three gaps, the little
// finger's outer base.
std::vector<valley_info> real_valleys(const real_triple& t) {
    const int mid = 500;
    const double a_mid = PI;
    return {polar_valley(mid - t.arc0 - 160, 90, a_mid - t.gap0 - 1.1, 1.15 * t.r_mid),
            polar_valley(mid - t.arc0, t.span0, a_mid - t.gap0, t.r0),
            polar_valley(mid, t.span_mid, a_mid, t.r_mid),
            polar_valley(mid + t.arc1, t.span1, a_mid + t.gap1, t.r1),
            polar_valley(mid + t.arc1 + 150, 60, a_mid + t.gap1 + 1.0, 1.3 * t.r_mid)};
}

// The named ratio of outer gap e beside the middle gap m and the other outer
// gap o, measured as the table above measures real hands.
double real_feature(const char* feature, const valley_info& e, const valley_info& m, const valley_info& o) {
    const std::string f = feature;
    if (f == "offset") {
        const double lx = o.pos.x - m.pos.x, ly = o.pos.y - m.pos.y, length = std::hypot(lx, ly);
        const double side = ((e.pos.x - m.pos.x) * ly - (e.pos.y - m.pos.y) * lx) / length;
        const double centre_side = (REAL_CENTRE.x - m.pos.x) * ly - (REAL_CENTRE.y - m.pos.y) * lx;
        return (centre_side < 0 ? -side : side) / length;
    }
    if (f == "radius") return e.pos.radius / ((m.pos.radius + o.pos.radius) / 2);
    if (f == "angle") return std::fabs(e.pos.angle - m.pos.angle) / std::fabs(o.pos.angle - m.pos.angle);
    if (f == "arc") return std::abs(e.index - m.index) / static_cast<double>(std::abs(o.index - m.index));
    const auto span = [](const valley_info& v) { return v.right_peak - v.left_peak; };
    return span(e) / ((span(m) + span(o)) / 2.0);
}

void PrintTo(const real_triple& t, std::ostream* os) { *os << t.name; }

class RealHandTriples : public ::testing::TestWithParam<real_triple> {};

TEST_P(RealHandTriples, AreAccepted) {
    const real_triple& t = GetParam();
    std::vector<valley_info> valleys = real_valleys(t);
    const valley_info& e = valleys[t.end == 0 ? 1 : 3];
    const valley_info& o = valleys[t.end == 0 ? 3 : 1];
    ASSERT_NEAR(real_feature(t.feature, e, valleys[2], o), t.value, 0.02) << t.feature;
    CPalmCrop crop;
    _point<int> key0{}, key1{};
    ASSERT_TRUE(crop.FindKeyPoint(valleys, key0, key1, REAL_CENTRE));
    EXPECT_EQ(key0.x, valleys[1].pos.x);
    EXPECT_EQ(key0.y, valleys[1].pos.y);
    EXPECT_EQ(key1.x, valleys[3].pos.x);
    EXPECT_EQ(key1.y, valleys[3].pos.y);
    EXPECT_EQ(crop.CheckKeyPoint(valleys, key0, key1, REAL_CENTRE), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealHandTriples, ::testing::ValuesIn(REAL_TRIPLES),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const key_check_case& c, std::ostream* os) { *os << c.name; }

class CheckKeyPointCases : public ::testing::TestWithParam<key_check_case> {};

TEST_P(CheckKeyPointCases, RefusesOnlyATripleThatShowsTheThumbWeb) {
    const key_check_case& c = GetParam();
    CPalmCrop crop;
    std::vector<valley_info> valleys = c.valleys;
    _point<int> key0{}, key1{};
    ASSERT_TRUE(crop.FindKeyPoint(valleys, key0, key1, c.centre));
    EXPECT_EQ(key0.x, c.key0.x);
    EXPECT_EQ(key0.y, c.key0.y);
    EXPECT_EQ(key1.x, c.key1.x);
    EXPECT_EQ(key1.y, c.key1.y);
    EXPECT_EQ(crop.CheckKeyPoint(valleys, key0, key1, c.centre), c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckKeyPointCases, ::testing::ValuesIn(KEY_CHECK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
