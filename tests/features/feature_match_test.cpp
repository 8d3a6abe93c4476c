// Feature matcher: displaced copies, the extreme codes, symmetry, and every
// kernel the processor can run against an independent per-bit count.
#include "algorithm/feature_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/features/feature_fixtures.h"

using palm_algorithm::CPalmMatch;
using palm_algorithm::i_feature_match;
using palm_algorithm::match_kernel;
using palm_feature::single_feature;

namespace {

constexpr auto LIGHT = i_feature_match::MATCH_LIGHT;
constexpr auto HEAVY = i_feature_match::MATCH_HEAVY;
constexpr auto ALL = i_feature_match::MATCH_ALL;

// A code is 3 planes of 32 rows of 32 bits. Word 32 * plane + row holds a row, and column 0 is its
// most significant bit. Plane 1, row 16, column 16 is word 48, mask 1 << 15.
bool bit(const single_feature& f, int plane, int row, int col) {
    return (f.code[32 * plane + row] >> (31 - col)) & 1u;
}

void set_bit(single_feature& f, int plane, int row, int col, bool v) {
    const uint32_t m = 1u << (31 - col);
    f.code[32 * plane + row] = v ? (f.code[32 * plane + row] | m) : (f.code[32 * plane + row] & ~m);
}

struct shift {
    int dy, dx;
};

// The 25 displacements in the matcher's order: none, then per distance d the
// steps (+d,0) (+d,-d) (0,-d) (-d,-d) (-d,0) (-d,+d) (0,+d) (+d,+d).
std::vector<shift> displacements() {
    // Index 0 is no displacement, 1–8 are distance 1, 9–16 distance 2 and 17–24 distance 3. Index
    // 18 is (+3, -3), 20 is (-3, -3), 22 is (-3, +3) and 24 is (+3, +3), the diagonals of distance
    // 3.
    std::vector<shift> out = {{0, 0}};
    const int unit[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int d = 1; d <= 3; ++d)
        for (const auto& u : unit) out.push_back({u[0] * d, u[1] * d});
    return out;
}

// Independent count: bit (r, c) of a against bit (r + dy, c + dx) of b.
int per_bit_count(const single_feature& a, const single_feature& b, shift s) {
    int n = 0;
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) {
                const int rb = r + s.dy, cb = c + s.dx;
                // Bits whose partner would fall outside the 32 × 32 plane are skipped, so the
                // count covers only the overlap.
                if (rb < 0 || rb > 31 || cb < 0 || cb > 31) continue;
                n += bit(a, p, r, c) != bit(b, p, rb, cb);
            }
    return n;
}

// divided uses the overlap 3(32−|dy|)(32−|dx|): 2883 for a distance-1 diagonal. scaled multiplies
// by fixed reciprocals, 2523 = 3·29·29 and 2784 = 3·29·32, a different float rounding from
// dividing. Degree 1 never includes the unshifted count, and unknown degrees give 1.0.
float per_bit_distance(const single_feature& a, const single_feature& b, int degree) {
    const auto all = displacements();
    auto divided = [&](int i) {
        const int overlap = 3 * (32 - std::abs(all[i].dy)) * (32 - std::abs(all[i].dx));
        return static_cast<float>(per_bit_count(a, b, all[i])) / static_cast<float>(overlap);
    };
    auto scaled = [&](int i, float reciprocal) { return static_cast<float>(per_bit_count(a, b, all[i])) * reciprocal; };
    const float unshifted = std::min(scaled(0, 1.0f / 3072.0f), 1.0f);
    float best = 1.0f;
    if (degree == 0) {
        best = unshifted;
        for (int i : {18, 20, 22, 24}) best = std::min(best, scaled(i, 1.0f / 2523.0f));
    } else if (degree == 1) {
        for (int i = 1; i <= 16; ++i) best = std::min(best, divided(i));
        for (int i : {17, 19, 21, 23}) best = std::min(best, scaled(i, 1.0f / 2784.0f));
    } else if (degree == 2) {
        best = unshifted;
        for (int i = 1; i < 25; ++i) best = std::min(best, divided(i));
    }
    return best;
}

// Compares exact bit patterns, so a kernel that rounds differently in the last bit still fails.
uint32_t float_bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Downcasts the process-wide instance to reach the kernel queries and the bit-count table.
const CPalmMatch& matcher() { return static_cast<const CPalmMatch&>(*palm_algorithm::get_feature_match_inst()); }

