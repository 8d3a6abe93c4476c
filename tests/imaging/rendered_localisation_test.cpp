// Pre-check and localisation on rendered hands: the recipe frame under the
// neutral and the default calibration, a rendered frame for every result code,
// and the key points of many poses across the robust region, each checked
// against where the renderer put the hand.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_precheck.h"
#include "simulation/synthetic_palm.h"

using namespace palm_sim;
using palm_algorithm::CPalmCrop;
using palm_share::image_pair;
using palm_struct::_crop_results;
using palm_struct::_point;

namespace {

// Installs a calibration for one test and puts the previous one back.
class installed_calibration {
public:
    explicit installed_calibration(const palm_struct::calib_data& calib) : saved_(CPalmCrop::get_calib_para()) {
        EXPECT_TRUE(CPalmCrop::set_calib_para(calib, true));
    }
    ~installed_calibration() { CPalmCrop::set_calib_para(saved_, true); }

private:
    palm_struct::calib_data saved_;
};

struct localisation {
    int precheck = -1;
    int crop = -1;
    _crop_results results{};
    std::vector<image_pair> regions;
};

localisation localise(const image_pair& frame) {
    localisation out;
    out.precheck = palm_algorithm::get_palm_precheck_inst()->PreCheck(frame.second, out.results);
    out.crop = palm_algorithm::get_crop_inst()->Crop(frame, out.regions, out.results);
    return out;
}

void expect_near(const _point<int>& got, const _point<int>& want, int tolerance, const char* what) {
    EXPECT_LE(std::abs(got.x - want.x), tolerance) << what << " x " << got.x << " vs " << want.x;
    EXPECT_LE(std::abs(got.y - want.y), tolerance) << what << " y " << got.y << " vs " << want.y;
}

bool keys_within(const _crop_results& r, const palm_pose& pose, double tolerance) {
    const auto expected = expected_key_points(pose);
    for (int i = 0; i < 2; ++i) {
        const double dx = r.nir.raw.key_points[i].x - expected[i].x, dy = r.nir.raw.key_points[i].y - expected[i].y;
        if (std::hypot(dx, dy) > tolerance) return false;
    }
    return true;
}

// The recipe frame and what the localisation gives on it.
struct recipe_case {
    const char* name;
    calibration_kind kind;
    _point<int> vl_corners[4];
    _point<int> center_offset;
};

const recipe_case RECIPE_CASES[] = {
    {"neutral", calibration_kind::neutral, {{247, 291}, {393, 285}, {241, 145}, {387, 139}}, {-3, -25}},
    {"builtin_default", calibration_kind::builtin_default, {{318, 294}, {450, 287}, {315, 151}, {443, 156}}, {30, -22}},
};

TEST(RenderedLocalisation, RecipeFrameGivesTheListedPlacementUnderBothCalibrations) {
    for (const recipe_case& c : RECIPE_CASES) {
        SCOPED_TRACE(c.name);
        installed_calibration calib(c.kind == calibration_kind::neutral ? palm_algorithm::neutral_calib()
                                                                        : palm_algorithm::builtin_default_calib());
        render_settings settings;
        settings.calibration = c.kind;
        image_pair frame;
        render_palm(7, palm_pose{}, 1, settings, frame);
        const localisation got = localise(frame);

        EXPECT_EQ(got.precheck, 0);
        EXPECT_NEAR(got.results.white_ratio, 54.248, 0.5);
        ASSERT_EQ(got.crop, 0);
        const auto& r = got.results;
        expect_near(r.nir.raw.key_points[0], {264, 312}, 2, "index-middle valley");
        expect_near(r.nir.raw.key_points[1], {380, 308}, 2, "ring-little valley");
        EXPECT_NEAR(r.rotate_angle, 0.0345, 0.01);
        const _point<int> nir_corners[4] = {{247, 291}, {393, 285}, {241, 145}, {387, 139}};
        for (int i = 0; i < 4; ++i) {
            if (c.kind == calibration_kind::neutral) expect_near(r.nir.raw.corners[i], nir_corners[i], 2, "nir corner");
            expect_near(r.vl.raw.corners[i], c.vl_corners[i], 2, "visible corner");
        }
        ASSERT_EQ(got.regions.size(), 1u);
        EXPECT_NEAR(got.regions[0].first.Mean(), 142, 2);
        EXPECT_NEAR(got.regions[0].second.Mean(), 164, 2);
        expect_near(r.center_offset, c.center_offset, 2, "center offset");
        EXPECT_EQ(palm_algorithm::get_crop_inst()->GetPalmPos(r), 0);
    }
}

// Every result code of the pre-check and the localisation, each from the
// rendered frame that shows why.
struct failure_case {
    const char* name;
    failure_fixture fixture;
    int precheck;  // -1: not asserted
    int crop;
};

const failure_case FAILURE_CASES[] = {
    {"black_frame_is_too_far", failure_fixture::black_frame, 1, 3},
    {"small_hand_is_too_far", failure_fixture::small_hand, 1, 0},
    {"large_hand_is_too_close", failure_fixture::large_hand, 2, 0},
    {"handless_ground_thresholds_all_white", failure_fixture::handless, 2, -1},
    {"bright_background_is_too_close", failure_fixture::bright_background, 2, -1},
    {"empty_visible_image", failure_fixture::empty_visible, -1, 1},
    {"images_of_two_sizes", failure_fixture::size_mismatch, -1, 2},
    {"black_near_infrared", failure_fixture::black_nir, 1, 3},
    {"lone_small_disc", failure_fixture::small_disc, 1, 3},
    {"heavy_noise_dissolves_the_silhouette", failure_fixture::heavy_noise, -1, 3},
    {"band_of_ten_rows_opens_away", failure_fixture::top_band_10_rows, -1, 4},
    {"ring_has_its_centroid_in_the_hole", failure_fixture::ring, -1, 5},
    {"central_region_with_a_short_outline", failure_fixture::short_outline, -1, 6},
    {"band_of_thirteen_rows_has_few_valleys", failure_fixture::top_band_13_rows, -1, 7},
    {"ellipse_has_no_key_points", failure_fixture::ellipse, -1, 8},
    {"palm_too_high_puts_corners_outside", failure_fixture::palm_too_high, -1, 9},
    {"palm_in_the_corner_is_far_from_the_principal_point", failure_fixture::palm_far_corner, -1, 10},
    {"dark_visible_region", failure_fixture::dark_visible, 0, 11},
    {"bright_visible_region", failure_fixture::bright_visible, 0, 11},
};

TEST(RenderedLocalisation, EveryResultCodeIsReachedByARenderedFrame) {
    installed_calibration calib(palm_algorithm::neutral_calib());
    for (const failure_case& c : FAILURE_CASES) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            image_pair frame;
            render_failure(c.fixture, seed, frame);
            const localisation got = localise(frame);
            if (c.precheck >= 0) {
                EXPECT_EQ(got.precheck, c.precheck);
            }
            if (c.crop >= 0) {
                EXPECT_EQ(got.crop, c.crop);
            }
            // Where the localisation got as far as the key points of a hand,
            // they lie on its finger valleys.
            const auto pose = failure_hand_pose(c.fixture);
            if (pose && (got.crop == 0 || got.crop >= 9)) {
                EXPECT_TRUE(keys_within(got.results, *pose, 4))
                    << got.results.nir.raw.key_points[0].x << "," << got.results.nir.raw.key_points[0].y << " "
                    << got.results.nir.raw.key_points[1].x << "," << got.results.nir.raw.key_points[1].y;
            }
            if (got.crop != 0) {
                EXPECT_EQ(got.results.center_offset.x, palm_struct::CENTER_OFFSET_UNSET);
                EXPECT_EQ(got.regions.size(), got.crop == 11 ? 1u : 0u);
            }
        }
    }
}

