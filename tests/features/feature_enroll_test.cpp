// Staged enrollment processor, driven with crafted codes: each frame is tagged
// with a table row whose print and vein codes lie at chosen bit distances
// (k flipped bits = distance k / 3072) from the codes before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "algorithm/palm_feature_manager.h"
#include "tests/support/crafted_codes.h"
#include "tests/support/test_support.h"

namespace {

using palm_test::code_space;
using palm_test::combine;
using palm_test::crafted_algorithms;
using palm_test::crafted_frame;
using palm_workflow::feature_enroll;

// Flip sets of one crafted cell, so that later cells can be built relative to it.
struct cell_bits {
    std::vector<int> print;
    std::vector<int> vein;
};

class enroll_run {
public:
    explicit enroll_run(palm_workflow::enroll_feature_count type, uint32_t seed = 7)
        : prints(seed), veins(seed + 1), processor(type) {
        processor.set_algorithms(&algorithms);
    }

    // A centred, untilted frame whose codes are the base with these bits flipped.
    int frame(const cell_bits& bits) {
        crafted_frame row;
        row.print = prints.code(bits.print);
        row.vein = veins.code(bits.vein);
        for (int t = 0; t < 4; ++t) {
            row.tilted_print[t] = prints.random_code();
            row.tilted_vein[t] = veins.random_code();
        }
        const int index = algorithms.add(row);
        cells.push_back(bits);
        return index;
    }
    // `from` moved by fresh print and vein bits.
    cell_bits near(const cell_bits& from, int print_bits, int vein_bits) {
        return {combine(from.print, prints.fresh(print_bits)), combine(from.vein, veins.fresh(vein_bits))};
    }
    int rejected_frame(const std::function<void(crafted_frame&)>& spoil) {
        crafted_frame row;
        row.print = prints.base();
        row.vein = veins.base();
        spoil(row);
        cells.push_back({});
        return algorithms.add(row);
    }

    int feed(int index) {
        crafted_algorithms::tag(image, index);
        palm_algorithm::palm_position placement = palm_algorithm::palm_position(4);
        const int changed = processor.enrolling(image, placement);
        EXPECT_EQ(placement, palm_algorithm::palm_position(4)) << "placement is left unchanged";
        return changed;
    }

    // Frames i = 0 .. n-1 with `own[i]` print bits and 8 vein bits of their own.
    std::vector<int> steady_frames(const std::vector<int>& own) {
        std::vector<int> rows;
        for (int bits : own) rows.push_back(frame({prints.fresh(bits), veins.fresh(8)}));
        return rows;
    }

    // Print and vein codes draw their flipped bits from separate pools.
    code_space prints;
    code_space veins;
    crafted_algorithms algorithms;
    feature_enroll processor;
    palm_share::frame_info image;
    std::vector<cell_bits> cells;
};

bool same_code(const palm_feature::single_feature& a, const palm_feature::single_feature& b) {
    return std::equal(a.code, a.code + palm_feature::single_feature::CODE_WORDS, b.code);
}

// --- stage 0: the run of four similar frames ---------------------------------

TEST(feature_enroll_start, four_similar_frames_give_four_candidates_at_once) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const std::vector<int> rows = run.steady_frames({10, 12, 14, 16});
    const int expected_after[] = {0, 0, 0, 4};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(run.feed(rows[i]), 0);
        EXPECT_EQ(run.processor.candidates_count(), expected_after[i]) << "after frame " << i;
    }
}

TEST(feature_enroll_start, dissimilar_frame_resets_the_run_which_restarts_after_it) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const int a = run.frame({run.prints.fresh(10), run.veins.fresh(8)});
    const int b = run.frame(run.near(run.cells[a], 10, 8));
    // x is far from b; c, d, e are close to x: had the run restarted at x, it
    // would be complete at e.
    const int x = run.frame(run.near(run.cells[b], 1300, 8));
    const int c = run.frame(run.near(run.cells[x], 10, 8));
    const int d = run.frame(run.near(run.cells[c], 10, 8));
    const int e = run.frame(run.near(run.cells[d], 10, 8));
    const int f = run.frame(run.near(run.cells[e], 10, 8));
    const int order[] = {a, b, x, c, d, e};
    for (int row : order) {
        run.feed(row);
        EXPECT_EQ(run.processor.candidates_count(), 0) << "frame " << row;
    }
    run.feed(f);
    EXPECT_EQ(run.processor.candidates_count(), 4);
}

struct limit_case {
    const char* name;
    int print_bits;
    int vein_bits;
    bool similar;
};

void PrintTo(const limit_case& c, std::ostream* out) { *out << c.name; }

