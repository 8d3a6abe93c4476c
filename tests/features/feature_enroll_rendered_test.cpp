// End to end through the real algorithms: a rendered identity enrolls through
// the staged enrollment processor, and later frames are verified against the
// template by the login processor's 1:1 comparison under the default login
// policy, while frames of other identities are refused.
#include <gtest/gtest.h>

#include <random>

#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_manager.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

using palm_workflow::feature_login;

// A hand held roughly still: a few pixels and degrees of jitter.
palm_sim::palm_pose jittered(std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3.0, 3.0), turn(-2.0, 2.0), grow(-0.02, 0.02);
    palm_sim::palm_pose pose;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg += turn(random);
    pose.scale += grow(random);
    return pose;
}

// Policy 1 of the login limits, as the matching library applies it: some cell
// of the template with (-d1 - d2) + tsum > 0, d1 <= t1 and d2 <= t2.
bool verified(const std::vector<std::pair<float, float>>& distances) {
    const palm_workflow::distance_limits& policy = feature_login::MATCH_DISTANCE_LOGIN[1];
    for (const auto& d : distances) {
        const float margin = (-d.first - d.second) + policy.tsum;
        if (margin > 0.0f && d.first <= policy.t1 && d.second <= policy.t2) return true;
    }
    return false;
}

TEST(rendered_enrollment, enrolls_an_identity_that_its_later_frames_verify_and_others_do_not) {
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    constexpr std::uint32_t IDENTITY = 4242;
    std::mt19937 random(20261215);

    palm_workflow::feature_enroll enroll(palm_workflow::ENROLL_FEATURE_25);
    palm_share::frame_info frame;
    palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;
    std::uint32_t noise = 1;
    for (int i = 0; i < 3 * palm_workflow::feature_enroll::MAX_FRAMES_IN_STAGE; ++i) {
        palm_sim::render_palm(IDENTITY, jittered(random), noise++, palm_sim::render_settings{}, frame);
        enroll.enrolling(frame, placement);
        const int stage = enroll.get_stage();
        if (stage == palm_workflow::feature_enroll::STAGE_FINISHED || stage == palm_workflow::feature_enroll::STAGE_FAILED)
            break;
    }
    ASSERT_EQ(enroll.get_stage(), palm_workflow::feature_enroll::STAGE_FINISHED);
    const palm_feature::user_palm_feature* templ = enroll.get_features();
    ASSERT_NE(templ, nullptr);
    ASSERT_EQ(templ->size(), 25);

    feature_login login;
    const auto verify = [&](std::uint32_t identity) {
        palm_sim::render_palm(identity, jittered(random), noise++, palm_sim::render_settings{}, frame);
        palm_workflow::feature_cell cell;
        if (!login.feature_extract(frame, cell, placement)) return false;
        return verified(login.detect(cell, *templ));
    };

    constexpr int GENUINE_FRAMES = 40;
    int accepted = 0;
    for (int i = 0; i < GENUINE_FRAMES; ++i) accepted += verify(IDENTITY);
    EXPECT_GE(accepted * 100, 95 * GENUINE_FRAMES) << accepted << " of " << GENUINE_FRAMES;

    int impostors_accepted = 0;
    for (std::uint32_t other = 1; other <= 20; ++other) impostors_accepted += verify(IDENTITY + other * 7919);
    EXPECT_EQ(impostors_accepted, 0);
}

}  // namespace
