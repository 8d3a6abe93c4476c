// Tests of the partitions of the matching library: the acceptance rule, the
// slices of a parallel coarse pass, 1:1 verification and the three-pass 1:N
// search, sequential and parallel, on galleries whose distances the test places
// exactly (see match_fixture.h).
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "algorithm/palm_feature_manager.h"
#include "match/func.h"
#include "match/rcg_partition_def.h"
#include "tests/match/match_fixture.h"

using namespace match_fixture;

namespace {

// A quiet NaN fed in as a distance or as a limit makes every ordered comparison involving it
// false. Each NaN row below expects the pair to be refused, whichever of the five values carries
// it.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- acceptance rule -----------------------------------------------------

struct decision_case {
    // Label streamed into the failure message, so a failing row names itself.
    const char* shows;
    // The two distances and the three limits, passed to decision in this order as {d1, d2}, t1,
    // t2, tsum.
    float d1, d2, t1, t2, tsum;
    bool accepted;
};

// The rows probe the edges. d1 at t1 and d2 at t2 are admitted, while one float step above, made
// with std::nextafter, is refused. A sum exactly at tsum is refused, so the single limits are
// inclusive and the sum limit is strict. With t1 and t2 at 1.0, only the sum test can decide; for
// example, 0.30 + 0.30 against tsum 0.60 is refused.
const decision_case decision_cases[] = {
    {"well inside policy 1", 0.20f, 0.20f, 0.36f, 0.35f, 0.592f, true},
    {"d1 equal to t1 is admitted", 0.36f, 0.20f, 0.36f, 0.35f, 0.592f, true},
    {"d1 one step above t1", std::nextafter(0.36f, 1.0f), 0.20f, 0.36f, 0.35f, 0.592f, false},
    {"d2 equal to t2 is admitted", 0.20f, 0.35f, 0.36f, 0.35f, 0.592f, true},
    {"d2 one step above t2", 0.20f, std::nextafter(0.35f, 1.0f), 0.36f, 0.35f, 0.592f, false},
    {"sum over tsum", 0.30f, 0.30f, 0.36f, 0.35f, 0.592f, false},
    {"sum exactly tsum rejects", 0.30f, 0.30f, 1.0f, 1.0f, 0.60f, false},
    // (-0.2 - 0.42) + 0.62 is 0 in single precision, while the login
    // processor's (0.62 - 0.42) - 0.2 is about 1.5e-8.
    {"sum order differs from the login rule", 0.20f, 0.42f, 1.0f, 1.0f, 0.62f, false},
    {"NaN d1", NaN, 0.1f, 0.36f, 0.35f, 0.592f, false},
    {"NaN d2", 0.1f, NaN, 0.36f, 0.35f, 0.592f, false},
    {"NaN tsum", 0.1f, 0.1f, 0.36f, 0.35f, NaN, false},
    {"NaN t1", 0.1f, 0.1f, NaN, 0.35f, 0.592f, false},
};

// Runs every row through decision and reports a mismatch under that row's label.
TEST(acceptance_rule, table_of_cases)
{
    for (const decision_case& c : decision_cases)
        EXPECT_EQ(decision({c.d1, c.d2}, c.t1, c.t2, c.tsum), c.accepted) << c.shows;
}

TEST(acceptance_rule, policy_table_rows)
{
    // One row per policy 0 to 4, with columns t1, t2, tsum. EXPECT_EQ on floats means each entry
    // must be the very same float, not merely close.
    const float expected[5][3] = {
        {0.35f, 0.34f, 0.622f}, {0.36f, 0.35f, 0.592f}, {0.342f, 0.324f, 0.562f},
        {0.352f, 0.346f, 0.644f}, {0.36f, 0.35f, 0.65f}};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(MATCH_DISTANCE_LOGIN[p].t1, expected[p][0]) << p;
        EXPECT_EQ(MATCH_DISTANCE_LOGIN[p].t2, expected[p][1]) << p;
        EXPECT_EQ(MATCH_DISTANCE_LOGIN[p].tsum, expected[p][2]) << p;
    }
}

