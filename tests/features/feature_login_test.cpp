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

// One differing bit out of the 3072 compared, which is the distance step the asserts below check
// (300 bits give 300/3072).
constexpr float BIT = 1.0f / 3072.0f;

// --- decision rules ------------------------------------------------------------

struct glm_case {
    const char* name;
    float d1, d2, t_sum;
    bool accepted;
};

// Lets gtest print the case's name in failure messages instead of a dump of the struct's bytes.
void PrintTo(const glm_case& c, std::ostream* out) { *out << c.name; }

class glm_rule : public testing::TestWithParam<glm_case> {};

// The plain rule and the three-float match_decision overload must give the same verdict on every
// row.
TEST_P(glm_rule, subtracts_in_single_precision_in_order) {
    const glm_case& c = GetParam();
    EXPECT_EQ(palm_workflow::glm_decision(c.d1, c.d2, c.t_sum), c.accepted);
    EXPECT_EQ(palm_workflow::match_decision(c.d1, c.d2, c.t_sum), c.accepted);
}

// The name generator turns each case's name into its test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    cases, glm_rule,
    testing::Values(glm_case{"exactly_zero_margin_rejects", 0.3f, 0.3f, 0.6f, false},
                    // (0.62 - 0.42) - 0.2 is about 1.5e-8 in single precision.
                    glm_case{"decimal_tie_accepted_by_rounding", 0.2f, 0.42f, 0.62f, true},
                    glm_case{"clear_margin", 0.1f, 0.1f, 0.592f, true},
                    glm_case{"over_the_sum", 0.3f, 0.3f, 0.592f, false}),
    [](const testing::TestParamInfo<glm_case>& info) { return std::string(info.param.name); });

TEST(match_decision_cells, limits_are_strict_and_info_is_written_only_on_acceptance) {
    // Separate seeds give unrelated print and vein spaces. The ASSERT_NEARs pin that fresh(n)
    // lands exactly n bits from base before any limit is set from those distances.
    code_space prints(11), veins(12);
    feature_cell probe{prints.base(), veins.base()};
    feature_cell stored{prints.code(prints.fresh(300)), veins.code(veins.fresh(400))};
    const float d1 = palm_workflow::code_distance(probe.first, stored.first);
    const float d2 = palm_workflow::code_distance(probe.second, stored.second);
    ASSERT_NEAR(d1, 300.0 / 3072, 1e-6);
    ASSERT_NEAR(d2, 400.0 / 3072, 1e-6);

    // Each row sets one limit to exactly the measured distance and leaves the others loose (1.0
    // each, 2.0 for the sum). A rejection there shows that that limit is strict.
    struct row {
        const char* name;
        float t_print, t_vein, t_sum;
        bool accepted;
    } rows[] = {
        {"vein_equal_to_its_limit", 1.0f, d2, 2.0f, false},
        {"print_equal_to_its_limit", d1, 1.0f, 2.0f, false},
        {"sum_limit", 1.0f, 1.0f, d1 + d2, false},
        {"just_inside_every_limit", std::nextafter(d1, 1.0f), std::nextafter(d2, 1.0f), 1.0f, true},
    };
    for (const row& r : rows) {
        // The -1 sentinels show whether match_decision wrote the distances. A rejected row must
        // leave them untouched.
        palm_workflow::CANDINATE_INFO info;
        info.d1 = -1.0f;
        info.d2 = -1.0f;
        EXPECT_EQ(palm_workflow::match_decision(probe, stored, info, r.t_print, r.t_vein, r.t_sum), r.accepted)
            << r.name;
        EXPECT_EQ(info.d1, r.accepted ? d1 : -1.0f) << r.name;
        EXPECT_EQ(info.d2, r.accepted ? d2 : -1.0f) << r.name;
    }
}

// --- 1:1 ---------------------------------------------------------------------

