// Homography between the cameras from the 64 crossings: exact cases built from
// a known camera, and the rejection of mismatched crossings.
#include "algorithm/Calib_homography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "algorithm/camera_model.h"
#include "tests/support/calib_grid_render.h"

using namespace palm_algorithm;
using palm_struct::_point;
using palm_struct::cp_single;

namespace {

// The true crossings of the fixture (no pixels drawn).
calib_test::grid_pair crossings_only(const palm_struct::calib_data& truth) {
    // Turning both drawings off gives the fixture's true crossings for both cameras without
    // drawing any pixels.
    calib_test::grid_scene scene;
    scene.truth = truth;
    scene.draw_nir = scene.draw_vis = false;
    scene.width = scene.height = 16;
    return calib_test::render_grid_pair(scene);
}

// Moves each of the 64 crossings by dx in normalised x. The pixel point is taken relative to (cx,
// cy) and mapped back through the camera. Its x then gains dx * fx, and it is mapped forward and
// moved back to pixels. Between the original and the moved points, the homography is a pure
// translation in normalised coordinates.
matrix<double> shifted_normalised(const matrix<double>& raw, const cp_single& cam, double dx) {
    matrix<double> out(64, 2);
    for (int i = 0; i < 64; ++i) {
        _point<double> u{};
        MappingBackward({raw[i][0] - cam.cx, raw[i][1] - cam.cy}, u, cam);
        _point<double> r{};
        MappingForward({(u.x / cam.fx + dx) * cam.fx, u.y}, r, cam);
        out[i][0] = r.x + cam.cx;
        out[i][1] = r.y + cam.cy;
    }
    return out;
}

TEST(EstimateHomography, IdenticalCamerasGiveTheIdentity) {
    const auto truth = calib_test::fixture_truth();
    const auto pair = crossings_only(truth);
    double h[9];
    ASSERT_EQ(EstimateHomography(pair.nir_crossings, pair.nir_crossings, truth.nir, truth.nir, h), 1);
    // The estimate is only fixed up to sign, so flipping it to make h[8] positive lets the
    // identity be compared entry by entry. A unit norm spread over the three diagonal ones (k = 0,
    // 4, 8) makes each of them 1/sqrt(3).
    const double s = h[8] > 0 ? 1 : -1;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(s * h[k], (k % 4 == 0) ? 1 / std::sqrt(3.0) : 0.0, 1e-9) << k;
}

TEST(EstimateHomography, RecoversTheTrueHomographyFromTrueCrossings) {
    const auto truth = calib_test::fixture_truth();
    const auto pair = crossings_only(truth);
    double h[9];
    ASSERT_EQ(EstimateHomography(pair.nir_crossings, pair.vis_crossings, truth.nir, truth.vl, h), 1);
    double norm = 0;
    // The returned vector has unit Euclidean norm, so it is compared with the truth only after
    // both are divided by their last entry.
    for (double v : h) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(h[k] / h[8], truth.homography[k] / truth.homography[8], 1e-7) << k;
}

TEST(EstimateHomography, ShiftedCrossingsGiveTheShift) {
    const auto truth = calib_test::fixture_truth();
    const auto pair = crossings_only(truth);
    const matrix<double> moved = shifted_normalised(pair.nir_crossings, truth.nir, 0.01);
    double h[9];
    ASSERT_EQ(EstimateHomography(pair.nir_crossings, moved, truth.nir, truth.nir, h), 1);
    // A shift of 0.01 in normalised x shows up as h[2]/h[8] = 0.01, while h[0]/h[8] stays at 1.
    EXPECT_NEAR(h[2] / h[8], 0.01, 1e-7);
    EXPECT_NEAR(h[0] / h[8], 1.0, 1e-7);
}

TEST(EstimateHomography, MismatchedCrossingsFailAndLeaveTheOutput) {
    const auto truth = calib_test::fixture_truth();
    const auto pair = crossings_only(truth);
    matrix<double> shuffled = pair.vis_crossings;
    // The fixed seed makes the permutation repeatable, so every run pairs the same wrong
    // crossings.
    std::mt19937 rng(3);
    std::vector<int> order(64);
    for (int i = 0; i < 64; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < 64; ++i) {
        shuffled[i][0] = pair.vis_crossings[order[i]][0];
        shuffled[i][1] = pair.vis_crossings[order[i]][1];
    }
    // Filling h with 7 shows that none of the three failing calls below writes to the output.
    double h[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(EstimateHomography(pair.nir_crossings, shuffled, truth.nir, truth.vl, h), 0);
    // 63 rows instead of 64 is rejected as well.
    EXPECT_EQ(EstimateHomography(pair.nir_crossings, matrix<double>(63, 2), truth.nir, truth.vl, h), 0);
    cp_single broken = truth.vl;
    broken.fx = 0;  // normalisation divides by zero: an undefined error fails the check
    EXPECT_EQ(EstimateHomography(pair.nir_crossings, pair.vis_crossings, truth.nir, broken, h), 0);
    for (double v : h) EXPECT_EQ(v, 7);

    // CheckHomoMatrix is also run directly with the fixture's true homography. It must reject the
    // shuffled normalised points and accept the matching ones, and Q is reused for both.
    matrix<double> N, Q, hm(9, 1);
    NormalizePts(pair.nir_crossings, N, truth.nir);
    NormalizePts(shuffled, Q, truth.vl);
    for (int k = 0; k < 9; ++k) hm.data[k] = truth.homography[k];
    EXPECT_FALSE(CheckHomoMatrix(N, Q, hm));
    NormalizePts(pair.vis_crossings, Q, truth.vl);
    EXPECT_TRUE(CheckHomoMatrix(N, Q, hm));
}

}  // namespace
