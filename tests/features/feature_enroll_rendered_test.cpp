// End to end through the real algorithms: a rendered identity enrolls through
// the staged enrollment processor, and later frames are verified against the
// template by the login processor's 1:1 comparison under the default login
// policy, while frames of other identities are refused. A whole hand turned
// toward its thumb puts its thumb web among the finger valleys: no frame may be
// cut there, so the enrollment waits until the hand is placed right and its
// template verifies correctly placed probes.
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
    double rotation_deg;  // for the first TURNED_FRAMES frames of the enrollment, then upright
    double thumb_spread_deg;
};

// Fewer than a stage may take, so a stage that waits for the hand outlasts them.
constexpr int TURNED_FRAMES = 60;

palm_sim::palm_pose jittered(const holding& hand, double rotation_deg, std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3.0, 3.0), turn(-2.0, 2.0), grow(-0.02, 0.02), thumb(-5.0, 5.0);
    palm_sim::palm_pose pose;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg = rotation_deg + turn(random);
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

// Whether the localisation cuts this frame with a key point off the
// index-middle and ring-little gaps (on the thumb web, say).
bool cut_off_the_outer_gaps(const palm_share::image_pair& frame, const palm_sim::palm_pose& pose,
                            const palm_sim::hand_shape& hand) {
    std::vector<palm_share::image_pair> regions;
    palm_struct::_crop_results results{};
    if (palm_algorithm::get_crop_inst()->Crop(frame, regions, results) != 0) return false;
    const auto gaps = palm_sim::rendered_valleys(pose, hand);
    const palm_struct::_point<double> outer[2] = {gaps[0], gaps[2]};
    for (int i = 0; i < 2; ++i)
        if (std::hypot(results.nir.raw.key_points[i].x - outer[i].x, results.nir.raw.key_points[i].y - outer[i].y) >=
            15)
            return true;
    return false;
}

struct outcome {
    int stage = -1;
    int enrollment_frames = 0, enrollment_off_frames = 0;
    int accepted = 0, off_frames = 0;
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
        const palm_sim::palm_pose pose = jittered(hand, i < TURNED_FRAMES ? hand.rotation_deg : 0, random);
        palm_sim::render_palm(IDENTITY, pose, noise++, hand.rendering, frame);
        ++out.enrollment_frames;
        out.enrollment_off_frames += cut_off_the_outer_gaps(frame, pose, hand.rendering.hand);
        enroll.enrolling(frame, placement);
        out.stage = enroll.get_stage();
        if (out.stage == palm_workflow::feature_enroll::STAGE_FINISHED ||
            out.stage == palm_workflow::feature_enroll::STAGE_FAILED)
            break;
    }
    const palm_feature::user_palm_feature* templ = enroll.get_features();
    if (out.stage != palm_workflow::feature_enroll::STAGE_FINISHED || !templ || templ->size() != 25) return out;

    feature_login login;
    // Probes placed right: upright.
    const auto verify = [&](std::uint32_t identity, bool* off_gaps) {
        const palm_sim::palm_pose pose = jittered(hand, 0, random);
        palm_sim::render_palm(identity, pose, noise++, hand.rendering, frame);
        if (off_gaps) *off_gaps = cut_off_the_outer_gaps(frame, pose, hand.rendering.hand);
        palm_workflow::feature_cell cell;
        if (!login.feature_extract(frame, cell, placement)) return false;
        return verified(login.detect(cell, *templ));
    };
    for (int i = 0; i < GENUINE_FRAMES; ++i) {
        bool off_gaps = false;
        const bool accepted = verify(IDENTITY, &off_gaps);
        out.accepted += accepted;
        out.off_frames += off_gaps;
    }
    for (std::uint32_t other = 1; other <= IMPOSTORS; ++other) out.impostors_accepted += verify(IDENTITY + other * 7919, nullptr);
    return out;
}

// 4242 through the staged enrollment, then 40 correctly placed frames and one
// frame of each of 20 other identities, on the recipe hand and on a human-like
// hand (gap bottoms on an arc). That hand turned 6 or 11 degrees toward its
// thumb (the thumb 20-30 degrees from the fingers) puts a key point on the
// thumb web in nearly every frame unless such cuts are refused; the enrollment
// then completed on them, and its template rejected the correctly placed
// frames of its owner. Now no frame is cut off the outer gaps: the enrollment
// waits for the hand to be placed right (it is after 60 frames) and its
// template verifies the correctly placed frames.
struct expectation {
    holding hand;
    int max_frames, min_frames;
    int min_verified;  // of the 40 correctly placed frames
};

void PrintTo(const expectation& e, std::ostream* os) { *os << e.hand.name; }

palm_sim::render_settings varied(bool thumb) {
    palm_sim::render_settings settings = thumb ? palm_sim::whole_hand() : palm_sim::render_settings{};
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
                 std::to_string(o.enrollment_off_frames) + " cut off the outer gaps; " + std::to_string(o.accepted) +
                 " verified, " + std::to_string(o.off_frames) + " cut off the outer gaps");
    ASSERT_EQ(o.stage, palm_workflow::feature_enroll::STAGE_FINISHED);
    EXPECT_GE(o.enrollment_frames, row.min_frames);
    EXPECT_LE(o.enrollment_frames, row.max_frames);
    EXPECT_EQ(o.enrollment_off_frames, 0);
    EXPECT_GE(o.accepted, row.min_verified);
    EXPECT_EQ(o.off_frames, 0);
    EXPECT_EQ(o.impostors_accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hands, rendered_enrollment,
    ::testing::Values(expectation{{"bare_hand", palm_sim::render_settings{}, 0, 30}, 36, 33, 38},
                      expectation{{"whole_hand_upright", palm_sim::whole_hand(), 0, 30}, 36, 33, 38},
                      expectation{{"varied_bare_hand", varied(false), 0, 30}, 36, 33, 30},
                      expectation{{"varied_hand_turned_toward_the_thumb", varied(true), -11, 25}, 3 * 150, 33, 26},
                      expectation{{"varied_hand_turned_a_little", varied(true), -6, 25}, 3 * 150, 33, 26}),
    [](const auto& info) { return std::string(info.param.hand.name); });

}  // namespace