// The fourth frame of a run, against the third: print < 0.40, vein < 0.41,
// (0.62 - vein) - print > 0.
class run_limit : public testing::TestWithParam<limit_case> {};

TEST_P(run_limit, decides_whether_the_run_completes) {
    const limit_case& c = GetParam();
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const std::vector<int> rows = run.steady_frames({10, 10, 10});
    for (int row : rows) run.feed(row);
    run.feed(run.frame(run.near(run.cells[rows[2]], c.print_bits, c.vein_bits)));
    EXPECT_EQ(run.processor.candidates_count(), c.similar ? 4 : 0);
}

// 0.62 is 1904.64 bits, 0.40 is 1228.8 and 0.41 is 1259.52.
INSTANTIATE_TEST_SUITE_P(
    limits, run_limit,
    testing::Values(limit_case{"sum_just_under_0_62", 960, 944, true},
                    limit_case{"sum_just_over_0_62", 960, 945, false},
                    limit_case{"print_at_0_40", 1229, 0, false},
                    limit_case{"vein_over_0_41", 10, 1260, false}),
    [](const testing::TestParamInfo<limit_case>& info) { return std::string(info.param.name); });

// --- chaining within a stage -------------------------------------------------

class chain_limit : public testing::TestWithParam<limit_case> {};

TEST_P(chain_limit, decides_against_the_last_candidate) {
    const limit_case& c = GetParam();
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const std::vector<int> rows = run.steady_frames({10, 10, 10, 10});
    for (int row : rows) run.feed(row);
    ASSERT_EQ(run.processor.candidates_count(), 4);
    run.feed(run.frame(run.near(run.cells[rows[3]], c.print_bits, c.vein_bits)));
    EXPECT_EQ(run.processor.candidates_count(), c.similar ? 5 : 4);
}

INSTANTIATE_TEST_SUITE_P(
    limits, chain_limit,
    // 0.75 is 2304 bits.
    testing::Values(limit_case{"print_just_under_0_40", 1228, 0, true},
                    limit_case{"print_at_0_40", 1229, 0, false},
                    limit_case{"vein_just_under_0_41", 0, 1259, true},
                    limit_case{"vein_over_0_41", 0, 1260, false},
                    limit_case{"sum_under_0_75", 1150, 1153, true},
                    limit_case{"sum_over_0_75", 1150, 1155, false}),
    [](const testing::TestParamInfo<limit_case>& info) { return std::string(info.param.name); });

TEST(feature_enroll_chain, compares_with_the_last_candidate_not_the_first) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const std::vector<int> rows = run.steady_frames({10, 10, 10, 10});
    for (int row : rows) run.feed(row);
    // Each step moves 700 print bits: two steps already lie 0.46 from the run.
    int last = rows[3];
    for (int step = 0; step < 3; ++step) {
        last = run.frame(run.near(run.cells[last], 700, 8));
        run.feed(last);
    }
    EXPECT_EQ(run.processor.candidates_count(), 7);
}

// --- the starts of stages 1 and 2 --------------------------------------------

// Completes stage 0 with eleven close frames (rows 0 .. 10).
void complete_stage_0(enroll_run& run) {
    const std::vector<int> rows = run.steady_frames({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(run.feed(rows[i]), i + 1 == rows.size() ? 1 : 0);
    ASSERT_EQ(run.processor.get_stage(), 1);
    ASSERT_EQ(run.processor.candidates_count(), 0);
    ASSERT_EQ(run.processor.get_accepted().size(), 11u);
}

TEST(feature_enroll_stage_start, stage_1_starts_under_0_62_against_an_earlier_cell) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    complete_stage_0(run);
    // 1906 bits from stage-0 cell 7 (and farther from the others): over 0.62.
    const std::vector<int> print = run.prints.fresh(1000);
    const std::vector<int> vein = run.veins.fresh(906);
    run.feed(run.frame({combine(run.cells[7].print, print), combine(run.cells[7].vein, vein)}));
    EXPECT_EQ(run.processor.candidates_count(), 0);
    // 1900 bits from cell 7: under 0.62, the stage starts.
    const std::vector<int> fewer(vein.begin(), vein.begin() + 900);
    const int start = run.frame({combine(run.cells[7].print, print), combine(run.cells[7].vein, fewer)});
    run.feed(start);
    EXPECT_EQ(run.processor.candidates_count(), 1);
    // 1950 bits from the start: the next candidate chains under 0.75 only.
    run.feed(run.frame(run.near(run.cells[start], 900, 1050)));
    EXPECT_EQ(run.processor.candidates_count(), 2);
}

// Stage-1 cells lie 700 bits from stage 0; the stage-2 probe is 0.59 from one
// chosen cell and too far from every cell of the other stage.
void complete_stage_1_apart(enroll_run& run) {
    const std::vector<int> shift = run.prints.fresh(700);
    for (int i = 0; i < 11; ++i) {
        const int row = run.frame({combine(shift, run.prints.fresh(10)), run.veins.fresh(8)});
        EXPECT_EQ(run.feed(row), i == 10 ? 1 : 0);
    }
    ASSERT_EQ(run.processor.get_stage(), 2);
}

TEST(feature_enroll_stage_start, stage_2_starts_against_a_stage_0_cell) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    complete_stage_0(run);
    complete_stage_1_apart(run);
    run.feed(run.frame(run.near(run.cells[3], 900, 900)));
    EXPECT_EQ(run.processor.candidates_count(), 1);
}

