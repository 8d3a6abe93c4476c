// Feature extractor: size rejection, constant and line images, the test
// variant's response list, per-thread planes, and regression digests.
#include "algorithm/feature_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "modules/common/md5.h"
#include "tests/features/feature_fixtures.h"

using palm_algorithm::CPalmExtract;
using palm_feature::single_feature;
using palm_share::palm_image;

namespace {

// Each call dereferences the pointer from get_extractor_inst, so every test below, including the
// threaded one, works on the same instance.
palm_algorithm::i_feature_extractor& extractor() { return *palm_algorithm::get_extractor_inst(); }

palm_image constant_image(int w, int h, unsigned char v) {
    // The memset covers w * h bytes, so this relies on the buffer being packed row after row with
    // no row padding.
    palm_image image(w, h, nullptr);
    std::memset(image.GetBuffer(), v, static_cast<size_t>(w) * h);
    return image;
}

// A dark straight line through the centre at `degrees` counter-clockwise from
// the x axis as seen with rows going down (y up on screen), Gaussian profile.
palm_image line_image(double degrees) {
    // The background is 180 and the line's centre dips to 80; the pixel centre is 54.5, midway
    // between 0 and 109.
    palm_image image = constant_image(110, 110, 180);
    const double a = degrees * 3.14159265359 / 180.0;
    const double dx = std::cos(a), dy = -std::sin(a);  // rows go down
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x) {
            const double px = x - 54.5, py = y - 54.5;
            // This is the perpendicular distance from the line through the centre: the cross
            // product of the offset with the unit direction (dx, dy).
            const double distance = std::fabs(px * dy - py * dx);
            // The divisor 2 * 2 * 2 is 2σ² with σ = 2 pixels; at distance 2 the value is 180 - 100
            // * e^-0.5 ≈ 119.35, which stores as 119.
            const double v = 180.0 - 100.0 * std::exp(-distance * distance / (2.0 * 2.0 * 2.0));
            image[y][x] = static_cast<unsigned char>(v + 0.5);
        }
    return image;
}

// Reads sample (r, c) from three bit planes at words r, 32 + r and 64 + r, taking bit 31 - c so
// column 0 is the high bit. The six valid patterns run 000, 001, 011, 111, 110, 100, so
// neighbouring orientations differ in one bit, cyclically. The patterns 010 and 101 are not codes
// and give -1.
int orientation_at(const single_feature& f, int r, int c) {
    const int bits = ((f.code[r] >> (31 - c)) & 1) << 2 | ((f.code[32 + r] >> (31 - c)) & 1) << 1 |
                     ((f.code[64 + r] >> (31 - c)) & 1);
    switch (bits) {
    case 0b000: return 0;
    case 0b001: return 1;
    case 0b011: return 2;
    case 0b111: return 3;
    case 0b110: return 4;
    case 0b100: return 5;
    default: return -1;
    }
}

// Hashes the raw code bytes, so any change to any bit plane changes the hex string that the
// regression test compares.
std::string code_digest(const single_feature& f) {
    md5 m;
    m.Update(reinterpret_cast<const unsigned char*>(f.code), single_feature::CODE_BYTES);
    m.Finalize();
    return PrintMD5(m.digest).str();
}

// A seeded region with a few dark creases over a smooth shading and noise.
palm_image seeded_region(unsigned seed) {
    // mt19937 output is fixed by the standard for a given seed, but the distributions' algorithms
    // are not. The golden digests below therefore assume the same standard library.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> value(110 * 110, 0.0);
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x) value[y * 110 + x] = 140.0 + 0.2 * (x - y);
    for (int line = 0; line < 6; ++line) {
        const double a = unit(rng) * 3.14159265359, cx = 20 + 70 * unit(rng), cy = 20 + 70 * unit(rng);
        const double depth = 20 + 40 * unit(rng), sigma = 1.5 + 2.0 * unit(rng);
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 110; ++x) {
                // The signed distance from a line through (cx, cy) with direction (cos a, sin a);
                // the angle lies in [0, π) and the centre lies within 20 to 90 on both axes.
                const double d = (x - cx) * std::sin(a) - (y - cy) * std::cos(a);
                value[y * 110 + x] -= depth * std::exp(-d * d / (2 * sigma * sigma));
            }
    }
    palm_image image(110, 110, nullptr);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (int i = 0; i < 110 * 110; ++i)
        image.GetBuffer()[i] = static_cast<unsigned char>(std::clamp(value[i] + noise(rng), 0.0, 255.0) + 0.5);
    return image;
}

