// End to end through the real algorithms: a rendered identity enrolls through
// the staged enrollment processor, and later frames are verified against the
// template by the login processor's 1:1 comparison under the default login
// policy, while frames of other identities are refused. A whole hand turned
// toward its thumb shows what the thumb web does to both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_manager.h"
#include "match/rcg_partition_def.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

using palm_workflow::feature_login;

// How a hand is held through one enrollment and the verifications after it:
// a few pixels and degrees of jitter about a pose, the thumb a few degrees
// about its own spread.
struct holding {
    const char* name;
    palm_sim::render_settings rendering;
    double rotation_deg;
    double thumb_spread_deg;
};

palm_sim::palm_pose jittered(const holding& hand, std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3.0, 3.0), turn(-2.0, 2.0), grow(-0.02, 0.02), thumb(-5.0, 5.0);
    palm_sim::palm_pose pose;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg = hand.rotation_deg + turn(random);
    pose.scale += grow(random);
    pose.thumb_spread_deg = hand.thumb_spread_deg + thumb(random);
    return pose;
}

// Some cell of the template passes the matching library's rule at its default
// policy (1), as a server's 1:1 verification would answer.
bool verified(const std::vector<std::pair<float, float>>& distances) {
    const match_policy_row& policy = MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY];
    return std::any_of(distances.begin(), distances.end(),
                       [&](const auto& d) { return decision(d, policy.t1, policy.t2, policy.tsum); });
}

// Whether the localisation puts a key point of this frame on the thumb web.
bool keys_on_thumb_web(const palm_share::image_pair& frame, const palm_sim::palm_pose& pose,
                       const palm_sim::hand_shape& hand) {
    std::vector<palm_share::image_pair> regions;
    palm_struct::_crop_results results{};
    if (palm_algorithm::get_crop_inst()->Crop(frame, regions, results) != 0) return false;
    const auto web = palm_sim::rendered_thumb_valley(pose, hand);
    for (const auto& key : results.nir.raw.key_points)
        if (std::hypot(key.x - web.x, key.y - web.y) < 15) return true;
    return false;
}

struct outcome {
    int stage = -1;
    int enrollment_frames = 0, enrollment_thumb_frames = 0;
    int accepted = 0, accepted_thumb_frames = 0, refused_thumb_frames = 0, thumb_frames = 0;
    int impostors_accepted = 0;
};

constexpr std::uint32_t IDENTITY = 4242;
constexpr int GENUINE_FRAMES = 40;
constexpr int IMPOSTORS = 20;

outcome enroll_and_verify(const holding& hand) {
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    std::mt19937 random(20261215);
    outcome out;
    palm_workflow::feature_enroll enroll(palm_workflow::ENROLL_FEATURE_25);
    palm_share::frame_info frame;
    palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;
    std::uint32_t noise = 1;
    for (int i = 0; i < 3 * palm_workflow::feature_enroll::MAX_FRAMES_IN_STAGE; ++i) {
        const palm_sim::palm_pose pose = jittered(hand, random);
        palm_sim::render_palm(IDENTITY, pose, noise++, hand.rendering, frame);
        ++out.enrollment_frames;
        out.enrollment_thumb_frames += hand.rendering.thumb && keys_on_thumb_web(frame, pose, hand.rendering.hand);
        enroll.enrolling(frame, placement);
        out.stage = enroll.get_stage();
        if (out.stage == palm_workflow::feature_enroll::STAGE_FINISHED ||
            out.stage == palm_workflow::feature_enroll::STAGE_FAILED)
            break;
    }
    const palm_feature::user_palm_feature* templ = enroll.get_features();
    if (out.stage != palm_workflow::feature_enroll::STAGE_FINISHED || !templ || templ->size() != 25) return out;

    feature_login login;
    const auto verify = [&](std::uint32_t identity, bool* on_thumb) {
        const palm_sim::palm_pose pose = jittered(hand, random);
        palm_sim::render_palm(identity, pose, noise++, hand.rendering, frame);
        if (on_thumb) *on_thumb = hand.rendering.thumb && keys_on_thumb_web(frame, pose, hand.rendering.hand);
        palm_workflow::feature_cell cell;
        if (!login.feature_extract(frame, cell, placement)) return false;
        return verified(login.detect(cell, *templ));
    };
    for (int i = 0; i < GENUINE_FRAMES; ++i) {
        bool on_thumb = false;
        const bool accepted = verify(IDENTITY, &on_thumb);
        out.accepted += accepted;
        out.thumb_frames += on_thumb;
        out.accepted_thumb_frames += accepted && on_thumb;
    }
    for (std::uint32_t other = 1; other <= IMPOSTORS; ++other) out.impostors_accepted += verify(IDENTITY + other * 7919, nullptr);
    return out;
}

