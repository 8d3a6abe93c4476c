// Camera model mappings, checked against the model's own axis law (a raw
// distance d on a vanishing line stands for tan(d / f) * f), round trips, the
// near-infrared to visible chain of the default calibration, and the two
// starting calibration records.
#include "algorithm/camera_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algorithm/Geometry.h"

using namespace palm_algorithm;
using palm_struct::cp_single;

namespace {

// Nearest integer, halves away from zero.
int rnd(double v) { return v >= 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

_point<double> raw_to_normal(const cp_single& cp, _point<double> raw) {
    _point<double> d{raw.x - cp.cx, raw.y - cp.cy};
    MappingBackward(d, d, cp);
    return {d.x + cp.cx, d.y + cp.cy};
}

_point<double> normal_to_raw(const cp_single& cp, _point<double> normal) {
    _point<double> d{normal.x - cp.cx, normal.y - cp.cy};
    MappingForward(d, d, cp);
    return {d.x + cp.cx, d.y + cp.cy};
}

TEST(CameraModel, DefaultRecordHoldsTheListedNumbers) {
    const auto calib = builtin_default_calib();
    EXPECT_EQ(calib.nir.cx, 303.84606067996);
    EXPECT_EQ(calib.nir.vanishing_points[3].x, -2.6845511151746);
    EXPECT_EQ(calib.vl.fy, 290.82147876316174);
    EXPECT_EQ(calib.vl.vanishing_points[0].y, -1.163047522147537);
    EXPECT_EQ(calib.homography[0], 0.566984591687591);
    EXPECT_EQ(calib.homography[8], 0.580822024241732);
    EXPECT_TRUE(calib.raw_valid);
    for (unsigned char byte : calib.raw) ASSERT_EQ(byte, 0);
    // fx is the vanishing-point distance over pi, as the model defines it.
    EXPECT_NEAR(Dist(calib.nir.vanishing_points[0], calib.nir.vanishing_points[1]) / 3.14159265359,
                calib.nir.fx, 1e-3 * calib.nir.fx);
}

TEST(CameraModel, NeutralRecordIsTheIdentityOnEveryPixelCentre) {
    const auto calib = neutral_calib();
    EXPECT_EQ(calib.nir.vanishing_points[1].x, 157079.6326795);
    EXPECT_EQ(calib.homography[4], 1);
    EXPECT_EQ(calib.homography[1], 0);
    // The correction tables hold 64 * position exactly, on every pixel.
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const _point<double> raw = normal_to_raw(calib.nir, {double(x), double(y)});
            ASSERT_EQ(rnd(64 * raw.x), 64 * x) << x << "," << y;
            ASSERT_EQ(rnd(64 * raw.y), 64 * y) << x << "," << y;
            const _point<double> back = raw_to_normal(calib.vl, {double(x), double(y)});
            ASSERT_EQ(rnd(back.x), x);
            ASSERT_EQ(rnd(back.y), y);
        }
    }
}

TEST(CameraModel, OriginMapsToTheCrossingOfTheVanishingLines) {
    const cp_single cp = builtin_default_calib().nir;
    SLine lh{}, lv{};
    CalcLine(cp.vanishing_points[0], cp.vanishing_points[1], lh);
    CalcLine(cp.vanishing_points[2], cp.vanishing_points[3], lv);
    _point<double> crossing{};
    LineLineIntersectPoint(lh, lv, crossing);
    _point<double> out{};
    MappingForward({0, 0}, out, cp);
    EXPECT_NEAR(out.x, crossing.x, 1e-9);
    EXPECT_NEAR(out.y, crossing.y, 1e-9);
    EXPECT_NEAR(out.x, 0, 0.01);
    EXPECT_NEAR(out.y, 0, 0.01);
}

TEST(CameraModel, AxisPointsFollowTheArctangentLaw) {
    // An undistorted offset on an axis lands on that axis's vanishing line at
    // raw distance atan(u / f) * f from the principal point.
    const cp_single cp = builtin_default_calib().vl;
    SLine lh{}, lv{};
    CalcLine(cp.vanishing_points[0], cp.vanishing_points[1], lh);
    CalcLine(cp.vanishing_points[2], cp.vanishing_points[3], lv);
    for (double u : {-400.0, -120.0, 35.0, 250.0, 900.0}) {
        _point<double> out{};
        MappingForward({u, 0}, out, cp);
        EXPECT_NEAR(Point2LineDist(out, lh), 0, 1e-6) << u;
        EXPECT_NEAR(std::copysign(Dist(out, {0, 0}), out.x), std::atan(u / cp.fx) * cp.fx, 1e-3) << u;
        MappingForward({0, u}, out, cp);
        EXPECT_NEAR(Point2LineDist(out, lv), 0, 1e-6) << u;
        EXPECT_NEAR(std::copysign(Dist(out, {0, 0}), out.y), std::atan(u / cp.fy) * cp.fy, 1e-3) << u;
    }
}

TEST(CameraModel, BackwardUndoesForwardInsideTheImage) {
    const auto calib = builtin_default_calib();
    for (const cp_single* cp : {&calib.nir, &calib.vl}) {
        for (int y = 0; y < 480; y += 37) {
            for (int x = 0; x < 640; x += 41) {
                const _point<double> normal{double(x), double(y)};
                const _point<double> back = raw_to_normal(*cp, normal_to_raw(*cp, normal));
                ASSERT_NEAR(back.x, x, 1e-6) << x << "," << y;
                ASSERT_NEAR(back.y, y, 1e-6) << x << "," << y;
            }
        }
    }
}

TEST(CameraModel, DistortionPullsTheCornersInward) {
    // Barrel distortion: an undistorted point far from the centre is seen
    // closer to the principal point in the raw image.
    const cp_single cp = builtin_default_calib().nir;
    _point<double> out{};
    MappingForward({300, 220}, out, cp);
    EXPECT_LT(out.x, 300 - 20);
    EXPECT_LT(out.y, 220 - 20);
    EXPECT_GT(out.x, 0);
    EXPECT_GT(out.y, 0);
}

TEST(CameraModel, DefaultCalibrationCarriesTheNearInfraredCentreIntoTheVisibleImage) {
    // Raw near-infrared (320, 240) is seen by the visible camera at raw
    // (387, 245); its normal position maps through the homography to (389, 245).
    const auto calib = builtin_default_calib();
    const _point<double> nir_normal = raw_to_normal(calib.nir, {320, 240});
    const double* h = calib.homography;
    const double u = (rnd(nir_normal.x) - calib.nir.cx) / calib.nir.fx;
    const double v = (rnd(nir_normal.y) - calib.nir.cy) / calib.nir.fy;
    const double w = h[6] * u + h[7] * v + h[8];
    const int vx = rnd(calib.vl.cx + (h[0] * u + h[1] * v + h[2]) / w * calib.vl.fx);
    const int vy = rnd(calib.vl.cy + (h[3] * u + h[4] * v + h[5]) / w * calib.vl.fy);
    const _point<double> vl_raw = normal_to_raw(calib.vl, {double(vx), double(vy)});
    EXPECT_EQ(rnd(vl_raw.x), 387);
    EXPECT_EQ(rnd(vl_raw.y), 245);
}

}  // namespace