struct size_case {
    const char* name;
    int width, height;
};

TEST(Extractor, RefusesOtherSizesAndLeavesTheCode) {
    // Only 110 x 110 is accepted. The 0 x 0 case uses a default-constructed image rather than
    // constant_image.
    const size_case cases[] = {{"one_column_too_many", 111, 110}, {"one_row_too_few", 110, 109}, {"empty", 0, 0}};
    for (const auto& c : cases) {
        const palm_image image = c.width > 0 ? constant_image(c.width, c.height, 90) : palm_image();
        single_feature f;
        // The sentinel in all 96 words (three planes of 32 rows) proves that a refused call writes
        // nothing.
        for (int w = 0; w < 96; ++w) f.code[w] = 0xA5A5A5A5u;
        EXPECT_EQ(extractor().extract(image, f), 0) << c.name;
        // There are 1024 slots, one per sample of the 32 x 32 grid.
        std::vector<std::pair<int, int>> responses(1024);
        EXPECT_EQ(extractor().extract_test(image, f, responses), 0) << c.name;
        for (int w = 0; w < 96; ++w) ASSERT_EQ(f.code[w], 0xA5A5A5A5u) << c.name;
    }
}

// Mid-grey maps to exactly zero in the filtered plane, so every response is
// zero and the first orientation wins everywhere. (Other constants are not
// kept exactly by the fixed-point recursion: its rounding and the 32-bit
// boundary products leave small responses near the plane's edges.)
TEST(Extractor, MidGreyConstantImageGivesTheAllZeroCode) {
    single_feature f;
    // Starting from all ones, an all-zero result shows that every word was written.
    for (int w = 0; w < 96; ++w) f.code[w] = 0xFFFFFFFFu;
    ASSERT_EQ(extractor().extract(constant_image(110, 110, 128), f), 1);
    for (int w = 0; w < 96; ++w) ASSERT_EQ(f.code[w], 0u) << "word " << w;
    std::vector<std::pair<int, int>> responses(1024);
    ASSERT_EQ(extractor().extract_test(constant_image(110, 110, 128), f, responses), 1);
    for (const auto& [response, index] : responses) {
        const int r = index / 32, c = index % 32;
        // Only the interior 28 x 28 samples are checked, because border samples carry the -100000
        // marker (see the sorting test).
        if (r >= 2 && r <= 29 && c >= 2 && c <= 29) {
            ASSERT_EQ(response, 0) << index;
        }
    }
}

// A dark line at 30k degrees lies along filter k: the samples on it code k.
class LineOrientation : public ::testing::TestWithParam<int> {};

TEST_P(LineOrientation, SamplesOnTheLineCodeItsOrientation) {
    const int k = GetParam();
    single_feature f;
    ASSERT_EQ(extractor().extract(line_image(30.0 * k), f), 1);
    const double a = 30.0 * k * 3.14159265359 / 180.0;
    int on_line = 0, coded_k = 0;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            // Sample (r, c) sits at pixel (18 + 3c, 18 + 3r), on a grid with a spacing of 3.
            const double px = 18 + 3 * c - 54.5, py = 18 + 3 * r - 54.5;
            // This uses the same perpendicular-distance formula as line_image; a sample counts as
            // on the line within 1.6 pixels.
            if (std::fabs(px * -std::sin(a) - py * std::cos(a)) >= 1.6) continue;
            ++on_line;
            coded_k += orientation_at(f, r, c) == k;
        }
    // Requiring 25 on-line samples keeps the 90% bar meaningful; with integer division, 30 samples
    // need 27 coded k.
    ASSERT_GE(on_line, 25);
    EXPECT_GE(coded_k, on_line * 9 / 10) << coded_k << " of " << on_line;
}