TEST(feature_enroll_stage_start, stage_2_starts_against_a_stage_1_cell) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    complete_stage_0(run);
    complete_stage_1_apart(run);
    run.feed(run.frame(run.near(run.cells[16], 900, 900)));
    EXPECT_EQ(run.processor.candidates_count(), 1);
}

// --- frames that yield no candidate ------------------------------------------

struct rejection_case {
    const char* name;
    std::function<void(crafted_frame&)> spoil;
};

void PrintTo(const rejection_case& c, std::ostream* out) { *out << c.name; }

class rejected_frame : public testing::TestWithParam<rejection_case> {};

TEST_P(rejected_frame, is_counted_in_its_stage_but_yields_no_candidate) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    // Four such frames with identical codes would otherwise start the stage.
    const int row = run.rejected_frame(GetParam().spoil);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.feed(row), 0);
    EXPECT_EQ(run.processor.get_frames_in_stage(0), 4);
    EXPECT_EQ(run.processor.candidates_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    kinds, rejected_frame,
    testing::Values(rejection_case{"palm_too_small", [](crafted_frame& f) { f.pre_check = 1; }},
                    rejection_case{"palm_too_large", [](crafted_frame& f) { f.pre_check = 2; }},
                    rejection_case{"palm_not_found", [](crafted_frame& f) { f.crop = 3; }},
                    // 35 degrees: the login limit of 45 would take it.
                    rejection_case{"tilted_over_30_degrees", [](crafted_frame& f) { f.key1 = {200, 270}; }},
                    rejection_case{"palm_off_centre", [](crafted_frame& f) {
                                       f.placement = palm_algorithm::palm_position(3);
                                   }}),
    [](const testing::TestParamInfo<rejection_case>& info) { return std::string(info.param.name); });

// --- the frame limit of a stage ----------------------------------------------

TEST(feature_enroll_limit, the_150th_frame_is_processed_and_the_next_call_fails) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const int bad = run.rejected_frame([](crafted_frame& f) { f.pre_check = 1; });
    for (int i = 0; i < 150; ++i) ASSERT_EQ(run.feed(bad), 0) << "frame " << i;
    EXPECT_EQ(run.processor.get_frames_in_stage(0), 150);
    EXPECT_EQ(run.processor.get_stage(), 0);
    const int checks = run.algorithms.pre_checks;
    EXPECT_EQ(run.feed(bad), 1);
    EXPECT_EQ(run.processor.get_stage(), feature_enroll::STAGE_FAILED);
    EXPECT_EQ(run.algorithms.pre_checks, checks) << "the failing call does not look at its frame";
    EXPECT_EQ(run.processor.get_features(), nullptr);
}