// glm_decision takes only d1, d2 and tsum. Here it is compared with decision with t1 and t2 set to
// 1.0, so only the sum part of decision is in play.
TEST(acceptance_rule, differs_from_the_login_processor_s_order)
{
    // The login processor's rule computes ((tsum - d2) - d1) > 0: on this pair
    // the two orders round differently and disagree.
    EXPECT_TRUE(palm_workflow::glm_decision(0.20f, 0.42f, 0.62f));
    EXPECT_FALSE(decision({0.20f, 0.42f}, 1.0f, 1.0f, 0.62f));
    // Both agree where the sum is clearly under or over the limit.
    EXPECT_EQ(palm_workflow::glm_decision(0.20f, 0.30f, 0.592f), decision({0.20f, 0.30f}, 1.0f, 1.0f, 0.592f));
    // 0.30 + 0.30 = 0.60 is over 0.592 and both rules refuse; on the line before, 0.20 + 0.30 =
    // 0.50 is under it and both accept.
    EXPECT_EQ(palm_workflow::glm_decision(0.30f, 0.30f, 0.592f), decision({0.30f, 0.30f}, 1.0f, 1.0f, 0.592f));
}

// ---- slices --------------------------------------------------------------

struct slice_case {
    const char* shows;
    unsigned members, threads;
    // Expected slices as (first_user, user_count) pairs, in the order match_slices returns them.
    std::vector<std::pair<unsigned, unsigned>> slices;
};

// Worked case: 25 members give at most (25 + 9) / 10 = 3 slices, fewer than the 4 threads. 25 / 3
// = 8 per slice, and the last slice takes the 1 left over, giving 9. For 83 members the ceiling is
// 9, so the 8 threads limit it to 8 slices of 10, and the last takes 10 + 3 = 13.
TEST(parallel_slices, table_of_cases)
{
    const slice_case cases[] = {
        {"25 members on 4 threads use 3 workers", 25, 4, {{0, 8}, {8, 8}, {16, 9}}},
        {"no members, no worker", 0, 4, {}},
        {"no threads, no worker", 100, 0, {}},
        {"ten members, one worker", 10, 8, {{0, 10}}},
        {"eleven members, two workers", 11, 8, {{0, 5}, {5, 6}}},
        {"more tens than threads: last slice takes the remainder", 83, 8,
         {{0, 10}, {10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}, {60, 10}, {70, 13}}},
        {"one thread takes everything", 57, 1, {{0, 57}}},
    };
    for (const slice_case& c : cases) {
        std::vector<std::pair<unsigned, unsigned>> got;
        // Flattens each slice into a pair so the whole list compares with one EXPECT_EQ.
        for (const match_slice& s : match_slices(c.members, c.threads)) got.emplace_back(s.first_user, s.user_count);
        EXPECT_EQ(got, c.slices) << c.shows;
    }
}

// A property check over many sizes, n = 0, 7, …, 294, against several thread counts.
TEST(parallel_slices, cover_every_member_once)
{
    for (unsigned n = 0; n <= 300; n += 7)
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            const std::vector<match_slice> slices = match_slices(n, threads);
            // (n + 9) / 10 is n / 10 rounded up; for example, n = 21 gives 3, and with 2 threads
            // the count is capped at 2.
            EXPECT_EQ(slices.size(), std::min((n + 9) / 10, threads)) << n << " " << threads;
            unsigned next = 0;
            for (const match_slice& s : slices) {
                EXPECT_EQ(s.first_user, next);
                // No slice is smaller than the first, since any remainder only ever enlarges later
                // slices.
                EXPECT_GE(s.user_count, slices[0].user_count);
                next += s.user_count;
            }
            // Zero threads yield no slice, so nothing is covered; otherwise the contiguous slices
            // end exactly at n.
            EXPECT_EQ(next, threads == 0 ? 0u : n);
        }
}

// ---- 1:N on placed galleries ---------------------------------------------

