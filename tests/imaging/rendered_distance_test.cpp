// Feature distances on rendered hands: frames of one identity under other
// noise, a few pixels and degrees of jitter and a little light change code
// close together; different identities code far apart, out of reach of every
// acceptance policy. This is what the enrollment and identification tests that
// run on the simulated sensor rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "algorithm/camera_model.h"
#include "algorithm/feature_extract.h"
#include "algorithm/feature_match.h"
#include "algorithm/palm_crop.h"
#include "simulation/synthetic_palm.h"

using namespace palm_sim;
using palm_algorithm::CPalmCrop;
using palm_algorithm::i_feature_match;

namespace {

// Each same-identity distance, print or vein, must stay at or below its limit, while at least 99 %
// of different-identity distances must reach DIFFERENT_TYPICAL.
constexpr float SAME_PRINT_LIMIT = 0.30f;
constexpr float SAME_VEIN_LIMIT = 0.35f;
constexpr float DIFFERENT_TYPICAL = 0.40f;
// The most lenient thresholds of the acceptance policies.
constexpr float POLICY_PRINT_LIMIT = 0.36f;
constexpr float POLICY_VEIN_LIMIT = 0.35f;

// One localised frame: its identity, the print code from the first image of its region pair and
// the vein code from the second.
struct coded_frame {
    std::uint32_t identity;
    palm_feature::single_feature print;
    palm_feature::single_feature vein;
};

// Distances of every frame pair, split by whether both frames share an identity; print and vein
// vectors of each kind always grow together, so they have equal sizes.
struct distances {
    std::vector<float> same_print, same_vein, different_print, different_vein;
};

// Renders identities x variants frames (identity 300 + i, noise seed 1000 * i + k), localises and
// codes each, then matches every unordered pair once; a frame that does not give exactly one
// region pair is left out of the pairs.
distances measure(calibration_kind kind, int identities, int variants) {
    // Seeding from the calibration kind gives each row its own jitter sequence.
    std::uint64_t state = 0xD157 + static_cast<int>(kind);
    auto jitter = [&state] {  // uniform in [-1, 1)
        // A 64-bit linear congruential step wrapping modulo 2^64; the top 53 bits times 2 / 2^53
        // lie in [0, 2), so subtracting 1 gives [-1, 1).
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1;
    };
    std::vector<coded_frame> frames;
    for (int i = 0; i < identities; ++i) {
        for (int k = 0; k < variants; ++k) {
            // From the default pose: centre moved up to 3 px, rotation up to 2 degrees, scale and
            // light within 2 % and 5 %.
            palm_pose pose;
            pose.centre_x += 3 * jitter();
            pose.centre_y += 3 * jitter();
            pose.rotation_deg = 2 * jitter();
            pose.scale *= 1 + 0.02 * jitter();
            render_settings settings;
            settings.calibration = kind;
            settings.light = 1 + 0.05 * jitter();
            const std::uint32_t identity = 300 + i;
            palm_share::image_pair frame;
            render_palm(identity, pose, 1000 * i + k, settings, frame);
            palm_struct::_crop_results results{};
            std::vector<palm_share::image_pair> regions;
            EXPECT_EQ(palm_algorithm::get_crop_inst()->Crop(frame, regions, results), 0) << identity << " " << k;
            if (regions.size() != 1) continue;
            coded_frame coded{identity, {}, {}};
            EXPECT_EQ(palm_algorithm::get_extractor_inst()->extract(regions[0].first, coded.print), 1);
            EXPECT_EQ(palm_algorithm::get_extractor_inst()->extract(regions[0].second, coded.vein), 1);
            frames.push_back(coded);
        }
    }
    const i_feature_match* matcher = palm_algorithm::get_feature_match_inst();
    distances d;
    for (size_t a = 0; a < frames.size(); ++a) {
        for (size_t b = a + 1; b < frames.size(); ++b) {
            const float print = matcher->match(frames[a].print, frames[b].print, i_feature_match::MATCH_ALL);
            const float vein = matcher->match(frames[a].vein, frames[b].vein, i_feature_match::MATCH_ALL);
            const bool same = frames[a].identity == frames[b].identity;
            (same ? d.same_print : d.different_print).push_back(print);
            (same ? d.same_vein : d.different_vein).push_back(vein);
        }
    }
    return d;
}

// Both dereference the extreme element, so v must not be empty.
float largest(const std::vector<float>& v) { return *std::max_element(v.begin(), v.end()); }
float smallest(const std::vector<float>& v) { return *std::min_element(v.begin(), v.end()); }
// Divides by v.size(), so v must not be empty.
double share_at_least(const std::vector<float>& v, float limit) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), [limit](float x) { return x >= limit; })) / v.size();
}

TEST(RenderedDistances, SameIdentityCodesCloseAndOthersFar) {
    struct row {
        const char* name;
        calibration_kind kind;
        palm_struct::calib_data calib;
        int identities;
    };
    const row rows[] = {
        {"neutral", calibration_kind::neutral, palm_algorithm::neutral_calib(), 14},
        {"builtin_default", calibration_kind::builtin_default, palm_algorithm::builtin_default_calib(), 6},
    };
    // Put back at the end so tests that follow see the calibration that was installed before.
    const palm_struct::calib_data saved = CPalmCrop::get_calib_para();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(CPalmCrop::set_calib_para(r.calib, true));
        // With 5 variants, 14 identities give 70 frames: 140 same-identity pairs (14 x 10) and
        // 2275 different ones; 6 identities give 60 and 375.
        const distances d = measure(r.kind, r.identities, 5);
        // Guards the vein vectors too, since they have the same sizes as the print ones.
        ASSERT_FALSE(d.same_print.empty());
        ASSERT_FALSE(d.different_print.empty());
        EXPECT_LE(largest(d.same_print), SAME_PRINT_LIMIT);
        EXPECT_LE(largest(d.same_vein), SAME_VEIN_LIMIT);
        EXPECT_GE(share_at_least(d.different_print, DIFFERENT_TYPICAL), 0.99);
        EXPECT_GE(share_at_least(d.different_vein, DIFFERENT_TYPICAL), 0.99);
        // Every different-identity distance must exceed the most lenient policy thresholds, so no
        // such pair could be accepted.
        EXPECT_GT(smallest(d.different_print), POLICY_PRINT_LIMIT);
        EXPECT_GT(smallest(d.different_vein), POLICY_VEIN_LIMIT);
    }
    CPalmCrop::set_calib_para(saved, true);
}

}  // namespace
