// The displaced probe of the 1:N coarse pass must give exactly the distance of
// the feature matcher's reference (table) form at degree 2, with every kernel
// this processor can run, on random, structured and displaced pairs.
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/feature_match.h"
#include "match/shifted_probe.h"
#include "tests/match/match_fixture.h"

using namespace match_fixture;

namespace {

// Copies a test code word by word into the code array of a default-constructed feature. The
// feature's other fields are left as its default construction sets them.
palm_feature::single_feature probe_feature(const code& c)
{
    palm_feature::single_feature f;
    for (int w = 0; w < CODE_WORDS; ++w) f.code[w] = c[w];
    return f;
}

// A single comparison: two codes, plus a label that the assertion messages print to show which
// kind of pair failed.
struct pair_case {
    const char* shows;
    code a, b;
};

std::vector<pair_case> structured_pairs()
{
    code zero{}, ones{};
    ones.fill(0xFFFFFFFFu);
    code centre{};
    centre[16] = 1u << 15;
    std::vector<pair_case> cases{
        {"identical", random_code(1), random_code(1)},
        {"all zero against all ones", zero, ones},
        {"all zero against itself", zero, zero},
        {"single centre bit against zero", centre, zero},
        {"complement", random_code(2), {}},
    };
    // The complement case starts with an empty b. This loop then fills b with the bitwise inverse
    // of a, so every bit of the pair differs.
    for (int w = 0; w < CODE_WORDS; ++w) cases.back().b[w] = ~cases.back().a[w];
    // Every displacement of distance 1 to 3, exact copies and damaged ones.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            // Seeds come from dy and dx, so each of the 49 displacements gets its own code and its
            // own seed. For example, dy = -3 and dx = -3 gives seed 100 - 21 - 3 = 76, and the
            // seeds run from 76 to 124 with no repeats.
            const code a = random_code(100 + dy * 7 + dx);
            cases.push_back({"displaced copy", a, displaced(a, dy, dx, 0, 200 + dy * 7 + dx)});
            cases.push_back({"displaced with flips", a, displaced(a, dy, dx, 300, 400 + dy * 7 + dx)});
        }
    // The fixed seed gives the same thousand random pairs on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) {
        const code a = random_code(rng());
        // Random pairs, near pairs and sparse codes.
        code b = i % 3 == 0 ? random_code(rng()) : flipped(a, static_cast<int>(rng() % 1500), rng());
        // For every seventh pair, each word of b is ANDed with two random words. This keeps about
        // a quarter of its set bits and gives sparse codes. At i = 0 both rules apply.
        if (i % 7 == 0)
            for (auto& w : b) w &= rng() & rng();
        cases.push_back({"random", a, b});
    }
    return cases;
}

TEST(shifted_probe, equals_the_reference_matcher_with_every_kernel)
{
    // The matcher instance is cast to CPalmMatch so that match_with can pick the table kernel. If
    // the instance has another type, the test stops here.
    const auto* reference = dynamic_cast<const palm_algorithm::CPalmMatch*>(palm_algorithm::get_feature_match_inst());
    ASSERT_NE(reference, nullptr);
    const std::pair<shifted_probe::kernel, const char*> kernels[] = {
        {shifted_probe::kernel::portable, "portable"},
        {shifted_probe::kernel::popcnt, "POPCNT"},
        {shifted_probe::kernel::avx2, "AVX2"},
        {shifted_probe::kernel::avx512, "AVX-512 VPOPCNTDQ"}};
    // Kernels this processor cannot run are reported once and skipped rather than failed.
    for (const auto& [k, name] : kernels)
        if (!shifted_probe::supported(k)) std::printf("skipped: this processor has no %s\n", name);
    int compared = 0;
    for (const pair_case& c : structured_pairs()) {
        const palm_feature::single_feature a = probe_feature(c.a), b = probe_feature(c.b);
        const float expected =
            reference->match_with(palm_algorithm::match_kernel::table, a, b, palm_algorithm::i_feature_match::MATCH_ALL);
        // One probe is built per pair and reused for every kernel, so all kernels are measured
        // against the same probe.
        const shifted_probe probe(a);
        for (const auto& [k, name] : kernels) {
            if (!shifted_probe::supported(k)) continue;
            // ASSERT_EQ on floats demands results identical to the reference, with no tolerance.
            ASSERT_EQ(probe.distance_with(k, b), expected) << c.shows << " kernel " << name;
            ++compared;
        }
        // The call with no kernel argument is checked too.
        ASSERT_EQ(probe.distance(b), expected) << c.shows;
    }
    // There are 5 + 98 + 1000 = 1103 pairs, so this check fails only if no kernel ran.
    EXPECT_GT(compared, 1000);
}

TEST(shifted_probe, known_distances)
{
    code zero{}, ones{};
    ones.fill(0xFFFFFFFFu);
    code centre{};
    centre[16] = 1u << 15;
    EXPECT_EQ(shifted_probe(probe_feature(zero)).distance(probe_feature(ones)), 1.0f);
    EXPECT_EQ(shifted_probe(probe_feature(centre)).distance(probe_feature(zero)), 1.0f / 3072.0f);
    const code a = random_code(9);
    EXPECT_EQ(shifted_probe(probe_feature(a)).distance(probe_feature(displaced(a, 2, 2, 972, 10))), 0.36f);
}

}  // namespace
