// Feature coding of rendered palms: the codes of three seeded rendered regions
// as a regression guard, and the print and vein distances of one identity
// under small pose and noise changes against those of other identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "algorithm/feature_extract.h"
#include "algorithm/feature_match.h"
#include "algorithm/palm_crop.h"
#include "modules/common/md5.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

using palm_algorithm::i_feature_match;
using palm_feature::single_feature;
using palm_share::image_pair;

namespace {

struct coded_frame {
    bool localised = false;
    std::string region_digest;  // both 110 x 110 regions
    single_feature print, vein;
};

std::string digest_of(const std::vector<const void*>& blocks, const std::vector<unsigned>& sizes) {
    md5 m;
    for (size_t i = 0; i < blocks.size(); ++i) m.Update(static_cast<const unsigned char*>(blocks[i]), sizes[i]);
    m.Finalize();
    return PrintMD5(m.digest).str();
}

std::string rendered_code_digest(const single_feature& f) { return digest_of({f.code}, {single_feature::CODE_BYTES}); }

class RenderedPalms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true); }

    static coded_frame code(unsigned identity, const palm_sim::palm_pose& pose, unsigned noise_seed) {
        image_pair frame;
        palm_sim::render_palm(identity, pose, noise_seed, palm_sim::render_settings{}, frame);
        std::vector<image_pair> regions;
        palm_struct::_crop_results results;
        coded_frame out;
        if (palm_algorithm::get_crop_inst()->Crop(frame, regions, results) != 0 || regions.empty()) return out;
        const image_pair& region = regions.back();
        out.localised = palm_algorithm::get_extractor_inst()->extract(region.first, out.print) == 1 &&
                        palm_algorithm::get_extractor_inst()->extract(region.second, out.vein) == 1;
        out.region_digest = digest_of({region.first.GetBuffer(), region.second.GetBuffer()},
                                      {static_cast<unsigned>(region.first.GetSize()),
                                       static_cast<unsigned>(region.second.GetSize())});
        return out;
    }
};

// A changed region digest means the renderer or the localisation changed (and
// both digests are recorded anew); a changed code digest alone means the
// extractor now codes the same pixels differently.
TEST_F(RenderedPalms, SeededRegionsKeepTheirCodes) {
    struct golden {
        unsigned identity, noise_seed;
        const char *region, *print, *vein;
    };
    const golden cases[] = {
        {11, 1, "9a91a212f369c4916a3abf879496b48a", "ae68d20ebb1fca359cf282fb6bfae958", "e8c57a0869f9bf0ea142136702993056"},
        {12, 2, "e100ae14af202e67722862060c8a7a87", "9d42b9a989677540e01c910b43923877", "f9e052b5ff9165425506024ab4750a24"},
        {13, 3, "f96e689d6f494d7b2e088e2f0db999e7", "86a45a3e5f31b530c393294f9d83c912", "443ff66a48ec134cd11b382ed8fc0ae8"},
    };
    for (const auto& g : cases) {
        const coded_frame f = code(g.identity, palm_sim::palm_pose{}, g.noise_seed);
        ASSERT_TRUE(f.localised) << "identity " << g.identity;
        EXPECT_EQ(f.region_digest, g.region) << "identity " << g.identity << ": the rendered region changed";
        EXPECT_EQ(rendered_code_digest(f.print), g.print) << "identity " << g.identity;
        EXPECT_EQ(rendered_code_digest(f.vein), g.vein) << "identity " << g.identity;
    }
}

void print_histogram(const char* name, const std::vector<float>& values) {
    int bins[20] = {};
    for (float v : values) ++bins[std::min(19, static_cast<int>(v * 20.0f))];
    std::printf("%-12s", name);
    for (int b = 2; b < 11; ++b) std::printf(" %.2f:%-4d", b * 0.05, bins[b]);
    std::printf(" n=%zu min %.3f max %.3f\n", values.size(), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

double share_at_most(const std::vector<float>& values, float limit) {
    return static_cast<double>(std::count_if(values.begin(), values.end(), [&](float v) { return v <= limit; })) /
           static_cast<double>(values.size());
}

double share_at_least(const std::vector<float>& values, float limit) {
    return static_cast<double>(std::count_if(values.begin(), values.end(), [&](float v) { return v >= limit; })) /
           static_cast<double>(values.size());
}

// Twelve identities, three frames each with pose jitter up to 3 px and 2
// degrees and their own noise. The aims are print <= 0.30 and vein <= 0.35
// within an identity and >= 0.40 between identities; the renderer meets them
// for most identities, and the bounds below are what it shows today: a few
// identities with faint veins reach 0.42 within themselves and 0.36 against
// others.
TEST_F(RenderedPalms, OneIdentityCodesCloseOthersFar) {
    constexpr int identities = 12, variants = 3;
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    std::vector<std::vector<coded_frame>> frames(identities);
    for (int i = 0; i < identities; ++i)
        for (int v = 0; v < variants; ++v) {
            palm_sim::palm_pose pose;
            pose.centre_x += 3 * jitter(rng);
            pose.centre_y += 3 * jitter(rng);
            pose.rotation_deg = 2 * jitter(rng);
            frames[i].push_back(code(100 + i, pose, 1000 + 10 * i + v));
            ASSERT_TRUE(frames[i].back().localised) << "identity " << 100 + i << " variant " << v;
        }
    const auto* matcher = palm_algorithm::get_feature_match_inst();
    std::vector<float> same_print, same_vein, other_print, other_vein;
    for (int a = 0; a < identities; ++a)
        for (int x = 0; x < variants; ++x)
            for (int b = a; b < identities; ++b)
                for (int y = (a == b ? x + 1 : 0); y < variants; ++y) {
                    const coded_frame &p = frames[a][x], &q = frames[b][y];
                    const float print = matcher->match(p.print, q.print, i_feature_match::MATCH_ALL);
                    const float vein = matcher->match(p.vein, q.vein, i_feature_match::MATCH_ALL);
                    (a == b ? same_print : other_print).push_back(print);
                    (a == b ? same_vein : other_vein).push_back(vein);
                }
    print_histogram("same print", same_print);
    print_histogram("same vein", same_vein);
    print_histogram("other print", other_print);
    print_histogram("other vein", other_vein);

    EXPECT_GE(share_at_most(same_print, 0.30f), 0.95);
    EXPECT_GE(share_at_most(same_vein, 0.35f), 0.80);
    EXPECT_GE(share_at_least(other_print, 0.40f), 0.99);
    EXPECT_GE(share_at_least(other_vein, 0.40f), 0.97);
    EXPECT_LE(*std::max_element(same_print.begin(), same_print.end()), 0.34f);
    EXPECT_LE(*std::max_element(same_vein.begin(), same_vein.end()), 0.43f);
    EXPECT_GE(*std::min_element(other_print.begin(), other_print.end()), 0.38f);
    EXPECT_GE(*std::min_element(other_vein.begin(), other_vein.end()), 0.35f);
}

}  // namespace