// Measured, 4242 through the staged enrollment and 40 later frames:
// - a bare hand, and a whole hand held upright, enroll from their first 33
//   frames and verify all 40; so does a bare human-like hand (gap bottoms on
//   an arc), verifying at least 30;
// - a whole hand turned 11 degrees toward its thumb, the thumb 20-30 degrees
//   from the fingers, has its key points on the thumb web in 53 of the 55
//   frames the enrollment takes: the template codes the wrong part of the
//   palm, and 30 later frames verify, all of them on the thumb web again;
// - turned 6 degrees, 29 of 63 enrollment frames land on the thumb web; 19
//   later frames verify, none of the 21 on the thumb web.
// No impostor frame verifies.
struct expectation {
    holding hand;
    int max_frames, min_frames;
    int min_enrollment_thumb, max_enrollment_thumb;
    int min_accepted, max_accepted;
    int min_thumb, max_thumb;
    bool accepted_on_thumb;  // the accepted frames are (else are not) those on the thumb web
};

void PrintTo(const expectation& e, std::ostream* os) { *os << e.hand.name; }

palm_sim::render_settings varied_bare_hand() {
    palm_sim::render_settings settings;
    settings.hand = palm_sim::varied_hand(49);
    settings.forearm = true;  // a real hand without its thumb in view still has its forearm
    return settings;
}

// One hand a test: each runs a whole enrollment.
class rendered_enrollment : public ::testing::TestWithParam<expectation> {};

TEST_P(rendered_enrollment, enrolls_an_identity_that_its_later_frames_verify_and_others_do_not) {
    const expectation& row = GetParam();
    const outcome o = enroll_and_verify(row.hand);
    SCOPED_TRACE(std::to_string(o.enrollment_frames) + " enrollment frames, " +
                 std::to_string(o.enrollment_thumb_frames) + " on the thumb web; " + std::to_string(o.accepted) +
                 " verified, " + std::to_string(o.thumb_frames) + " on the thumb web, " +
                 std::to_string(o.accepted_thumb_frames) + " of them verified");
    ASSERT_EQ(o.stage, palm_workflow::feature_enroll::STAGE_FINISHED);
    EXPECT_GE(o.enrollment_frames, row.min_frames);
    EXPECT_LE(o.enrollment_frames, row.max_frames);
    EXPECT_GE(o.enrollment_thumb_frames, row.min_enrollment_thumb);
    EXPECT_LE(o.enrollment_thumb_frames, row.max_enrollment_thumb);
    EXPECT_GE(o.accepted, row.min_accepted);
    EXPECT_LE(o.accepted, row.max_accepted);
    EXPECT_GE(o.thumb_frames, row.min_thumb);
    EXPECT_LE(o.thumb_frames, row.max_thumb);
    if (row.accepted_on_thumb) {
        EXPECT_GE(o.accepted_thumb_frames, o.accepted - 2);
    } else {
        EXPECT_LE(o.accepted_thumb_frames, 2);
    }
    EXPECT_EQ(o.impostors_accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hands, rendered_enrollment,
    ::testing::Values(
        expectation{{"bare_hand", palm_sim::render_settings{}, 0, 30}, 36, 33, 0, 0, 38, 40, 0, 0, false},
        expectation{{"whole_hand_upright", palm_sim::whole_hand(), 0, 30}, 36, 33, 0, 0, 38, 40, 0, 0, false},
        expectation{{"varied_bare_hand", varied_bare_hand(), 0, 30}, 36, 33, 0, 0, 30, 40, 0, 0, false},
        expectation{{"whole_hand_turned_toward_the_thumb", palm_sim::whole_hand(), -11, 25}, 65, 45, 45, 60, 24, 36,
                    31, 40, true},
        expectation{{"whole_hand_turned_a_little", palm_sim::whole_hand(), -6, 25}, 75, 55, 20, 38, 13, 25, 15, 27,
                    false}),
    [](const auto& info) { return std::string(info.param.hand.name); });

}  // namespace