struct member {
    std::string name;
    // A member with empty cells is assigned to the partition but never gets a template pushed.
    cells template_cells;  // empty: assigned without a template
};

// An environment with partition 1 holding `members` in order.
class gallery {
public:
    // Members are assigned in vector order. The tie and ranking tests rely on this order being the
    // partition's member order.
    gallery(bool parallel, const std::vector<member>& members)
    {
        EXPECT_TRUE(env.create_partition(1, parallel));
        for (const member& m : members) {
            if (!m.template_cells.empty()) {
                EXPECT_TRUE(env.push_template(m.name.c_str(), template_text(m.template_cells).c_str()));
            }
            EXPECT_TRUE(env.assign_user_to_partition(1, m.name.c_str()));
        }
    }
    // The name identified for `probe`, "" for nobody.
    std::string identify(const cells& probe)
    {
        // An empty digest string is passed; the digest test shows that nullptr in that place is
        // refused by match_1v1.
        const bool found = env.match_1vN(1, template_text(probe).c_str(), "");
        const std::string name = env.get_identify_user_name(1);
        // A successful search and a non-empty name must go together, for hits and misses alike.
        EXPECT_EQ(found, !name.empty());
        return name;
    }
    // Public so tests can call the environment directly, for example with bad input or from
    // several threads.
    rcg_environment env;
};

// A 25-cell template of random cells with `placed` put at the given indexes.
cells template_with(int count, std::uint32_t seed, const std::map<int, cell>& placed)
{
    // Random filler first; the placed cells then overwrite chosen indexes, which must lie below
    // count.
    cells cs = random_cells(count, seed);
    for (const auto& [index, c] : placed) cs[index] = c;
    return cs;
}

// Each decoy gets 25 random cells from seed + i, so no two decoys share a template.
std::vector<member> decoys(int count, std::uint32_t seed)
{
    std::vector<member> out;
    for (int i = 0; i < count; ++i)
        out.push_back({"decoy" + std::to_string(i), random_cells(25, seed + i)});
    return out;
}

// The parameter is the parallel flag given to create_partition, so every search test runs once
// sequentially and once in parallel.
class search : public ::testing::TestWithParam<bool> {};

TEST_P(search, a_25_cell_member_is_found_only_through_the_fine_pass)
{
    const cell probe = random_cell(1);
    // Inserting at position 17 puts the target among the decoys rather than at either end of the
    // member order.
    std::vector<member> members = decoys(30, 100);
    // Cell 7 is skipped by the coarse pass; every coarse cell is far.
    members.insert(members.begin() + 17,
                   {"fine", template_with(25, 7, {{7, near_cell(probe, flips_for(0.10), flips_for(0.10), 1)}})});
    gallery g(GetParam(), members);
    EXPECT_EQ(g.identify({probe}), "fine");
}

TEST_P(search, a_5_cell_member_is_found_in_the_coarse_pass)
{
    const cell probe = random_cell(2);
    std::vector<member> members = decoys(12, 200);
    // Five cells, with the probe's near copy at index 3, appended after twelve 25-cell decoys.
    members.push_back({"five", template_with(5, 8, {{3, near_cell(probe, flips_for(0.15), flips_for(0.15), 2)}})});
    gallery g(GetParam(), members);
    EXPECT_EQ(g.identify({probe}), "five");
}

