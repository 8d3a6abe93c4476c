// The circle-family optimiser: residual values, the analytic Jacobian against
// central finite differences, the damped step against its defining equation,
// the stopping rules and a fit that recovers a known family from a perturbed
// start.
#include "algorithm/LM_Optimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

using namespace palm_algorithm;

namespace {

// Converts degrees to radians: theta, the third parameter, is kept in degrees and converted before
// sin and cos are taken.
constexpr double DEG = 0.017453292519944444;

matrix<double> column(std::initializer_list<double> v) {
    matrix<double> m(static_cast<int>(v.size()), 1);
    unsigned i = 0;
    for (double x : v) m.data[i++] = x;
    return m;
}

// Builds the two-row sample matrix: row 0 holds x, row 1 holds y, with one column per sample.
matrix<double> samples(const std::vector<double>& xs, const std::vector<double>& ys) {
    matrix<double> X(2, static_cast<int>(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        X[0][i] = xs[i];
        X[1][i] = ys[i];
    }
    return X;
}

// Samples placed on the model circles of P (every circle through both vanishing
// points), spread over arcs near the vanishing-point chord, plus optional noise.
struct family {
    // P is the parameter column (x0, y0, theta, e, then one offset per curve), X holds the samples
    // and Y the per-curve sample counts.
    matrix<double> P, X, Y;
};

family make_family(const std::vector<double>& params, int per_curve, double noise, unsigned seed) {
    family fam;
    // Every entry after the first four is one curve's offset m.
    const int K = static_cast<int>(params.size()) - 4;
    fam.P = matrix<double>(static_cast<int>(params.size()), 1);
    for (size_t i = 0; i < params.size(); ++i) fam.P.data[i] = params[i];
    fam.Y = matrix<double>(K, 1);
    std::vector<double> xs, ys;
    std::mt19937 rng(seed);
    // With zero noise the deviation is set to 1, since it must be positive; no draw is taken in
    // that case.
    std::normal_distribution<double> normal(0.0, noise > 0 ? noise : 1.0);
    const double x0 = params[0], y0 = params[1], t = params[2] * DEG, e = params[3];
    for (int j = 0; j < K; ++j) {
        const double m = params[4 + j];
        // The centre lies at distance m from (x0, y0) along (sin t, cos t), and the radius is
        // sqrt(m^2 + e^2). So each circle passes through (x0, y0) plus or minus e (cos t, -sin t),
        // the two points the whole family shares. For t = 90 degrees that is centre (x0 + m, y0)
        // and points (x0, y0 - e) and (x0, y0 + e).
        const double cx = x0 + m * std::sin(t), cy = y0 + m * std::cos(t);
        const double r = std::sqrt(m * m + e * e);
        // Angle of the chord midpoint seen from the centre, spread +-0.6 * half-angle.
        const double mid = std::atan2(y0 - cy, x0 - cx);
        const double half = std::atan2(e, std::fabs(m));
        for (int i = 0; i < per_curve; ++i) {
            // The factor runs from -1 at i = 0 to +1 at the last sample, so samples are spread
            // evenly in angle over mid plus or minus 0.6 * half.
            const double a = mid + (2.0 * i / (per_curve - 1) - 1.0) * 0.6 * half;
            const double rr = r + (noise > 0 ? normal(rng) : 0.0);
            xs.push_back(cx + rr * std::cos(a));
            ys.push_back(cy + rr * std::sin(a));
        }
        fam.Y.data[j] = per_curve;
    }
    fam.X = samples(xs, ys);
    return fam;
}

// Centre (320, 240), theta of 2 degrees, e of 900 and six curve offsets: ten parameters describing
// six curves.
const std::vector<double> truth = {320, 240, 2.0, 900, -700, -400, -150, 180, 420, 760};

TEST(lm_optimize, ResidualsAreSignedDistancesAndTheResidueIsNotHalved) {
    // theta = 90 degrees puts the centre at (x0 + m, y0): here (1, 0), radius 1.
    const matrix<double> P = column({0, 0, 90, 0, 1});
    // Sample (5, 0) lies 4 from the centre, giving a residual of 4 - 1 = 3; sample (1, 5) lies 5
    // away, giving a residual of 4.
    const matrix<double> X = samples({5, 1, 1.5}, {0, 5, 0});
    const matrix<double> Y = column({2});  // the third sample belongs to no curve
    matrix<double> f;
    CalcVector_f(P, X, Y, f);
    ASSERT_EQ(f.rows, 3u);
    EXPECT_NEAR(f.data[0], 3.0, 1e-9);
    EXPECT_NEAR(f.data[1], 4.0, 1e-9);
    EXPECT_EQ(f.data[2], 0.0);
    // The residue is the plain sum of squares, 9 + 16 = 25, while F is half of that.
    EXPECT_NEAR(CalcResidue(P, X, Y), 25.0, 1e-8);
    EXPECT_NEAR(CalcValue_F(P, X, Y), 12.5, 1e-8);

    // A sample inside its circle has a negative residual.
    matrix<double> inside;
    CalcVector_f(P, samples({1.5}, {0}), column({1}), inside);
    EXPECT_NEAR(inside.data[0], -0.5, 1e-9);
}

TEST(lm_optimize, CountsThatOverrunTheSamplesAreCut) {
    const matrix<double> P = column({0, 0, 90, 0, 1, 1});
    const matrix<double> X = samples({5, 1}, {0, 5});
    matrix<double> f;
    // The first curve takes sample 0, and the second is cut to the single sample left. That gives
    // the second residual of 4 and no third row.
    CalcVector_f(P, X, column({1, 9}), f);  // the second count claims 9 samples
    ASSERT_EQ(f.rows, 2u);
    EXPECT_NEAR(f.data[1], 4.0, 1e-9);
    // A negative count and a NaN count assign no sample, so both residuals stay 0.
    CalcVector_f(P, X, column({-3, std::nan("")}), f);
    EXPECT_EQ(f.data[0], 0.0);
    EXPECT_EQ(f.data[1], 0.0);
}

TEST(lm_optimize, JacobianMatchesCentralDifferences) {
    const family fam = make_family(truth, 12, 2.0, 3);
    matrix<double> P = fam.P;
    P.data[2] += 1.5;  // off the optimum, so no column vanishes
    P.data[3] -= 40;
    matrix<double> J;
    CalcMatrix_J(P, fam.X, fam.Y, J);
    ASSERT_EQ(J.cols, P.rows);
    ASSERT_EQ(J.rows, fam.X.cols);
    for (uint32_t k = 0; k < P.rows; ++k) {
        // The step scales with the parameter's size, so x0 = 320 and theta get comparable relative
        // changes; the tolerance is relative as well.
        const double step = 1e-4 * (1 + std::fabs(P.data[k]));
        matrix<double> up = P, down = P;
        up.data[k] += step;
        down.data[k] -= step;
        matrix<double> fu, fd;
        CalcVector_f(up, fam.X, fam.Y, fu);
        CalcVector_f(down, fam.X, fam.Y, fd);
        for (uint32_t i = 0; i < J.rows; ++i) {
            const double numeric = (fu.data[i] - fd.data[i]) / (2 * step);
            ASSERT_NEAR(J[i][k], numeric, 1e-6 * (1 + std::fabs(numeric))) << "sample " << i << " parameter " << k;
        }
    }
}

TEST(lm_optimize, DampedStepSolvesItsEquation) {
    const matrix<double> A = [] {
        matrix<double> m(3, 3);
        const double v[9] = {4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2};
        for (int i = 0; i < 9; ++i) m.data[i] = v[i];
        return m;
    }();
    const matrix<double> g = column({1, -2, 0.5});
    const double mu = 0.7;
    matrix<double> h;
    CalcVector_h(A, mu, g, h);
    ASSERT_EQ(h.rows, 3u);
    // Each row of (A + mu I) h + g must vanish, that is, h solves (A + mu I) h = -g.
    for (unsigned i = 0; i < 3; ++i) {
        double r = g.data[i] + mu * h.data[i];
        for (unsigned j = 0; j < 3; ++j) r += A[i][j] * h.data[j];
        EXPECT_NEAR(r, 0.0, 1e-12) << "row " << i;
    }
    // A pivot search that must swap rows and columns.
    matrix<double> B(3, 3);
    // B has a zero at (0,0), so a pivot must be searched for. Each row then fixes one unknown: 5
    // h2 = -g0 = -1, 2 h1 = -g1 = 2, and h0 = -g2 = -0.5.
    const double w[9] = {0, 0, 5, 0, 2, 0, 1, 0, 0};
    for (int i = 0; i < 9; ++i) B.data[i] = w[i];
    CalcVector_h(B, 0.0, g, h);
    EXPECT_NEAR(5 * h.data[2], -1.0, 1e-12);
    EXPECT_NEAR(2 * h.data[1], 2.0, 1e-12);
    EXPECT_NEAR(h.data[0], -0.5, 1e-12);

    // Singular: the zero step.
    CalcVector_h(matrix<double>(3, 3), 0.0, g, h);
    // A zero matrix with mu = 0 gives a three-row zero step.
    EXPECT_EQ(h.rows, 3u);
    EXPECT_EQ(h.norm1(), 0.0);
}

TEST(lm_optimize, MaxDiagonalAndGainRatio) {
    matrix<double> A(2, 2);
    A[0][0] = -3;
    A[1][1] = -1;
    // The largest diagonal entry is taken by value, not by magnitude: -1 beats -3.
    EXPECT_EQ(GetMaxDiagElement(A), -1);
    // Non-square and empty matrices give 0.
    EXPECT_EQ(GetMaxDiagElement(matrix<double>(2, 3)), 0);
    EXPECT_EQ(GetMaxDiagElement(matrix<double>(0, 0)), 0);

    const family fam = make_family(truth, 10, 0.0, 1);
    matrix<double> start = fam.P;
    start.data[0] += 3;
    const matrix<double> zero(static_cast<int>(start.rows), 1);
    // The start is 3 off in x0 and the step is zero.
    EXPECT_EQ(CalcValue_rou(start, start, fam.X, fam.Y, zero), 0) << "no predicted decrease";
    // A step that lands on the truth decreases F: a positive ratio.
    const matrix<double> h = fam.P - start;
    EXPECT_GT(CalcValue_rou(start, fam.P, fam.X, fam.Y, h), 0);
    // The reverse step (truth to start) increases F: rejected.
    const matrix<double> back = start - fam.P;
    matrix<double> off = fam.P;
    off.data[0] -= 3;
    EXPECT_EQ(CalcValue_rou(off, start, fam.X, fam.Y, back), -1);
}

TEST(lm_optimize, NoStepIsTakenAtTheOptimumOrWithoutIterations) {
    const family fam = make_family(truth, 15, 0.0, 1);
    matrix<double> P0 = fam.P, P;
    matrix<double> f, g;
    CalcVector_f(P0, fam.X, fam.Y, f);
    // Exact samples sit on their circles, so the residuals and the gradient are zero to rounding.
    EXPECT_LT(f.norminf(), 1e-9);
    CalcVector_g(P0, fam.X, fam.Y, g);
    EXPECT_LT(g.norminf(), 1e-6);
    // At the optimum, the returned residue is essentially zero and P is an exact copy of P0.
    EXPECT_LT(LM_Optimize(fam.X, fam.Y, P0, P, 1e-6, 1e-6, 1000), 1e-15);
    for (uint32_t i = 0; i < P0.rows; ++i) EXPECT_EQ(P.data[i], P0.data[i]);

    matrix<double> moved = fam.P;
    moved.data[1] += 5;
    // With zero iterations, the result is the residue of the start and P equals the start.
    const double r = LM_Optimize(fam.X, fam.Y, moved, P, 1e-6, 1e-6, 0);
    EXPECT_EQ(r, CalcResidue(moved, fam.X, fam.Y));
    for (uint32_t i = 0; i < moved.rows; ++i) EXPECT_EQ(P.data[i], moved.data[i]);
}

TEST(lm_optimize, RecoversTheFamilyFromAPerturbedStart) {
    struct {
        const char* what;
        double noise;
        double tol_xy, tol_e;
    } const cases[] = {{"exact samples", 0.0, 1e-3, 1e-3}, {"noisy samples", 0.7, 3.0, 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const family fam = make_family(truth, 60, c.noise, 11);
        matrix<double> P0 = fam.P, P;
        // Every parameter is moved, including theta by 0.8 degrees and e by 25.
        const double shift[10] = {6, -5, 0.8, 25, 15, -10, 8, -6, 12, -20};
        for (int i = 0; i < 10; ++i) P0.data[i] += shift[i];
        const double start = CalcResidue(P0, fam.X, fam.Y);
        const double r = LM_Optimize(fam.X, fam.Y, P0, P, 1e-6, 1e-6, 1000);
        // The fit must cut the starting residue at least tenfold and stay within five per sample,
        // the bound CheckOptimizeResult uses.
        EXPECT_LT(r, start / 10);
        EXPECT_LE(r, 5.0 * fam.X.cols);
        // The returned value is the residue of the returned parameters.
        EXPECT_NEAR(r, CalcResidue(P, fam.X, fam.Y), 1e-9 * (1 + r));
        EXPECT_NEAR(P.data[0], truth[0], c.tol_xy);
        EXPECT_NEAR(P.data[1], truth[1], c.tol_xy);
        EXPECT_NEAR(P.data[3], truth[3], c.tol_e);
        EXPECT_EQ(P0.data[0], truth[0] + shift[0]) << "the start is read only";
    }
}

TEST(lm_optimize, SingularSystemStopsTheFit) {
    // No samples: J^T J is all zero, so the first step meets a zero pivot.
    matrix<double> P0 = column({1, 2, 3, 4, 5}), P;
    // X holds one sample, but the single count of 0 leaves it outside every curve.
    const matrix<double> X(2, 1);
    const matrix<double> Y = column({0});
    // The fit returns a residue of 0 and hands back the start unchanged.
    EXPECT_EQ(LM_Optimize(X, Y, P0, P, -1.0, 1e-6, 1000), 0.0);
    for (uint32_t i = 0; i < P0.rows; ++i) EXPECT_EQ(P.data[i], P0.data[i]);
}

}  // namespace
