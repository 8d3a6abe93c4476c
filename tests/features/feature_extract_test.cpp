// Feature extractor: size rejection, constant and line images, the test
// variant's response list, per-thread planes, and regression digests.
#include "algorithm/feature_extract.h"

#include <gtest/gtest.h>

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

palm_algorithm::i_feature_extractor& extractor() { return *palm_algorithm::get_extractor_inst(); }

palm_image constant_image(int w, int h, unsigned char v) {
    palm_image image(w, h, nullptr);
    std::memset(image.GetBuffer(), v, static_cast<size_t>(w) * h);
    return image;
}

// A dark straight line through the centre at `degrees` counter-clockwise from
// the x axis as seen with rows going down (y up on screen), Gaussian profile.
palm_image line_image(double degrees) {
    palm_image image = constant_image(110, 110, 180);
    const double a = degrees * 3.14159265359 / 180.0;
    const double dx = std::cos(a), dy = -std::sin(a);  // rows go down
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x) {
            const double px = x - 54.5, py = y - 54.5;
            const double distance = std::fabs(px * dy - py * dx);
            const double v = 180.0 - 100.0 * std::exp(-distance * distance / (2.0 * 2.0 * 2.0));
            image[y][x] = static_cast<unsigned char>(v + 0.5);
        }
    return image;
}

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

TEST(Extractor, Probe) {
    for (int k = 0; k < 6; ++k) {
        single_feature f;
        ASSERT_EQ(extractor().extract(line_image(30.0 * k), f), 1);
        int hist[7] = {};
        const double a = 30.0 * k * 3.14159265359 / 180.0;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) {
                const double px = 18 + 3 * c - 54.5, py = 18 + 3 * r - 54.5;
                if (std::fabs(px * -std::sin(a) - py * std::cos(a)) < 1.6) hist[orientation_at(f, r, c) + 1]++;
            }
        printf("angle %d:", 30 * k);
        for (int h : hist) printf(" %d", h);
        printf("\n");
    }
}

}  // namespace