// The target's coarse cells are at 0.40, and each rival has one coarse cell at 0.30. With 49
// rivals the target ranks 50th and survives the cut; with 50 it ranks 51st and is dropped,
// although its cell 12 is the nearest of all.
TEST_P(search, only_the_50_best_coarse_entries_go_on)
{
    const cell probe = random_cell(3);
    // The target's coarse cells lie at 0.40 from the probe, cell 12 at 0.05.
    std::map<int, cell> placed;
    // Indexes 0, 5, 10, 15 and 20 are treated here as the coarse cells, each built from a
    // different seed, 10 + i.
    for (int i = 0; i < 25; i += 5) placed[i] = near_cell(probe, flips_for(0.40), 1500, 10 + i);
    placed[12] = near_cell(probe, flips_for(0.05), flips_for(0.05), 3);
    const member target{"target", template_with(25, 9, placed)};
    // Each rival is nearer in the coarse pass (0.30) but its vein is far.
    auto rivals = [&](int count) {
        // The target is placed first in member order, ahead of every rival.
        std::vector<member> out{target};
        for (int i = 0; i < count; ++i)
            out.push_back({"rival" + std::to_string(i),
                           template_with(25, 300 + i, {{0, near_cell(probe, flips_for(0.30), 1536, 40 + i)}})});
        return out;
    };
    struct row {
        const char* shows;
        int rival_count;
        const char* expected;
    };
    for (const row& r : {row{"target ranked 50th is identified", 49, "target"},
                         row{"target ranked 51st is never identified", 50, ""}}) {
        // A fresh environment for each row, so the two rival counts do not share state.
        gallery g(GetParam(), rivals(r.rival_count));
        EXPECT_EQ(g.identify({probe}), r.expected) << r.shows;
    }
}

// by_third is placed much nearer to probe cell 2 than by_second is to probe cell 1. Because the
// probe's cells are tried in order, cell 1 identifies by_second before cell 2 is ever searched.
TEST_P(search, a_probe_is_searched_cell_by_cell_until_one_identifies)
{
    const cells probe = random_cells(3, 4);
    gallery g(GetParam(),
              {{"by_third", template_with(5, 11, {{0, near_cell(probe[2], 10, 10, 4)}})},
               {"by_second", template_with(25, 12, {{10, near_cell(probe[1], flips_for(0.2), flips_for(0.2), 5)}})}});
    EXPECT_EQ(g.identify(probe), "by_second");
}

TEST_P(search, equal_candidates_go_to_the_earlier_member)
{
    const cell probe = random_cell(5);
    const cells same = template_with(25, 13, {{5, near_cell(probe, 300, 300, 6)}});
    // Both orders are tried, so the winner follows position in the partition and not the name.
    for (const auto& [first, second] : {std::pair{"ann", "bob"}, std::pair{"bob", "ann"}}) {
        std::vector<member> members = decoys(15, 400);
        members.push_back({first, same});
        members.push_back({second, same});
        gallery g(GetParam(), members);
        EXPECT_EQ(g.identify({probe}), first);
    }
}

// Members without a template sit at the front and the back of the order; the search must skip them
// and still find near.
TEST_P(search, members_without_a_template_take_no_part)
{
    const cell probe = random_cell(6);
    std::vector<member> members{{"nobody", {}}, {"far", random_cells(25, 14)}};
    for (member& d : decoys(20, 500)) members.push_back(d);
    members.push_back({"near", template_with(1, 15, {{0, near_cell(probe, 200, 200, 7)}})});
    members.push_back({"nobody_either", {}});
    gallery g(GetParam(), members);
    EXPECT_EQ(g.identify({probe}), "near");

    // A partition whose only members lack templates identifies nobody.
    gallery only_unfilled(GetParam(), {{"a", {}}, {"b", {}}});
    EXPECT_EQ(only_unfilled.identify({probe}), "");
}

// Ranking by d1 alone would pick smaller_d1. Ranking by d1*d1 + d2*d2 picks squares, whose
// slightly larger d1 is outweighed by a much nearer second distance.
TEST_P(search, candidates_are_ranked_by_the_sum_of_squares)
{
    const cell probe = random_cell(7);
    // d1 order and d1*d1 + d2*d2 order disagree: "squares" has the larger d1.
    gallery g(GetParam(), {{"smaller_d1", template_with(5, 16, {{1, near_cell(probe, 400, 1000, 8)}})},
                           {"squares", template_with(5, 17, {{2, near_cell(probe, 500, 600, 9)}})}});
    EXPECT_EQ(g.identify({probe}), "squares");
}