TEST(FeatureMatch, InstanceIsOneObjectAndPrefersTheFastestKernel) {
    EXPECT_EQ(palm_algorithm::get_feature_match_inst(), palm_algorithm::get_feature_match_inst());
    EXPECT_NE(dynamic_cast<const CPalmMatch*>(palm_algorithm::get_feature_match_inst()), nullptr);
    EXPECT_TRUE(CPalmMatch::kernel_supported(match_kernel::table));
    EXPECT_TRUE(CPalmMatch::kernel_supported(CPalmMatch::active_kernel()));
    if (CPalmMatch::kernel_supported(match_kernel::avx512)) {
        EXPECT_EQ(CPalmMatch::active_kernel(), match_kernel::avx512);
    }
    // 0xFFFF is a valid index, so the table covers every 16-bit value.
    EXPECT_EQ(matcher().bit_count[0], 0);
    EXPECT_EQ(matcher().bit_count[0xFFFF], 16);
    EXPECT_EQ(matcher().bit_count[0x8001], 2);
}

// b is a displaced by one of the 24 displacements, random where a does not
// reach: the searches that hold that displacement find distance 0.
class ShiftedCopy : public ::testing::TestWithParam<int> {};

TEST_P(ShiftedCopy, ZeroExactlyAtTheDegreesThatSearchTheDisplacement) {
    const int index = GetParam();
    const shift s = displacements()[index];
    std::mt19937 rng(1000 + index);
    const single_feature a = feature_fixtures::random_feature(rng);
    single_feature b = feature_fixtures::random_feature(rng);
    // Only bits that a reaches are copied; the rest of b stays random. So only searches that hold
    // this displacement can find zero.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) {
                const int rb = r + s.dy, cb = c + s.dx;
                if (rb >= 0 && rb < 32 && cb >= 0 && cb < 32) set_bit(b, p, rb, cb, bit(a, p, r, c));
            }
    // Index 0 and the four distance-3 diagonals are the searches LIGHT holds. Every other index
    // belongs only to HEAVY.
    const bool in_light = index == 0 || index == 18 || index == 20 || index == 22 || index == 24;
    EXPECT_EQ(matcher().match(a, b, ALL), 0.0f);
    EXPECT_EQ(matcher().match(a, b, LIGHT) == 0.0f, in_light) << matcher().match(a, b, LIGHT);
    EXPECT_EQ(matcher().match(a, b, HEAVY) == 0.0f, !in_light) << matcher().match(a, b, HEAVY);
    EXPECT_GT(matcher().match(a, b, in_light ? HEAVY : LIGHT), 0.3f);  // random elsewhere: about one half
}

INSTANTIATE_TEST_SUITE_P(Displacements, ShiftedCopy, ::testing::Range(0, 25), [](const auto& info) {
    const shift s = displacements()[info.param];
    // Prefixes m and p stand in for the sign, since test names cannot contain '-'.
    auto name = [](int v) { return v < 0 ? "m" + std::to_string(-v) : "p" + std::to_string(v); };
    return "dy_" + name(s.dy) + "_dx_" + name(s.dx);
});

struct extreme_case {
    const char* name;
    int degree;
    float expected;
};