TEST(detect_cell, gives_print_and_vein_distance_per_template_cell_in_order) {
    // An empty template must give an empty result, not an error.
    code_space prints(21), veins(22);
    const feature_cell probe{prints.base(), veins.base()};
    palm_feature::user_palm_feature templ;
    EXPECT_TRUE(palm_workflow::detect(probe, templ).empty());

    // The {0, 0} cell equals the probe and must read exactly 0. The other pairs differ between
    // print and vein, so a swapped pair in the result would fail.
    const int bits[][2] = {{0, 0}, {100, 700}, {1200, 33}};
    for (const auto& b : bits) templ.add({prints.code(prints.fresh(b[0])), veins.code(veins.fresh(b[1]))});
    // The same answers from several threads at once: the comparison keeps no state.
    std::vector<std::future<std::vector<std::pair<float, float>>>> answers;
    // All four tasks read the same probe and template by reference at once. Matching answers show
    // that detect changes neither of them and keeps no state between calls.
    for (int t = 0; t < 4; ++t)
        answers.push_back(std::async(std::launch::async, [&] { return palm_workflow::detect(probe, templ); }));
    for (auto& answer : answers) {
        const std::vector<std::pair<float, float>> distances = answer.get();
        ASSERT_EQ(distances.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Each result pair's index must follow the order the cells were added.
            EXPECT_NEAR(distances[i].first, bits[i][0] / 3072.0, 1e-6) << i;
            EXPECT_NEAR(distances[i].second, bits[i][1] / 3072.0, 1e-6) << i;
        }
    }
}

// --- frame coding ------------------------------------------------------------

struct login_fixture : testing::Test {
    // login holds a raw pointer to algorithms. Members are destroyed in reverse order, and login
    // is declared after algorithms, so the pointer stays valid for login's whole life.
    login_fixture() : prints(31), veins(32) { login.set_algorithms(&algorithms); }

    // Every crafted row starts with codes 3 bits from each space's base, and the optional adjust
    // changes it before it is stored. The returned index is what tag uses to select the row for
    // `frame`.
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
        // Value-initialised, so every field but the two key points is zero and only their slope
        // can affect the angle.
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
        // Every case places the palm at position 5, so the placement check can tell that the value
        // was copied out even when coding fails.
        const int index = row([&](crafted_frame& f) {
            f.placement = palm_algorithm::palm_position(5);
            if (c.adjust) c.adjust(f);
        });
        crafted_algorithms::tag(frame, index);
        // Reset before each case, so the nonzero check proves this frame's pre-check ran, not an
        // earlier one.
        frame.results.white_ratio = 0.0;
        // The cell is filled with random codes first. A frame that is not coded must leave these
        // codes unchanged.
        const feature_cell before{prints.random_code(), veins.random_code()};
        feature_cell cell(before);
        // Starts at 0, unlike the crafted 5, so a placement that is never written would fail the
        // check.
        palm_algorithm::palm_position placement = palm_algorithm::palm_position(0);
        EXPECT_EQ(login.feature_extract(frame, cell, placement), c.coded) << c.name;
        EXPECT_EQ(placement, palm_algorithm::palm_position(5)) << c.name << ": placement is always written";
        EXPECT_NE(frame.results.white_ratio, 0.0) << c.name << ": the pre-check writes white_ratio";
        // A coded frame must yield the crafted row's codes, and any other frame must yield the
        // untouched codes. Both are checked as distance 0.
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
    // crop = 3 makes the frame uncodable, so the 1:1 form answers an empty list rather than
    // distances.
    crafted_algorithms::tag(frame, row([](crafted_frame& f) { f.crop = 3; }));
    EXPECT_TRUE(login.detect(frame, templ, placement).empty());
    crafted_algorithms::tag(frame, row());
    // The default row's codes are 3 bits from each base, so the single stored cell reads 3 * BIT
    // in print and in vein.
    const auto distances = login.detect(frame, templ, placement);
    ASSERT_EQ(distances.size(), 1u);
    EXPECT_NEAR(distances[0].first, 3 * BIT, 1e-6);
    EXPECT_NEAR(distances[0].second, 3 * BIT, 1e-6);
}