TEST_P(search, empty_partition_and_bad_text_answer_false_and_reset)
{
    const cell probe = random_cell(8);
    gallery g(GetParam(), {{"near", {near_cell(probe, 100, 100, 10)}}});
    EXPECT_EQ(g.identify({probe}), "near");
    // A failed search after a successful one also clears the name that search left.
    EXPECT_FALSE(g.env.match_1vN(1, "not a template", ""));
    EXPECT_STREQ(g.env.get_identify_user_name(1), "");
    // Null text and a null digest are refused rather than dereferenced.
    EXPECT_FALSE(g.env.match_1vN(1, nullptr, nullptr));

    gallery empty(GetParam(), {});
    EXPECT_EQ(empty.identify({probe}), "");
}

// Thread a identifies first, then waits until thread b has identified second, and only then reads
// its own result. It must still see first, so each result belongs to the thread that made it.
TEST_P(search, results_are_kept_per_thread)
{
    const cells probes = random_cells(2, 9);
    gallery g(GetParam(), {{"first", {near_cell(probes[0], 100, 100, 11)}},
                           {"second", {near_cell(probes[1], 100, 100, 12)}}});
    const std::string text0 = template_text({probes[0]});
    const std::string text1 = template_text({probes[1]});

    // The two promises fix the order: b matches only after a has matched, and a reads only after b
    // has matched and read.
    std::promise<void> first_done, second_done;
    std::shared_future<void> second_ready = second_done.get_future().share();
    std::string seen_by_first, seen_by_second;
    std::thread a([&] {
        EXPECT_TRUE(g.env.match_1vN(1, text0.c_str(), ""));
        first_done.set_value();
        second_ready.wait();  // the other thread has identified its user since
        seen_by_first = g.env.get_identify_user_name(1);
    });
    std::thread b([&] {
        first_done.get_future().wait();
        EXPECT_TRUE(g.env.match_1vN(1, text1.c_str(), ""));
        seen_by_second = g.env.get_identify_user_name(1);
        second_done.set_value();
    });
    a.join();
    b.join();
    EXPECT_EQ(seen_by_first, "first");
    EXPECT_EQ(seen_by_second, "second");
    // The main thread never searched, so its own result is empty.
    EXPECT_STREQ(g.env.get_identify_user_name(1), "");

    EXPECT_TRUE(g.env.match_1vN(1, text0.c_str(), ""));
    // reset_identify_process clears the calling thread's result after a successful match.
    g.env.reset_identify_process(1);
    EXPECT_STREQ(g.env.get_identify_user_name(1), "");
}

INSTANTIATE_TEST_SUITE_P(sequential_and_parallel, search, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "parallel" : "sequential"; });

// ---- parallel equals sequential ------------------------------------------

TEST(parallel_search, gives_the_names_of_the_sequential_search)
{
    // Fixed seed, so the placing of probe copies and their distances is the same on every run.
    std::mt19937 rng(2024);
    const int member_count = 300;
    // Probes 0 to 39 are planted in the gallery, 40 to 59 are not.
    const cells probes = random_cells(60, 77);
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.create_partition(2, true));
    for (int u = 0; u < member_count; ++u) {
        const std::string name = "user" + std::to_string(u);
        // Template sizes cycle over 25, 5 and 1 cells as u runs on.
        const int kind = u % 3;
        cells cs = random_cells(kind == 0 ? 25 : kind == 1 ? 5 : 1, 1000 + u);
        // Plant probe cells at random places and distances, several per probe.
        const cell& p = probes[rng() % 40];
        // Overwrites one random cell with a near copy of a probe; each distance argument is 200 to
        // 1199, from rng() % 1000 plus 200.
        cs[rng() % cs.size()] = near_cell(p, 200 + rng() % 1000, 200 + rng() % 1000, u);
        // Every tenth member, where u % 10 == 9, gets no template but is still assigned to both
        // partitions.
        if (u % 10 != 9) {
            ASSERT_TRUE(env.push_template(name.c_str(), template_text(cs).c_str()));
        }
        ASSERT_TRUE(env.assign_user_to_partition(1, name.c_str()));
        // Both partitions get the same members in the same order; partition 1 is sequential and
        // partition 2 parallel.
        ASSERT_TRUE(env.assign_user_to_partition(2, name.c_str()));
    }
    int identified = 0;
    for (const cell& p : probes) {
        const std::string text = template_text({p});
        const bool a = env.match_1vN(1, text.c_str(), "");
        const std::string sequential = env.get_identify_user_name(1);
        const bool b = env.match_1vN(2, text.c_str(), "");
        EXPECT_EQ(a, b);
        // The parallel search must agree with the sequential one on both the outcome and the name.
        EXPECT_EQ(env.get_identify_user_name(2), sequential);
        identified += a;
    }
    // The bounds check that the search finds more than a handful, but no more hits than the 40
    // probes that were planted.
    EXPECT_GT(identified, 10);
    EXPECT_LE(identified, 40);
}