TEST(feature_enroll_limit, a_stage_completed_on_its_150th_frame_does_not_fail_the_next) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const int bad = run.rejected_frame([](crafted_frame& f) { f.pre_check = 1; });
    for (int i = 0; i < 139; ++i) run.feed(bad);
    const std::vector<int> rows = run.steady_frames({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
    for (int row : rows) run.feed(row);
    ASSERT_EQ(run.processor.get_frames_in_stage(0), 150);
    ASSERT_EQ(run.processor.get_stage(), 1);
    EXPECT_EQ(run.feed(run.frame(run.near(run.cells[rows[10]], 10, 8))), 0);
    EXPECT_EQ(run.processor.get_stage(), 1);
    EXPECT_EQ(run.processor.candidates_count(), 1);
}

// --- the final selection -----------------------------------------------------

struct selection_case {
    const char* name;
    palm_workflow::enroll_feature_count type;
    // Builds the 33 frames (fed in this order, every one a candidate).
    std::function<std::vector<int>(enroll_run&)> frames;
    // Frames whose cells make the template, in order; empty: the enrollment fails.
    std::vector<int> picks;
};

// Own print bits per frame: the member with most own bits is farthest from
// the rest of its group (summed distance 31 k + sum of all k, in bits).
std::vector<int> spread_bits() {
    return {20, 22, 24, 26, 28, 60, 30, 32, 34, 36, 38,   // stage 0: farthest 5
            21, 23, 25, 27, 29, 31, 33, 35, 37, 70, 39,   // stage 1: farthest 20
            40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 65};  // stage 2: farthest 32; then 31, 30
}

std::vector<int> identical_frames(enroll_run& run) {
    const cell_bits same{run.prints.fresh(5), run.veins.fresh(5)};
    std::vector<int> rows;
    for (int i = 0; i < 33; ++i) rows.push_back(run.frame(same));
    return rows;
}

// The frames from `first_apart` on form a second cluster 1120 print bits
// (0.3646, not neighbours) away from the rest; consecutive frames still chain.
std::vector<int> two_clusters(enroll_run& run, int first_apart) {
    const std::vector<int> apart = run.prints.fresh(1120);
    std::vector<int> rows;
    for (int i = 0; i < 33; ++i) {
        std::vector<int> print = run.prints.fresh(i == 5 ? 40 : 10);
        if (i >= first_apart) print = combine(print, apart);
        rows.push_back(run.frame({print, run.veins.fresh(8)}));
    }
    return rows;
}

// Rows of a 64 x 64 Sylvester Hadamard matrix over blocks of 35 bits: any two
// frames differ in exactly 32 blocks, 1120 bits (0.3646), so no two are
// neighbours, yet every pair would chain.
std::vector<int> no_neighbours(enroll_run& run) {
    const std::vector<int> pool = run.prints.fresh(64 * 35);
    std::vector<int> rows;
    const std::vector<int> vein = run.veins.fresh(5);
    for (int r = 1; r <= 33; ++r) {
        std::vector<int> print;
        for (int block = 0; block < 64; ++block) {
            if (__builtin_popcount(static_cast<unsigned>(r & block)) % 2 == 0) continue;
            print.insert(print.end(), pool.begin() + block * 35, pool.begin() + (block + 1) * 35);
        }
        rows.push_back(run.frame({print, vein}));
    }
    return rows;
}

void PrintTo(const selection_case& c, std::ostream* out) { *out << c.name; }

class final_selection : public testing::TestWithParam<selection_case> {};

TEST_P(final_selection, chooses_five_members_of_the_one_group) {
    const selection_case& c = GetParam();
    enroll_run run(c.type);
    const std::vector<int> rows = c.frames(run);
    ASSERT_EQ(rows.size(), 33u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int changed = run.feed(rows[i]);
        const bool stage_end = i == 10 || i == 21 || i == 32;
        ASSERT_EQ(changed, stage_end ? 1 : 0) << "frame " << i;
    }
    palm_feature::user_palm_feature* templ = run.processor.get_features();
    if (c.picks.empty()) {
        EXPECT_EQ(run.processor.get_stage(), feature_enroll::STAGE_FAILED);
        EXPECT_EQ(templ, nullptr);
        return;
    }
    ASSERT_EQ(run.processor.get_stage(), feature_enroll::STAGE_FINISHED);
    ASSERT_NE(templ, nullptr);
    const int per_pick = c.type == palm_workflow::ENROLL_FEATURE_25 ? 5 : 1;
    ASSERT_EQ(templ->size(), per_pick * static_cast<int>(c.picks.size()));
    for (size_t p = 0; p < c.picks.size(); ++p) {
        const crafted_frame& row = run.algorithms.row(rows[static_cast<size_t>(c.picks[p])]);
        const palm_workflow::feature_cell& own = (*templ)[static_cast<int>(p) * per_pick];
        EXPECT_TRUE(same_code(own.first, row.print)) << "pick " << p;
        EXPECT_TRUE(same_code(own.second, row.vein)) << "pick " << p;
        for (int t = 0; t + 1 < per_pick; ++t) {
            const palm_workflow::feature_cell& tilted = (*templ)[static_cast<int>(p) * per_pick + 1 + t];
            EXPECT_TRUE(same_code(tilted.first, row.tilted_print[t])) << "pick " << p << " tilt " << t;
            EXPECT_TRUE(same_code(tilted.second, row.tilted_vein[t])) << "pick " << p << " tilt " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, final_selection,
    testing::Values(
        selection_case{"farthest_per_stage_then_two_farthest_type_1", palm_workflow::ENROLL_FEATURE_5,
                       [](enroll_run& run) { return run.steady_frames(spread_bits()); }, {5, 20, 32, 31, 30}},
        selection_case{"each_pick_followed_by_its_four_tilts_type_0", palm_workflow::ENROLL_FEATURE_25,
                       [](enroll_run& run) { return run.steady_frames(spread_bits()); }, {5, 20, 32, 31, 30}},
        // All sums are zero: the first of each range, then frame 0 twice more.
        selection_case{"identical_frames_give_duplicate_cells", palm_workflow::ENROLL_FEATURE_25, identical_frames,
                       {0, 11, 22, 0, 0}},
        // Frames 29 .. 32 form a group of four, which takes no part; the
        // stage-2 range picks among the big group's members 22 .. 28 only.
        selection_case{"group_of_four_is_ignored", palm_workflow::ENROLL_FEATURE_5,
                       [](enroll_run& run) { return two_clusters(run, 29); }, {5, 11, 22, 0, 1}},
        selection_case{"two_groups_of_five_or_more_fail", palm_workflow::ENROLL_FEATURE_5,
                       [](enroll_run& run) { return two_clusters(run, 28); }, {}},
        selection_case{"no_group_fails", palm_workflow::ENROLL_FEATURE_25, no_neighbours, {}}),
    [](const testing::TestParamInfo<selection_case>& info) { return std::string(info.param.name); });

TEST(feature_enroll_result, is_null_before_the_enrollment_finished_and_reset_starts_over) {
    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    EXPECT_EQ(run.processor.get_features(), nullptr);
    complete_stage_0(run);
    EXPECT_EQ(run.processor.get_features(), nullptr);
    EXPECT_EQ(run.processor.get_images().size(), 11u);
    run.processor.reset();
    EXPECT_EQ(run.processor.get_stage(), 0);
    EXPECT_EQ(run.processor.get_frames_in_stage(0), 0);
    EXPECT_TRUE(run.processor.get_accepted().empty());
    EXPECT_TRUE(run.processor.get_images().empty());
    EXPECT_EQ(run.processor.get_required_count(), 11);
}

// --- the logging variant -----------------------------------------------------

TEST(feature_enroll_logging, an_off_centre_frame_appends_its_reason_to_the_debug_log) {
    const std::string dir = palm_test::make_temp_dir("enroll_log_");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    enroll_run run(palm_workflow::ENROLL_FEATURE_25);
    const int off = run.rejected_frame([](crafted_frame& f) { f.placement = palm_algorithm::palm_position(3); });
    crafted_algorithms::tag(run.image, off);
    palm_algorithm::palm_position placement = palm_algorithm::palm_position(0);
    bool accepted = true;
    EXPECT_EQ(run.processor.enrolling_tevu_enroll(run.image, placement, -1, "frame 1 ", accepted), 0);
    EXPECT_TRUE(accepted) << "a frame that reaches the placement step keeps the flag";

    std::ifstream log("D:\\error_flage3.txt", std::ios::binary);
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "frame 1 \xca\xd6\xd5\xc6\xcc\xab\xbf\xbf\xd7\xf3\x3a");
    EXPECT_EQ(run.processor.get_frames_in_stage(0), 1);

    std::remove("D:\\error_flage3.txt");
    std::filesystem::current_path(previous);
    std::filesystem::remove(dir);
}

// --- the process-wide processor ----------------------------------------------

TEST(feature_enroll_factory, keeps_its_first_type_and_lives_until_its_last_holder_lets_go) {
    feature_enroll* first = palm_workflow::create_feature_enroll(palm_workflow::ENROLL_FEATURE_25);
    feature_enroll* second = palm_workflow::create_feature_enroll(palm_workflow::ENROLL_FEATURE_5);
    ASSERT_EQ(first, second);
    EXPECT_EQ(second->get_feature_count(), palm_workflow::ENROLL_FEATURE_25);

    feature_enroll stranger(palm_workflow::ENROLL_FEATURE_5);
    palm_workflow::destroy_feature_process(&stranger);
    palm_workflow::destroy_feature_process(nullptr);

    palm_workflow::destroy_feature_process(first);
    // Still held once: usable.
    second->reset();
    EXPECT_EQ(second->get_stage(), 0);
    palm_workflow::destroy_feature_process(second);

    feature_enroll* fresh = palm_workflow::create_feature_enroll(palm_workflow::ENROLL_FEATURE_5);
    EXPECT_EQ(fresh->get_feature_count(), palm_workflow::ENROLL_FEATURE_5);
    palm_workflow::destroy_feature_process(fresh);
}

}  // namespace