// Range(0, 6) gives k = 0 to 5, covering 0 to 150 degrees in 30-degree steps, with names such as
// "90_degrees".
INSTANTIATE_TEST_SUITE_P(Degrees, LineOrientation, ::testing::Range(0, 6),
                         [](const auto& info) { return std::to_string(30 * info.param) + "_degrees"; });

TEST(Extractor, PaddingRepeatsTheLastColumnRowAndCorner) {
    // The pattern varies along both axes, so a copy taken from the wrong column or row shows up.
    palm_image image(110, 110, nullptr);
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x) image[y][x] = static_cast<unsigned char>((3 * x + 7 * y) % 251);
    // The 128 x 128 plane is prefilled with -1, so an unwritten padding cell would fail its probe.
    std::vector<int> plane(128 * 128, -1);
    CPalmExtract::Padding(image, plane.data());
    struct probe {
        int x, y, from_x, from_y;
    };
    // Columns 110 to 127 repeat column 109, rows 110 to 127 repeat row 109, and the bottom-right
    // corner repeats pixel (109, 109).
    const probe probes[] = {{0, 0, 0, 0},     {109, 109, 109, 109}, {110, 5, 109, 5},     {127, 109, 109, 109},
                            {7, 110, 7, 109}, {109, 127, 109, 109}, {110, 110, 109, 109}, {127, 127, 109, 109}};
    for (const auto& p : probes) EXPECT_EQ(plane[p.y * 128 + p.x], image[p.from_y][p.from_x]) << p.x << "," << p.y;
}

TEST(Extractor, TestVariantWritesTheSameCodeAndSortsTheResponses) {
    const palm_image image = seeded_region(8);
    single_feature plain, tested;
    ASSERT_EQ(extractor().extract(image, plain), 1);
    // Prefilling with {7, 7} forces every entry to be overwritten; the seen check then proves the
    // indices form a permutation of 0 to 1023.
    std::vector<std::pair<int, int>> responses(1024, {7, 7});
    ASSERT_EQ(extractor().extract_test(image, tested, responses), 1);
    EXPECT_TRUE(feature_fixtures::same_code(plain, tested));

    ASSERT_EQ(responses.size(), 1024u);
    // Sorted on reverse iterators means descending order of (response, index) pairs. Ties on
    // -100000 therefore order by descending index, which puts 1023 at position 784 and 0 at 1023.
    EXPECT_TRUE(std::is_sorted(responses.rbegin(), responses.rend()));
    std::vector<bool> seen(1024, false);
    for (const auto& [response, index] : responses) {
        ASSERT_TRUE(index >= 0 && index < 1024 && !seen[index]);
        seen[index] = true;
        const int r = index / 32, c = index % 32;
        const bool border = r < 2 || r > 29 || c < 2 || c > 29;
        EXPECT_EQ(response == -100000, border) << index;
    }
    // The 240 border samples come last, in descending index order.
    for (size_t i = 784; i < 1024; ++i) ASSERT_EQ(responses[i].first, -100000);
    EXPECT_GT(responses[783].first, -100000);
    EXPECT_EQ(responses[784].second, 1023);
    EXPECT_EQ(responses[1023].second, 0);
}

TEST(Extractor, TestVariantGrowsAShortVectorInsteadOfWritingPastIt) {
    // The vector of 10 must come back resized to 1024 and sorted the same way.
    std::vector<std::pair<int, int>> responses(10);
    single_feature f;
    ASSERT_EQ(extractor().extract_test(seeded_region(9), f, responses), 1);
    EXPECT_EQ(responses.size(), 1024u);
    EXPECT_TRUE(std::is_sorted(responses.rbegin(), responses.rend()));
}

TEST(Extractor, ThreadsExtractingAtOnceGetIdenticalCodes) {
    const palm_image image = seeded_region(10);
    single_feature expected;
    ASSERT_EQ(extractor().extract(image, expected), 1);
    std::vector<single_feature> codes(8);
    std::vector<std::thread> threads;
    for (auto& code : codes)
        threads.emplace_back([&image, &code] {
            for (int round = 0; round < 3; ++round) extractor().extract(image, code);
        });
    for (auto& t : threads) t.join();
    for (const auto& code : codes) EXPECT_TRUE(feature_fixtures::same_code(code, expected));
}

