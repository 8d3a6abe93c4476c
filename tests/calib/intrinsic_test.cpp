// Intrinsic parameter estimation on label images drawn from a known camera:
// start values, the fit, the record, and the cases where curves cannot take part.
#include "algorithm/Calib_intrinsic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "algorithm/Geometry.h"
#include "algorithm/LM_Optimize.h"
#include "tests/support/calib_grid_render.h"

using namespace palm_algorithm;
using palm_share::palm_image;
using palm_struct::_point;
using palm_struct::cp_single;
using palm_struct::SCircle;

namespace {

// These are the positions of the eight horizontal and eight vertical curves handed to
// horizontal_line_circle and vertical_line_circle. The curves get labels 1 to 8 in this order.
const double kEta[8] = {-0.7, -0.5, -0.3, -0.1, 0.1, 0.3, 0.5, 0.7};
const double kXi[8] = {-1.0, -0.7, -0.4, -0.1, 0.2, 0.5, 0.8, 1.1};

// One-pixel curve of a circle: for a horizontal curve one pixel per column
// (the branch nearer the image centre), for a vertical one one pixel per row.
void draw_arc(palm_image& img, const SCircle& c, bool horizontal, int from, int to, int label) {
    // s is the half-chord of the circle at offset d from its centre. The branch is picked by
    // comparing the centre with row 240 or column 320 of the 640 x 480 images, and the coordinate
    // is rounded to the nearest pixel. Indexing is img[row][column].
    for (int t = from; t <= to; ++t) {
        const double d = horizontal ? t - c.centre.x : t - c.centre.y;
        const double s = std::sqrt(c.radius * c.radius - d * d);
        if (horizontal) {
            const double y = c.centre.y + (c.centre.y > 240 ? -s : s);
            img[static_cast<int>(std::lround(y))][t] = static_cast<unsigned char>(label);
        } else {
            const double x = c.centre.x + (c.centre.x > 320 ? -s : s);
            img[t][static_cast<int>(std::lround(x))] = static_cast<unsigned char>(label);
        }
    }
}

// Two label images: H holds the horizontal curves and V the vertical ones, each drawn pixel
// carrying its curve's label.
struct curve_images {
    palm_image H{640, 480, nullptr}, V{640, 480, nullptr};
};

// Horizontal arcs cover columns 60 to 580 and vertical arcs cover rows 50 to 430, so each curve
// has one pixel per column or row across that span.
curve_images curves_of(const cp_single& cam) {
    curve_images ci;
    for (int i = 0; i < 8; ++i) draw_arc(ci.H, calib_test::horizontal_line_circle(cam, kEta[i]), true, 60, 580, i + 1);
    for (int j = 0; j < 8; ++j) draw_arc(ci.V, calib_test::vertical_line_circle(cam, kXi[j]), false, 50, 430, j + 1);
    return ci;
}

// Erases every pixel of the label and redraws it as a straight run on one row, columns 60 to 580.
// Any three of its points are collinear, so no circle can be fitted to that curve.
void replace_with_straight_row(palm_image& img, int label, int row) {
    for (int i = 0; i < img.GetSize(); ++i)
        if (img.GetBuffer()[i] == label) img.GetBuffer()[i] = 0;
    for (int x = 60; x <= 580; ++x) img[row][x] = static_cast<unsigned char>(label);
}

void expect_close_camera(const cp_single& got, const cp_single& want, double tol) {
    EXPECT_NEAR(got.cx, want.cx, tol);
    EXPECT_NEAR(got.cy, want.cy, tol);
    EXPECT_NEAR(got.fx, want.fx, tol);
    EXPECT_NEAR(got.fy, want.fy, tol);
    for (int k = 0; k < 4; ++k) {
        // Vanishing points are checked at twice the tolerance used for the centre and focal
        // lengths.
        EXPECT_NEAR(got.vanishing_points[k].x, want.vanishing_points[k].x, 2 * tol) << k;
        EXPECT_NEAR(got.vanishing_points[k].y, want.vanishing_points[k].y, 2 * tol) << k;
    }
}

// Half the distance between the horizontal vanishing points of a camera.
double true_half_span(const cp_single& cam) { return Dist(cam.vanishing_points[0], cam.vanishing_points[1]) / 2; }

TEST(EstimateIntrinsicPara, PerfectArcsGiveTheCamera) {
    const cp_single truth = calib_test::fixture_truth().nir;
    const curve_images ci = curves_of(truth);

    int flags[8];
    matrix<double> p;
    ASSERT_EQ(EstimateInitPara(ci.H, flags, 8, p), 1);
    // Labels 4 and 5 are expected to be left out, so six curves take part.
    EXPECT_EQ(std::vector<int>(flags, flags + 8), (std::vector<int>{1, 1, 1, 0, 0, 1, 1, 1}));
    // Ten parameters: four shared values followed by one per taking-part curve, the same layout
    // make_family uses (size minus 4 curves).
    ASSERT_EQ(p.rows, 10u);
    EXPECT_NEAR(p.data[3], true_half_span(truth), 15.0) << "start e";
    // The start x0 is compared with cx plus the mean x of the two horizontal vanishing points,
    // which are held relative to the centre.
    EXPECT_NEAR(p.data[0], truth.cx + (truth.vanishing_points[0].x + truth.vanishing_points[1].x) / 2, 15.0);

    matrix<double> samples, counts, fitted;
    GetCurveData(ci.H, flags, 8, samples, counts);
    // There is one count per flagged curve, six in all.
    ASSERT_EQ(counts.rows, 6u);
    const double residue = LM_Optimize(samples, counts, p, fitted, 1e-6, 1e-6, 1000);
    // Half a unit per sample is well inside the five-per-sample bound that CheckOptimizeResult
    // applies.
    EXPECT_LT(residue, 0.5 * samples.cols) << "far below 5 per sample";
    EXPECT_TRUE(CheckOptimizeResult(samples, residue));

    cp_single record;
    // The full run on both images must land within a pixel of the camera in cx, cy, fx and fy.
    ASSERT_EQ(EstimateIntrinsicPara(ci.H, ci.V, record), 1);
    expect_close_camera(record, truth, 1.0);
}

TEST(EstimateIntrinsicPara, AStraightCurveIsLeftOutAndTheRestStillFit) {
    const cp_single truth = calib_test::fixture_truth().nir;
    curve_images ci = curves_of(truth);
    // Label 2 becomes a straight run on row 150, so it cannot join the fit.
    replace_with_straight_row(ci.H, 2, 150);

    int flags[8];
    matrix<double> p;
    ASSERT_EQ(EstimateInitPara(ci.H, flags, 8, p), 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(p.data[5], 0.0) << "no offset for curve 2";
    // The vanishing points average the two pairs that met, not a third of them.
    EXPECT_NEAR(p.data[3], true_half_span(truth), 15.0);

    cp_single record;
    ASSERT_EQ(EstimateIntrinsicPara(ci.H, ci.V, record), 1);
    expect_close_camera(record, truth, 1.0);
}

TEST(EstimateIntrinsicPara, NoUsableCurvesIsAFailure) {
    curve_images ci = curves_of(calib_test::fixture_truth().nir);
    // All eight labels become straight rows 90, 140, ..., 440, leaving no curve that has a circle.
    for (int l = 1; l <= 8; ++l) replace_with_straight_row(ci.H, l, 40 + 50 * l);
    int flags[8];
    matrix<double> p;
    EXPECT_EQ(EstimateInitPara(ci.H, flags, 8, p), 0);
    for (int f : flags) EXPECT_EQ(f, 0);

    cp_single record;
    record.cx = 123;
    EXPECT_EQ(EstimateIntrinsicPara(ci.H, ci.V, record), 0);
    // On failure the record is not filled in: the cx of 123 survives and fx is expected to be 0.
    EXPECT_EQ(record.cx, 123);
    EXPECT_EQ(record.fx, 0);

    // Only one curve with a circle: two are needed to fix the vanishing points.
    curve_images one = curves_of(calib_test::fixture_truth().nir);
    // Labels 1, 4 and 5 keep their arcs. Labels 4 and 5 were unflagged in the perfect case, which
    // leaves label 1 as the only circle.
    for (int l : {2, 3, 6, 7, 8}) replace_with_straight_row(one.H, l, 40 + 50 * l);
    EXPECT_EQ(EstimateIntrinsicPara(one.H, one.V, record), 0);
    EXPECT_EQ(record.cx, 123);
}

TEST(EstimateCircle, MiddleSearchStartsBesideTheMiddle) {
    palm_image img(400, 100, nullptr);
    // Label 1 spans columns 100 to 300, so the search starts next to the middle column, 200.
    img[50][100] = img[50][300] = 1;
    img[60][201] = img[60][199] = 1;  // k = 1, same row: column 201 is tested first
    img[10][200] = 1;                 // the middle column itself is never tested
    SCircle c{};
    ASSERT_EQ(EstimateCircle(img, 1, c), 1);
    SCircle want{};
    // The expected circle passes through the two ends and the first beside-the-middle pixel found,
    // (201, 60).
    CalcCircle({100, 50}, {201, 60}, {300, 50}, want);
    EXPECT_DOUBLE_EQ(c.centre.x, want.centre.x);
    EXPECT_DOUBLE_EQ(c.centre.y, want.centre.y);
    EXPECT_DOUBLE_EQ(c.radius, want.radius);

    palm_image narrow(20, 10, nullptr);
    for (int x = 0; x <= 3; ++x) narrow[x == 1 ? 4 : 5][x] = 2;  // spans columns 0..3: mid = 1, no search
    EXPECT_EQ(EstimateCircle(narrow, 2, c), 0);

    palm_image straight(50, 20, nullptr);
    for (int x = 5; x < 45; ++x) straight[7][x] = 3;
    EXPECT_EQ(EstimateCircle(straight, 3, c), 0) << "collinear";
    EXPECT_EQ(EstimateCircle(straight, 4, c), 0) << "no such label";

    // A tall curve searches rows beside the middle row.
    palm_image tall(100, 400, nullptr);
    // Label 5 is 200 rows tall but only 10 columns wide, so the middle row 200 is skipped and row
    // 201 is found first.
    tall[100][50] = tall[300][50] = 5;
    tall[201][60] = 5;
    ASSERT_EQ(EstimateCircle(tall, 5, c), 1);
    CalcCircle({50, 100}, {60, 201}, {50, 300}, want);
    EXPECT_DOUBLE_EQ(c.centre.x, want.centre.x);
}

TEST(GetCurveData, FlaggedCurvesInLabelAndScanOrder) {
    palm_image img(6, 4, nullptr);
    // As (x, y): label 1 sits at (1,1) and (0,2), label 2 at (2,1), and label 3 at (4,0) and
    // (5,3).
    img[0][4] = 3;
    img[1][1] = 1;
    img[1][2] = 2;
    img[2][0] = 1;
    img[3][5] = 3;
    // The flags pick labels 1 and 3; label 2 is skipped even though it has pixels.
    int flags[3] = {1, 0, 1};
    matrix<double> samples, counts;
    GetCurveData(img, flags, 3, samples, counts);
    ASSERT_EQ(counts.rows, 2u);
    EXPECT_EQ(counts.data[0], 2);
    EXPECT_EQ(counts.data[1], 2);
    ASSERT_EQ(samples.cols, 4u);
    // Samples run label by label and, within a label, in row-major scan order, so (1,1) comes
    // before (0,2). Row 0 of samples holds x and row 1 holds y.
    const double xs[4] = {1, 0, 4, 5}, ys[4] = {1, 2, 0, 3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(samples[0][k], xs[k]);
        EXPECT_EQ(samples[1][k], ys[k]);
    }
}

TEST(CheckOptimizeResult, FivePerSample) {
    const matrix<double> samples(2, 1000);
    // 1000 samples give a bound of 5000: a residue equal to it passes, 5000.5 fails, and NaN never
    // counts as within it.
    EXPECT_TRUE(CheckOptimizeResult(samples, 5000.0));
    EXPECT_FALSE(CheckOptimizeResult(samples, 5000.5));
    EXPECT_FALSE(CheckOptimizeResult(samples, std::nan("")));
}

TEST(CalcIntrinsicPara, RecordFromTheVanishingPoints) {
    // Each column holds x0, y0, theta in degrees and e in its first four entries, the optimiser's
    // parameter layout.
    matrix<double> hori(10, 1), vert(10, 1);
    const double h[4] = {320, 240, 180, 450};  // theta 180: points come out right to left
    const double v[4] = {320, 240, 90, 460};
    for (int k = 0; k < 4; ++k) {
        hori.data[k] = h[k];
        vert.data[k] = v[k];
    }
    _point<double> raw[2];
    CalcVanishPoint(hori, raw);
    // With theta 180, the first raw point lies to the right of the second.
    EXPECT_GT(raw[0].x, raw[1].x);

    cp_single r;
    CalcIntrinsicPara(hori, vert, r);
    EXPECT_NEAR(r.cx, 320, 1e-6);
    EXPECT_NEAR(r.cy, 240, 1e-6);
    // fx is twice the horizontal e (2 * 450 = 900) times the fixed factor, and fy uses 2 * 460 =
    // 920.
    EXPECT_NEAR(r.fx, 900 * 0.3183098861837697, 1e-9);
    EXPECT_NEAR(r.fy, 920 * 0.3183098861837697, 1e-9);
    // The record lists the horizontal points left to right and relative to (cx, cy), so
    // CalcIntrinsicPara reorders the raw pair checked above.
    const double want[4][2] = {{-450, 0}, {450, 0}, {0, -460}, {0, 460}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.vanishing_points[k].x, want[k][0], 1e-6) << k;
        EXPECT_NEAR(r.vanishing_points[k].y, want[k][1], 1e-6) << k;
    }
}

}  // namespace