// Ties at the cut after the coarse pass go by member order, also when the
// pass is shared: 30 members at 0.26 and 400 tied at 0.28 from slot 1000 on,
// spread over several chunks of every thread, so only the 20 first of the tie
// go on to the fine pass. The 20th has a match in a fine cell, the 21st a
// better one; every other near member has a far vein.
TEST(parallel_search, ties_at_the_cut_go_by_member_order_across_threads)
{
    // Slots with u % 100 == 51 (51, 151, …, 2951) give 30 members at 0.26. Slots from 1000 on with
    // u % 5 == 0 give 400 members at 0.28, and the 50-entry cut keeps the first 20 of them. The
    // 20th is 1000 + 19 × 5 = 1095 and the 21st is 1100, so user1100's better match is cut and
    // user1095 wins.
    const cell probe = random_cell(40);
    const cell near_a = near_cell(probe, flips_for(0.26), flips_for(0.45), 41);
    const cell near_b = near_cell(probe, flips_for(0.28), flips_for(0.45), 42);
    const cell last_in = near_cell(probe, flips_for(0.12), flips_for(0.12), 43);
    const cell first_out = near_cell(probe, flips_for(0.05), flips_for(0.05), 44);
    constexpr int member_count = 3000;
    simple_feature_lib lib;
    std::vector<const std::string*> names;
    for (int u = 0; u < member_count; ++u) {
        const bool in_a = u % 100 == 51;
        const bool in_b = u >= 1000 && u % 5 == 0;
        cells cs = random_cells(in_a || in_b ? 25 : 1, 5000 + u);
        if (in_a) cs[0] = near_a;
        if (in_b) cs[0] = near_b;
        if (u == 1095) cs[7] = last_in;
        if (u == 1100) cs[7] = first_out;
        palm_feature::user_palm_feature t;
        ASSERT_TRUE(decode_template_string(template_text(cs).c_str(), t));
        names.push_back(lib.intern("user" + std::to_string(u)));
        lib.store(names.back(), t);
    }
    const std::string text = template_text({probe});
    // 0 workers builds a sequential partition; 2, 4 and 7 share the coarse pass in different ways
    // across threads.
    for (unsigned workers : {0u, 2u, 4u, 7u}) {
        rcg_partition_def partition(lib, workers > 0, workers);
        for (const std::string* name : names) ASSERT_TRUE(partition.add_user(name));
        EXPECT_TRUE(partition.match_1vN(text.c_str(), nullptr)) << workers << " workers";
        EXPECT_STREQ(partition.get_identify_user_name(), "user1095") << workers << " workers";
    }
}

// Parallel is asked for, but with 0 workers; the search must still run and find the only member.
TEST(parallel_search, without_processors_searches_on_the_calling_thread)
{
    const cell probe = random_cell(10);
    simple_feature_lib lib;
    palm_feature::user_palm_feature t;
    ASSERT_TRUE(decode_template_string(template_text({near_cell(probe, 100, 100, 13)}).c_str(), t));
    const std::string* name = lib.intern("only");
    lib.store(name, std::move(t));
    rcg_partition_def partition(lib, true, 0);
    EXPECT_EQ(partition.worker_count(), 0u);
    ASSERT_TRUE(partition.add_user(name));
    EXPECT_TRUE(partition.match_1vN(template_text({probe}).c_str(), nullptr));
    EXPECT_STREQ(partition.get_identify_user_name(), "only");
}

