// Login processor: the acceptance rules in single precision, the stateless 1:1
// comparison, the frame coding under the 45 degree tilt limit, and the 1:N
// identification among the template library, driven with crafted codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "algorithm/palm_feature_manager.h"
#include "tests/support/crafted_codes.h"

namespace {

using palm_test::code_space;
using palm_test::crafted_algorithms;
using palm_test::crafted_frame;
using palm_workflow::feature_cell;
using palm_workflow::feature_login;

constexpr float BIT = 1.0f / 3072.0f;

// --- decision rules ------------------------------------------------------------

struct glm_case {
    const char* name;
    float d1, d2, t_sum;
    bool accepted;
};

void PrintTo(const glm_case& c, std::ostream* out) { *out << c.name; }

class glm_rule : public testing::TestWithParam<glm_case> {};

TEST_P(glm_rule, subtracts_in_single_precision_in_order) {
    const glm_case& c = GetParam();
    EXPECT_EQ(palm_workflow::glm_decision(c.d1, c.d2, c.t_sum), c.accepted);
    EXPECT_EQ(palm_workflow::match_decision(c.d1, c.d2, c.t_sum), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    cases, glm_rule,
    testing::Values(glm_case{"exactly_zero_margin_rejects", 0.3f, 0.3f, 0.6f, false},
                    // (0.62 - 0.42) - 0.2 is about 1.5e-8 in single precision.
                    glm_case{"decimal_tie_accepted_by_rounding", 0.2f, 0.42f, 0.62f, true},
                    glm_case{"clear_margin", 0.1f, 0.1f, 0.592f, true},
                    glm_case{"over_the_sum", 0.3f, 0.3f, 0.592f, false}),
    [](const testing::TestParamInfo<glm_case>& info) { return std::string(info.param.name); });

// --- 1:1 ---------------------------------------------------------------------

TEST(detect_cell, gives_print_and_vein_distance_per_template_cell_in_order) {
    code_space prints(21), veins(22);
    const feature_cell probe{prints.base(), veins.base()};
    palm_feature::user_palm_feature templ;
    EXPECT_TRUE(palm_workflow::detect(probe, templ).empty());

    const int bits[][2] = {{0, 0}, {100, 700}, {1200, 33}};
    for (const auto& b : bits) templ.add({prints.code(prints.fresh(b[0])), veins.code(veins.fresh(b[1]))});
    // The same answers from several threads at once: the comparison keeps no state.
    std::vector<std::future<std::vector<std::pair<float, float>>>> answers;
    for (int t = 0; t < 4; ++t)
        answers.push_back(std::async(std::launch::async, [&] { return palm_workflow::detect(probe, templ); }));
    for (auto& answer : answers) {
        const std::vector<std::pair<float, float>> distances = answer.get();
        ASSERT_EQ(distances.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(distances[i].first, bits[i][0] / 3072.0, 1e-6) << i;
            EXPECT_NEAR(distances[i].second, bits[i][1] / 3072.0, 1e-6) << i;
        }
    }
}

// --- frame coding ------------------------------------------------------------

struct login_fixture : testing::Test {
    login_fixture() : prints(31), veins(32) { login.set_algorithms(&algorithms); }

    int row(const std::function<void(crafted_frame&)>& adjust = {}) {
        crafted_frame r;
        r.print = prints.code(prints.fresh(3));
        r.vein = veins.code(veins.fresh(3));
        if (adjust) adjust(r);
        return algorithms.add(r);
    }

    code_space prints;
    code_space veins;
    crafted_algorithms algorithms;
    feature_login login;
    palm_share::frame_info frame;
};

TEST(palm_tilt, follows_the_slope_of_the_raw_near_infrared_key_points) {
    struct row {
        palm_struct::_point<int> k0, k1;
        double degrees;
    } rows[] = {
        {{100, 200}, {300, 200}, 0.0},
        {{100, 200}, {200, 300}, 45.0},
        {{300, 300}, {100, 100}, 45.0},
        {{100, 200}, {100, 260}, 89.99999904},  // one above the other: just under 90
    };
    for (const row& r : rows) {
        palm_struct::_crop_results results{};
        results.nir.raw.key_points[0] = r.k0;
        results.nir.raw.key_points[1] = r.k1;
        EXPECT_NEAR(palm_workflow::palm_tilt_angle(results), r.degrees, 1e-6);
    }
}

TEST_F(login_fixture, codes_a_frame_into_one_cell_within_45_degrees) {
    struct row_case {
        const char* name;
        std::function<void(crafted_frame&)> adjust;
        bool coded;
    } cases[] = {
        {"level_palm", {}, true},
        // The pre-check verdict does not stop the coding.
        {"palm_too_small_still_coded", [](crafted_frame& f) { f.pre_check = 1; }, true},
        {"tilted_35_degrees", [](crafted_frame& f) { f.key1 = {200, 270}; }, true},
        {"tilted_50_degrees", [](crafted_frame& f) { f.key1 = {200, 320}; }, false},
        {"upright_key_points", [](crafted_frame& f) { f.key1 = {100, 260}; }, false},
        {"palm_not_found", [](crafted_frame& f) { f.crop = 8; }, false},
    };
    for (const row_case& c : cases) {
        const int index = row([&](crafted_frame& f) {
            f.placement = palm_algorithm::palm_position(5);
            if (c.adjust) c.adjust(f);
        });
        crafted_algorithms::tag(frame, index);
        frame.results.white_ratio = 0.0;
        const feature_cell before{prints.random_code(), veins.random_code()};
        feature_cell cell(before);
        palm_algorithm::palm_position placement = palm_algorithm::palm_position(0);
        EXPECT_EQ(login.feature_extract(frame, cell, placement), c.coded) << c.name;
        EXPECT_EQ(placement, palm_algorithm::palm_position(5)) << c.name << ": placement is always written";
        EXPECT_NE(frame.results.white_ratio, 0.0) << c.name << ": the pre-check writes white_ratio";
        const feature_cell& expected = c.coded ? feature_cell{algorithms.row(index).print, algorithms.row(index).vein}
                                               : before;
        EXPECT_EQ(palm_workflow::code_distance(cell.first, expected.first), 0.0f) << c.name;
        EXPECT_EQ(palm_workflow::code_distance(cell.second, expected.second), 0.0f) << c.name;
    }
}

TEST_F(login_fixture, one_to_one_on_a_frame_is_empty_when_the_frame_cannot_be_coded) {
    palm_feature::user_palm_feature templ;
    templ.add({prints.base(), veins.base()});
    palm_algorithm::palm_position placement;
    crafted_algorithms::tag(frame, row([](crafted_frame& f) { f.crop = 3; }));
    EXPECT_TRUE(login.detect(frame, templ, placement).empty());
    crafted_algorithms::tag(frame, row());
    const auto distances = login.detect(frame, templ, placement);
    ASSERT_EQ(distances.size(), 1u);
    EXPECT_NEAR(distances[0].first, 3 * BIT, 1e-6);
    EXPECT_NEAR(distances[0].second, 3 * BIT, 1e-6);
}

// --- the process-wide processor ----------------------------------------------

TEST(feature_login_factory, lives_until_its_last_holder_lets_go) {
    feature_login* collection = palm_workflow::create_feature_login();
    feature_login* partition = palm_workflow::create_feature_login();
    ASSERT_EQ(collection, partition);
    EXPECT_EQ(collection->get_detect_intnesity(), feature_login::INTENSITY_1);
    palm_workflow::destroy_feature_process(collection);

    // The other holder still uses it.
    code_space prints(41);
    palm_feature::user_palm_feature templ;
    templ.add({prints.base(), prints.base()});
    EXPECT_EQ(partition->detect(feature_cell{prints.base(), prints.base()}, templ).size(), 1u);
    partition->set_detect_intnesity(feature_login::INTENSITY_3);
    palm_workflow::destroy_feature_process(partition);

    feature_login* fresh = palm_workflow::create_feature_login();
    EXPECT_EQ(fresh->get_detect_intnesity(), feature_login::INTENSITY_1);
    palm_workflow::destroy_feature_process(fresh);
}

}  // namespace