// The vector row kernels and the plain form give the same planes, also on
// sizes that leave partial vectors and on one-pixel-wide planes.
TEST(Filters, VectorAndPlainFormsAgree) {
    std::mt19937 rng(21);
    // 37 x 23 leaves partial vectors at row ends; the 1 x 9, 9 x 1 and 5 x 2 sizes exercise
    // degenerate planes.
    const std::pair<int, int> sizes[] = {{128, 128}, {37, 23}, {1, 9}, {9, 1}, {5, 2}};
    for (const auto& [w, h] : sizes) {
        std::vector<int> in(static_cast<size_t>(w) * h);
        // Values run from -131072 to 130048 in steps of 1024; since 131072 is 128 * 1024, a grey
        // level of 128 maps to zero.
        for (int& v : in) v = static_cast<int>(rng() % 256) * 1024 - 131072;
        for (int k = 0; k < 6; ++k) {
            std::vector<int> vector_out(in.size()), plain_out(in.size());
            // set_vector_filters returns the earlier setting, which is restored afterwards so the
            // mode does not leak into later tests.
            const bool previous = palm_share::set_vector_filters(true);
            palm_share::anigauss(in.data(), vector_out.data(), w, h, k, 2, 0);
            palm_share::set_vector_filters(false);
            palm_share::anigauss(in.data(), plain_out.data(), w, h, k, 2, 0);
            palm_share::set_vector_filters(previous);
            ASSERT_EQ(vector_out, plain_out) << w << "x" << h << " k " << k;
        }
    }
    single_feature vector_code, plain_code;
    // The second extraction runs under whatever mode was in effect before this test.
    const bool previous = palm_share::set_vector_filters(false);
    extractor().extract(seeded_region(12), plain_code);
    palm_share::set_vector_filters(previous);
    extractor().extract(seeded_region(12), vector_code);
    EXPECT_TRUE(feature_fixtures::same_code(vector_code, plain_code));
}

TEST(Filters, InPlaceEqualsOutOfPlaceAndBadArgumentsDoNothing) {
    std::mt19937 rng(22);
    std::vector<int> in(40 * 30);
    for (int& v : in) v = static_cast<int>(rng() % 256) * 1024 - 131072;
    using filter = void (*)(const int*, int*, int, int, int);
    const filter filters[] = {palm_share::f_iir_xline_filter, palm_share::f_iir_yline_filter,
                              palm_share::f_iir_tline_filter, palm_share::f_iir_derivative_filter};
    for (filter f : filters)
        for (int k = 0; k < 6; ++k) {
            std::vector<int> out(in.size()), in_place = in;
            f(in.data(), out.data(), 40, 30, k);
            // Passing the same buffer as input and output must give the same plane as separate
            // buffers.
            f(in_place.data(), in_place.data(), 40, 30, k);
            ASSERT_EQ(out, in_place) << "k " << k;
            std::vector<int> untouched = in;
            // A null input, a zero width and k = 6 (one past the six orientations) must each leave
            // the output untouched.
            f(nullptr, untouched.data(), 40, 30, k);
            f(in.data(), untouched.data(), 0, 30, k);
            f(in.data(), untouched.data(), 40, 30, 6);
            ASSERT_EQ(untouched, in);
        }
}

// Regression guard: the codes of three seeded regions. A change here means
// every stored template would match differently.
TEST(Extractor, SeededRegionsKeepTheirCodes) {
    // The digests also depend on seeded_region, so changing that helper changes them just as a
    // change in the extractor would.
    const std::pair<unsigned, const char*> golden[] = {{1, "3a91b8b0406ec2356278c432194cc033"}, {2, "557f2090e30cc70ff0a6bf3117d4175b"}, {3, "e469a2ff84fcfe14ff0579252ef5cc8c"}};
    for (const auto& [seed, digest] : golden) {
        single_feature f;
        ASSERT_EQ(extractor().extract(seeded_region(seed), f), 1);
        EXPECT_EQ(code_digest(f), digest) << "seed " << seed;
    }
}

}  // namespace