TEST(FeatureMatch, ExtremeCodesAndUnknownDegrees) {
    single_feature zero, ones, centre;
    for (int w = 0; w < 96; ++w) ones.code[w] = 0xFFFFFFFFu;
    // Sets plane 1, row 16, column 16: at least 13 from every edge, so the bit stays in the
    // overlap under every displacement of up to 3.
    set_bit(centre, 1, 16, 16, true);
    const extreme_case cases[] = {
        {"zero_vs_ones_light", 0, 1.0f}, {"zero_vs_ones_heavy", 1, 1.0f}, {"zero_vs_ones_all", 2, 1.0f},
        {"degree_3", 3, 1.0f},           {"degree_minus_1", -1, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matcher().match(zero, ones, static_cast<i_feature_match::Match_Degree>(c.degree)), c.expected)
            << c.name;
    // Degree 3 gives 1.0 even for two identical codes.
    EXPECT_EQ(matcher().match(zero, zero, static_cast<i_feature_match::Match_Degree>(3)), 1.0f);
    EXPECT_EQ(matcher().match(zero, zero, LIGHT), 0.0f);
    EXPECT_EQ(matcher().match(zero, zero, ALL), 0.0f);
    // The one bit is compared in every displacement; the unshifted overlap is
    // the largest, so it gives the minimum.
    EXPECT_EQ(float_bits(matcher().match(centre, zero, ALL)), float_bits(1.0f / 3072.0f));
    EXPECT_EQ(float_bits(matcher().match(centre, zero, LIGHT)), float_bits(1.0f / 3072.0f));
    // HEAVY never compares unshifted. Its largest overlap is a distance-1 step along an axis,
    // 3·31·32 = 2976, which gives the smallest distance, 1/2976.
    EXPECT_EQ(float_bits(matcher().match(centre, zero, HEAVY)), float_bits(1.0f / 2976.0f));
}

TEST(FeatureMatch, IdenticalRandomCodesAreZeroAtLightAndAllButNotHeavy) {
    std::mt19937 rng(3);
    const single_feature a = feature_fixtures::random_feature(rng);
    EXPECT_EQ(matcher().match(a, a, LIGHT), 0.0f);
    EXPECT_EQ(matcher().match(a, a, ALL), 0.0f);
    // HEAVY leaves out the unshifted comparison, so a random code against itself stays about half
    // apart.
    EXPECT_GT(matcher().match(a, a, HEAVY), 0.3f);
}

// Random pairs, pairs that differ in a few bits and codes with long runs, so
// that both small and large counts are exercised.
std::vector<std::pair<single_feature, single_feature>> probe_pairs(int count) {
    // A fixed seed makes failures report the same pair index each run.
    std::mt19937 rng(20240601);
    std::vector<std::pair<single_feature, single_feature>> pairs;
    for (int i = 0; i < count; ++i) {
        single_feature a = feature_fixtures::random_feature(rng);
        single_feature b = feature_fixtures::random_feature(rng);
        switch (i % 4) {
        case 1:  // b close to a
            // b starts as a and gets a few bits toggled.
            b = a;
            for (int k = 0; k < static_cast<int>(rng() % 200); ++k) b.code[rng() % 96] ^= 1u << (rng() % 32);
            break;
        case 2:  // sparse codes
            for (int w = 0; w < 96; ++w) {
                // Each kept bit survives two random masks, so about one in eight bits stays set.
                a.code[w] &= static_cast<uint32_t>(rng()) & static_cast<uint32_t>(rng());
                b.code[w] &= static_cast<uint32_t>(rng()) & static_cast<uint32_t>(rng());
            }
            break;
        case 3:  // dense rows against a row-shifted copy
            for (int w = 0; w < 96; ++w) a.code[w] |= static_cast<uint32_t>(rng());
            // Word w of b comes from word w + 1 of a, wrapping at 95, shifted right by 0 to 2
            // bits.
            for (int w = 0; w < 96; ++w) b.code[w] = a.code[(w + 1) % 96] >> (rng() % 3);
            break;
        default: break;
        }
        pairs.emplace_back(std::move(a), std::move(b));
    }
    return pairs;
}

TEST(FeatureMatch, AgreesWithAPerBitLoopAndIsSymmetric) {
    const auto pairs = probe_pairs(1000);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [a, b] = pairs[i];
        for (int degree = 0; degree <= 2; ++degree) {
            const auto d = static_cast<i_feature_match::Match_Degree>(degree);
            const float got = matcher().match(a, b, d);
            // Checks every pair at degrees 0 to 2 against the independent count, then with a and b
            // swapped, bit for bit.
            ASSERT_EQ(float_bits(got), float_bits(per_bit_distance(a, b, degree))) << "pair " << i << " degree " << degree;
            ASSERT_EQ(float_bits(got), float_bits(matcher().match(b, a, d))) << "pair " << i << " degree " << degree;
        }
    }
}

class KernelAgreement : public ::testing::TestWithParam<match_kernel> {};

TEST_P(KernelAgreement, GivesTheTableFormsDistanceBitForBit) {
    // Kernels the processor cannot run are skipped, not failed.
    if (!CPalmMatch::kernel_supported(GetParam())) GTEST_SKIP() << "processor lacks this kernel";
    const auto pairs = probe_pairs(4000);
    single_feature zero, ones;
    for (int w = 0; w < 96; ++w) ones.code[w] = 0xFFFFFFFFu;
    auto check = [&](const single_feature& a, const single_feature& b, size_t i) {
        for (int degree = 0; degree <= 2; ++degree) {
            const auto d = static_cast<i_feature_match::Match_Degree>(degree);
            ASSERT_EQ(float_bits(matcher().match_with(GetParam(), a, b, d)),
                      float_bits(matcher().match_with(match_kernel::table, a, b, d)))
                << "pair " << i << " degree " << degree;
        }
    };
    for (size_t i = 0; i < pairs.size(); ++i) check(pairs[i].first, pairs[i].second, i);
    // The extreme codes are checked after the random pairs; 9999 only labels them in failure
    // messages.
    check(zero, ones, 9999);
    check(ones, ones, 9999);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelAgreement,
                         ::testing::Values(match_kernel::scalar, match_kernel::avx2, match_kernel::avx512),
                         [](const auto& info) {
                             switch (info.param) {
                             case match_kernel::scalar: return std::string("scalar");
                             case match_kernel::avx2: return std::string("avx2");
                             case match_kernel::avx512: return std::string("avx512");
                             default: return std::string("table");
                             }
                         });

}  // namespace