#if defined(__linux__)
// The workers follow the processors this process may run on, not the
// machine's count: a server pinned to two of eight cores must not start eight.
TEST(parallel_search, starts_one_worker_per_allowed_processor)
{
    // The set of processors this process may run on; it is restored after each pinning.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    ASSERT_FALSE(cpus.empty());
    simple_feature_lib lib;
    for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        // Counts larger than the processors available are skipped, so one-CPU machines test only
        // count 1.
        if (count > cpus.size()) break;
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &pinned);
        ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
        const unsigned workers = rcg_partition_def(lib, true).worker_count();
        // The full set is restored before the check, so later steps and tests run unpinned even
        // when this expectation fails.
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        EXPECT_EQ(workers, count);
    }
    // With affinity restored, the default worker count equals the number of processors allowed.
    EXPECT_EQ(rcg_partition_def(lib, true).worker_count(), cpus.size());
}
#endif

// ---- 1:1 -----------------------------------------------------------------

// A probe cell and a stored cell at exactly the given displaced distances:
// 972 / 2700 and 1008 / 2880 are 0.36f and 0.35f, policy 1's t1 and t2.
struct edge_case {
    const char* shows;
    int print_dy, print_dx, print_flips;
    int vein_dy, vein_dx, vein_flips;
    bool one_to_one, one_to_n;
};

// With the limit reached exactly, 1:1 verification accepts, because its limits are inclusive, but
// the 1:N search refuses. One count over t2 is refused by both.
TEST(limits, d1_or_d2_equal_to_the_limit_pass_1v1_but_not_1vN)
{
    const edge_case cases[] = {
        {"d1 = t1", 2, 2, 972, 0, 0, flips_for(0.2), true, false},
        {"d2 = t2", 0, 0, flips_for(0.2), 2, 0, 1008, true, false},
        {"d1 one count under t1", 2, 2, 971, 0, 0, flips_for(0.2), true, true},
        {"d2 one count over t2", 0, 0, flips_for(0.2), 2, 0, 1009, false, false},
    };
    // Each case uses its own seed, so probe and noise cells differ from case to case.
    int seed = 0;
    for (const edge_case& c : cases) {
        const cell probe = random_cell(20 + seed);
        const cell stored{displaced(probe.print, c.print_dy, c.print_dx, c.print_flips, 60 + seed),
                          displaced(probe.vein, c.vein_dy, c.vein_dx, c.vein_flips, 80 + seed)};
        ++seed;
        rcg_environment env;
        ASSERT_TRUE(env.create_partition(1, false));
        ASSERT_TRUE(env.push_template("u", template_text({stored}).c_str()));
        ASSERT_TRUE(env.assign_user_to_partition(1, "u"));
        const std::string probe_text = template_text({probe});
        // Three routes are tried: 1:1 against stored text, 1:1 against the library entry by name,
        // and 1:N over the partition.
        EXPECT_EQ(env.match_1v1(1, probe_text.c_str(), "", template_text({stored}).c_str()), c.one_to_one)
            << c.shows;
        EXPECT_EQ(env.match_1v1_in_lib(1, probe_text.c_str(), nullptr, "u"), c.one_to_one) << c.shows;
        EXPECT_EQ(env.match_1vN(1, probe_text.c_str(), nullptr), c.one_to_n) << c.shows;
    }
}

TEST(one_to_one, keeps_the_pair_with_the_smallest_first_distance)
{
    const cells probe = random_cells(2, 30);
    // Probe cell 1 meets stored cell 2 with the smallest d1, but a vein too far;
    // a pair with a larger d1 and a near vein does not rescue it.
    const cells stored{random_cell(31), near_cell(probe[0], 700, 100, 14), near_cell(probe[1], 300, 1500, 15)};
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    const std::string text = template_text(probe);
    EXPECT_FALSE(env.match_1v1(1, text.c_str(), "", template_text(stored).c_str()));
    // Without that pair the other one is accepted.
    EXPECT_TRUE(env.match_1v1(1, text.c_str(), "", template_text({stored[0], stored[1]}).c_str()));
}