// --- 1:N ---------------------------------------------------------------------

// Answers whether another thread can take the library lock. The limit only
// ends the wait for a lock left held, so it is far longer than a free lock
// takes on a loaded host.
bool library_released() {
    // The promise is held by a shared_ptr, so it outlives this function if the wait times out
    // while the detached thread still waits on the lock.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> taken = done->get_future();
    // Detached, so a lock that is never released leaves only this thread blocked instead of
    // hanging the test run.
    std::thread([done] {
        palm_feature_lib::data_locator locator;
        // Unlocks only when the lock was taken, so a failed lock never releases a lock held by
        // someone else.
        if (palm_feature_lib::lock(&locator)) palm_feature_lib::unlock();
        done->set_value();
    }).detach();
    return taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

struct identify_fixture : login_fixture {
    // Every id that store recorded is removed, so later tests start without this test's templates
    // in the library.
    ~identify_fixture() override {
        for (unsigned int id : stored) palm_feature_lib::remove(id);
    }

    // A template of `cells` cells, every one `far_bits` print bits from the
    // probe's print code (and a random vein code), except `close` cells.
    struct close_cell {
        // The cell's position within the template. The two bit counts are its distances from the
        // probe's print and vein codes.
        int index;
        int print_bits;
        int vein_bits;
    };
    void store(unsigned int id, int cells, int far_bits, std::vector<close_cell> close = {},
               palm_feature_lib::hand hand = palm_feature_lib::hand(1)) {
        palm_feature::user_palm_feature templ;
        for (int i = 0; i < cells; ++i) {
            // The print code set here is overwritten by the flip just below. Only the random vein
            // code survives for cells that are not close.
            feature_cell cell{prints.code(prints.fresh(0)), veins.random_code()};
            cell.first = palm_test::flip(probe_print, spare_bits(far_bits));
            for (const close_cell& c : close) {
                if (c.index != i) continue;
                // A close entry replaces both codes. If two entries name the same index, the later
                // one wins.
                cell.first = palm_test::flip(probe_print, spare_bits(c.print_bits));
                cell.second = palm_test::flip(probe_vein, spare_bits(c.vein_bits));
            }
            templ.add(cell);
        }
        // ASSERT_TRUE returns from store on failure, so an id that failed to store is never
        // recorded for removal.
        ASSERT_TRUE(palm_feature_lib::update(id, &templ, hand));
        stored.push_back(id);
    }
    // Bit positions for distances from the probe; sets may repeat between
    // cells, only their distance to the probe matters.
    std::vector<int> spare_bits(int bits) {
        // 7 and 3072 share no factor, so up to 3072 positions are distinct. With offset 0, three
        // bits give positions 0, 7 and 14, and the next call starts 131 further on.
        std::vector<int> out;
        for (int i = 0; i < bits; ++i) out.push_back((i * 7 + offset) % 3072);
        offset = (offset + 131) % 3072;
        return out;
    }
    int probe_row(const std::function<void(crafted_frame&)>& adjust = {}) {
        // Unlike row(), the frame carries the probe's own codes, so every stored cell's distance
        // is exactly the number of bits flipped from them.
        return row([&](crafted_frame& f) {
            f.print = probe_print;
            f.vein = probe_vein;
            if (adjust) adjust(f);
        });
    }
    // exhaustive selects detect_morvel_original instead of detect. The frame is tagged first, so
    // each call codes the given probe row.
    bool identify(int probe, const std::vector<unsigned int>& ids, unsigned int& id, palm_feature_lib::hand& hand,
                  bool exhaustive = false) {
        crafted_algorithms::tag(frame, probe);
        palm_algorithm::palm_position placement;
        return exhaustive ? login.detect_morvel_original(frame, ids, placement, id, hand)
                          : login.detect(frame, ids, placement, id, hand);
    }

    palm_feature::single_feature probe_print = prints.random_code();
    palm_feature::single_feature probe_vein = veins.random_code();
    std::vector<unsigned int> stored;
    int offset = 0;
};

// Far: 0.45 in print; passing cells pass row 1 (0.36, 0.35, 0.592).
constexpr int FAR = 1382;

TEST_F(identify_fixture, answers_false_and_releases_the_library_without_a_match) {
    store(1, 25, FAR);
    struct row_case {
        const char* name;
        std::vector<unsigned int> ids;
        bool codable;
    } cases[] = {
        {"empty_id_list", {}, true},
        {"ids_not_stored", {7, 8}, true},
        {"no_cell_close_enough", {1}, true},
        {"frame_not_coded", {1}, false},
    };
    for (const row_case& c : cases) {
        // crop 0 gives a codable frame. crop 3 gives one that cannot be coded.
        const int probe = probe_row([&](crafted_frame& f) { f.crop = c.codable ? 0 : 3; });
        // Sentinels that a failed identification must leave untouched: id 99, and hand 7.
        unsigned int id = 99;
        palm_feature_lib::hand hand = palm_feature_lib::hand(7);
        EXPECT_FALSE(identify(probe, c.ids, id, hand)) << c.name;
        EXPECT_EQ(id, 99u) << c.name;
        // Each form of the search must release the library lock on every failing path.
        EXPECT_TRUE(library_released()) << c.name;
        EXPECT_FALSE(identify(probe, c.ids, id, hand, true)) << c.name << " (exhaustive)";
        EXPECT_TRUE(library_released()) << c.name << " (exhaustive)";
    }
}

TEST_F(identify_fixture, finds_close_cells_in_the_coarse_and_the_fine_pass) {
    // Id 1 is all far cells and must never be chosen.
    store(1, 25, FAR);
    store(2, 25, FAR, {{7, 200, 200}});                        // fine-pass cell of a 25-cell template
    store(3, 5, FAR, {{3, 210, 210}}, palm_feature_lib::hand(0));  // 5-cell template: all coarse
    store(4, 25, FAR, {{10, 220, 220}});                       // coarse-pass cell
    struct row_case {
        const char* name;
        std::vector<unsigned int> ids;
        unsigned int id;
        int hand;
    } cases[] = {
        {"fine_pass_cell", {1, 2}, 2, 1},
        {"five_cell_template_second_hand", {1, 3}, 3, 0},
        {"coarse_pass_cell", {4, 1}, 4, 1},
        // 200 bits in both codes score lowest.
        {"smallest_squared_sum_wins", {4, 3, 2, 1}, 2, 1},
    };
    for (const row_case& c : cases) {
        unsigned int id = 0;
        // Hand 9 is a sentinel, so the hand check shows the value was written from the matching
        // template.
        palm_feature_lib::hand hand = palm_feature_lib::hand(9);
        EXPECT_TRUE(identify(probe_row(), c.ids, id, hand)) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(static_cast<int>(hand), c.hand) << c.name;
        EXPECT_TRUE(library_released()) << c.name;
    }
}

TEST_F(identify_fixture, squared_sum_decides_between_candidates) {
    // 0.2 / 0.2 scores 0.0799; 0.1 / 0.25 scores 0.0725 and wins.
    store(10, 25, FAR, {{5, 614, 614}});
    store(11, 25, FAR, {{5, 307, 768}});
    unsigned int id = 0;
    palm_feature_lib::hand hand;
    EXPECT_TRUE(identify(probe_row(), {10, 11}, id, hand));
    EXPECT_EQ(id, 11u);
    // The reversed list gives the same id, so the win comes from the score, not from the position
    // in the list.
    EXPECT_TRUE(identify(probe_row(), {11, 10}, id, hand));
    EXPECT_EQ(id, 11u);
}

TEST_F(identify_fixture, only_the_50_best_coarse_records_reach_the_fine_pass) {
    // Fifty decoys sit at 0.30 on their coarse cells, with far vein codes; the
    // user sits at 0.32 coarsely but matches closely on fine cell 7.
    std::vector<unsigned int> ids;
    for (unsigned int decoy = 100; decoy < 150; ++decoy) {
        std::vector<close_cell> coarse;
        // Cells 0, 5, 10, 15 and 20 serve as the coarse cells. 922 bits is about 0.30 in print and
        // 1536 bits is 0.5 in vein.
        for (int c = 0; c < 25; c += 5) coarse.push_back({c, 922, 1536});
        store(decoy, 25, FAR, coarse);
        ids.push_back(decoy);
    }
    std::vector<close_cell> user{{7, 150, 150}};
    // 983 bits, about 0.32, ranks the user behind all fifty decoys on the coarse cells. The
    // 150-bit cell 7, about 0.049, is only seen by the fine pass.
    for (int c = 0; c < 25; c += 5) user.push_back({c, 983, 1536});
    store(999, 25, FAR, user);
    ids.push_back(999);

    unsigned int id = 0;
    palm_feature_lib::hand hand;
    EXPECT_FALSE(identify(probe_row(), ids, id, hand)) << "ranked 51st";
    EXPECT_TRUE(library_released());
    EXPECT_TRUE(identify(probe_row(), ids, id, hand, true)) << "the exhaustive form finds it";
    EXPECT_EQ(id, 999u);

    // Removing one decoy leaves 49 ahead of the user, enough to let it into the fine pass.
    ids.erase(ids.begin());
    id = 0;
    EXPECT_TRUE(identify(probe_row(), ids, id, hand)) << "ranked 50th";
    EXPECT_EQ(id, 999u);
}

TEST_F(identify_fixture, a_vein_region_that_cannot_be_coded_ends_the_search) {
    store(2, 25, FAR, {{7, 200, 200}});
    unsigned int id = 0;
    palm_feature_lib::hand hand;
    // Cell 7 would match. The failure comes only from the vein region that cannot be coded.
    EXPECT_FALSE(identify(probe_row([](crafted_frame& f) { f.vein_codes = false; }), {2}, id, hand));
    EXPECT_TRUE(library_released());
}

TEST_F(identify_fixture, uses_the_row_of_the_detect_intensity) {
    // 0.345 / 0.3 passes row 1 (0.36, 0.35, 0.592)? No: the sum 0.645 is over
    // 0.592, under row 4's 0.65.
    store(2, 25, FAR, {{7, 1060, 922}});
    unsigned int id = 0;
    palm_feature_lib::hand hand;
    EXPECT_FALSE(identify(probe_row(), {2}, id, hand));
    login.set_detect_intnesity(feature_login::INTENSITY_4);
    EXPECT_TRUE(identify(probe_row(), {2}, id, hand));
    // The intensity set before must remain after a value outside the table.
    login.set_detect_intnesity(feature_login::DETECT_INTENSITY(9));
    EXPECT_EQ(login.get_detect_intnesity(), feature_login::INTENSITY_4) << "a row outside the table is ignored";
}

// --- the process-wide processor ----------------------------------------------

TEST(feature_login_factory, lives_until_its_last_holder_lets_go) {
    // Both calls return the same object, and each holder later releases it separately.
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

    // After the last holder lets go, a new processor starts at INTENSITY_1 again, even though
    // INTENSITY_3 had been set.
    feature_login* fresh = palm_workflow::create_feature_login();
    EXPECT_EQ(fresh->get_detect_intnesity(), feature_login::INTENSITY_1);
    palm_workflow::destroy_feature_process(fresh);
}

}  // namespace