// Which valleys a frame's two key points lie on: each is given to the
// nearest of the three finger gaps and the thumb web of the rendered hand,
// when one lies within 15 px.
enum class key_landing { right_valleys, thumb_valley, elsewhere };

key_landing landing_of(const _crop_results& r, const palm_pose& pose, bool thumb) {
    const auto gaps = rendered_valleys(pose);
    const _point<double> web = thumb ? rendered_thumb_valley(pose) : _point<double>{-1e4, -1e4};
    int nearest[2];
    for (int i = 0; i < 2; ++i) {
        const _point<double> candidates[4] = {gaps[0], gaps[1], gaps[2], web};
        double best = 15;
        nearest[i] = -1;
        for (int j = 0; j < 4; ++j) {
            const double d = std::hypot(r.nir.raw.key_points[i].x - candidates[j].x,
                                        r.nir.raw.key_points[i].y - candidates[j].y);
            if (d < best) best = d, nearest[i] = j;
        }
    }
    if (nearest[0] == 3 || nearest[1] == 3) return key_landing::thumb_valley;
    return nearest[0] == 0 && nearest[1] == 2 ? key_landing::right_valleys : key_landing::elsewhere;
}

// 50 identities x 10 poses spread over the robust region (scale 1.1-1.5,
// centre x 280-360 and y 170-230, rotation within 15 degrees, either hand),
// as bare hands and as whole hands with the thumb spread 15-55 degrees from
// the fingers. Bare hands: at least 98 % localise with both key points within
// 4 px of where the localisation meets the valleys. Whole hands: the forearm
// pulls the palm centre toward the wrist, moving the key points a few pixels
// along the valley walls, and where the thumb lies close to the index finger
// its web joins the three finger gaps as an evenly spaced valley triple: the
// localisation then reports success with a key point on the thumb web. The
// frames are shared out over several threads, each localising with its own
// work storage.
TEST(RenderedLocalisation, KeyPointsAcrossTheRobustRegion) {
    installed_calibration calib(palm_algorithm::neutral_calib());
    struct expectation {
        const char* name;
        bool whole;
        // Counts of the 500 frames. Whole hands, as measured: 500 successes,
        // 447 on the right valleys, 53 (one in 9.4) on the thumb web, none
        // elsewhere; the right ones all within 10 px of the bare hand's key
        // points.
        int min_success;
        int min_right, max_right;
        int min_thumb, max_thumb;
        int max_elsewhere;
        double tolerance;  // px from the bare hand's key points, right valleys
        int min_within;
    };
    const expectation rows[] = {
        {"bare_hands", false, 490, 490, 500, 0, 0, 0, 4, 490},
        {"whole_hands", true, 490, 432, 462, 38, 68, 5, 10, 432},
    };
    for (const expectation& row : rows) {
        SCOPED_TRACE(row.name);
        struct sample {
            std::uint32_t identity, noise_seed;
            palm_pose pose;
            int code = -1;
            key_landing landing = key_landing::elsewhere;
            bool within = false;
        };
        std::vector<sample> samples;
        std::uint64_t state = 0x5EED, thumb_state = 0x7B;
        auto uniform = [](std::uint64_t& x) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(x >> 11) * (1.0 / 9007199254740992.0);
        };
        for (std::uint32_t identity = 1; identity <= 50; ++identity) {
            for (std::uint32_t k = 0; k < 10; ++k) {
                sample s{identity, identity * 100 + k, palm_pose{}};
                s.pose.scale = 1.1 + 0.4 * uniform(state);
                s.pose.centre_x = 280 + 80 * uniform(state);
                s.pose.centre_y = 170 + 60 * uniform(state);
                s.pose.rotation_deg = -15 + 30 * uniform(state);
                s.pose.mirrored = uniform(state) < 0.5;
                s.pose.thumb_spread_deg = 15 + 40 * uniform(thumb_state);
                samples.push_back(s);
            }
        }
        const render_settings settings = row.whole ? whole_hand() : render_settings{};
        const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&samples, &settings, &row, w, workers] {
                for (size_t i = w; i < samples.size(); i += workers) {
                    sample& s = samples[i];
                    image_pair frame;
                    render_palm(s.identity, s.pose, s.noise_seed, settings, frame);
                    _crop_results results{};
                    std::vector<image_pair> regions;
                    s.code = palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
                    if (s.code != 0) continue;
                    s.landing = landing_of(results, s.pose, row.whole);
                    s.within = keys_within(results, s.pose, row.tolerance);
                }
            });
        }
        for (auto& t : threads) t.join();
        int success = 0, right = 0, thumb = 0, elsewhere = 0, within = 0;
        std::string misses;
        for (const sample& s : samples) {
            if (s.code != 0) {
                if (misses.size() < 200) misses += " identity " + std::to_string(s.identity) + " code " + std::to_string(s.code) + ";";
                continue;
            }
            ++success;
            right += s.landing == key_landing::right_valleys;
            thumb += s.landing == key_landing::thumb_valley;
            elsewhere += s.landing == key_landing::elsewhere;
            within += s.landing == key_landing::right_valleys && s.within;
        }
        SCOPED_TRACE(std::to_string(success) + " successes, " + std::to_string(right) + " right, " +
                     std::to_string(thumb) + " on the thumb web, " + std::to_string(elsewhere) + " elsewhere, " +
                     std::to_string(within) + " within tolerance;" + misses);
        EXPECT_GE(success, row.min_success);
        EXPECT_GE(right, row.min_right);
        EXPECT_LE(right, row.max_right);
        EXPECT_GE(thumb, row.min_thumb);
        EXPECT_LE(thumb, row.max_thumb);
        EXPECT_LE(elsewhere, row.max_elsewhere);
        EXPECT_GE(within, row.min_within);
    }
}

}  // namespace