// Another holder creating and destroying a login processor, and partitions being deleted and
// cleared, must not take away the processor that the remaining or new partitions use.
TEST(one_to_one, the_login_processor_outlives_other_holders)
{
    const cell probe = random_cell(45);
    const std::string a = template_text({probe}), b = template_text({near_cell(probe, 100, 100, 18)});
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.create_partition(2, true));
    // Another holder in the process (a collection run, say) comes and goes.
    palm_workflow::destroy_feature_process(palm_workflow::create_feature_login());
    ASSERT_TRUE(env.delete_partition(1));
    EXPECT_TRUE(env.match_1v1(2, a.c_str(), "", b.c_str()));
    ASSERT_TRUE(env.create_partition(1, false));
    // After clear_partitions, a newly created partition must still verify.
    env.clear_partitions();
    ASSERT_TRUE(env.create_partition(3, false));
    EXPECT_TRUE(env.match_1v1(3, a.c_str(), "", b.c_str()));
}

TEST(one_to_one, policy_is_the_partition_s)
{
    const cell probe = random_cell(40);
    // d1 + d2 = 0.62: over tsum of policy 1 (0.592), under that of policy 3 (0.644).
    const cell stored = near_cell(probe, flips_for(0.31), flips_for(0.31), 16);
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    const std::string a = template_text({probe}), b = template_text({stored});
    EXPECT_FALSE(env.match_1v1(1, a.c_str(), "", b.c_str()));
    EXPECT_TRUE(env.set_match_policy(1, 3));
    EXPECT_TRUE(env.match_1v1(1, a.c_str(), "", b.c_str()));
    // Policies outside 0 to 4 are refused and leave the partition's policy at 3.
    EXPECT_FALSE(env.set_match_policy(1, 5));
    EXPECT_FALSE(env.set_match_policy(1, -1));
    EXPECT_EQ(env.partition_policy(1), 3);
    EXPECT_TRUE(env.set_match_policy(1, 4));
    // Setting a policy on a partition that does not exist fails.
    EXPECT_FALSE(env.set_match_policy(2, 1));
}

TEST(one_to_one, digest_and_bad_input)
{
    const cell probe = random_cell(50);
    const std::string a = template_text({probe});
    const std::string b = template_text({near_cell(probe, 100, 100, 17)});
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.push_template("u", b.c_str()));
    EXPECT_TRUE(env.match_1v1(1, a.c_str(), "", b.c_str()));
    // match_1v1 needs the digest pointer, although an empty string passes; match_1v1_in_lib below
    // accepts nullptr there.
    EXPECT_FALSE(env.match_1v1(1, a.c_str(), nullptr, b.c_str()));  // the digest must be there
    EXPECT_FALSE(env.match_1v1(1, nullptr, "", b.c_str()));
    EXPECT_FALSE(env.match_1v1(1, a.c_str(), "", nullptr));
    // Text that is not a template is refused.
    EXPECT_FALSE(env.match_1v1(1, a.c_str(), "", "AAAA"));
    EXPECT_FALSE(env.match_1v1(2, a.c_str(), "", b.c_str()));  // no such partition
    EXPECT_TRUE(env.match_1v1_in_lib(1, a.c_str(), nullptr, "u"));  // not a member: fine
    EXPECT_FALSE(env.match_1v1_in_lib(1, a.c_str(), nullptr, "v"));
    EXPECT_FALSE(env.match_1v1_in_lib(1, a.c_str(), nullptr, nullptr));
    ASSERT_TRUE(env.assign_user_to_partition(1, "assigned_only"));
    // A name assigned without a pushed template has no library entry, so the check by name fails.
    EXPECT_FALSE(env.match_1v1_in_lib(1, a.c_str(), nullptr, "assigned_only"));
}

}  // namespace
