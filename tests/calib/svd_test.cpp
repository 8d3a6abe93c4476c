// The singular value factorisation: the small fixed cases, and random matrices of
// several shapes checked for reconstruction, orthogonality and order, with the
// singular values compared against a cyclic Jacobi eigen-solver of A^T A.
#include "algorithm/Calib_svd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using palm_algorithm::svd_real_matrix;

namespace {

// Result of one call to svd_real_matrix together with the buffers it wrote. The tests read the
// singular values off the diagonal of the overwritten a (entry i*n+i), and any leftover
// superdiagonal from entry i*n+i+1.
struct factorised {
    int result;
    std::vector<double> a, u, vt;
};

factorised factorise(std::vector<double> a, int m, int n, double eps = 1e-12) {
    // U (m x m) and V^T (n x n) are row-major and prefilled with 7.0 rather than zero. An entry
    // the routine fails to write then breaks the orthogonality checks instead of passing by
    // chance.
    factorised f{0, std::move(a), std::vector<double>(size_t(m) * m, 7.0), std::vector<double>(size_t(n) * n, 7.0)};
    // Success is 1, which every test expects; the invalid-argument cases return -1.
    f.result = svd_real_matrix(f.a.data(), m, n, f.u.data(), f.vt.data(), eps);
    return f;
}

// Eigenvalues of a symmetric n x n matrix by cyclic Jacobi rotations.
std::vector<double> jacobi_eigenvalues(std::vector<double> s, int n) {
    // Sweeps are capped at 100. The loop stops early once the sum of squares of the upper
    // off-diagonal entries falls below 1e-30.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) off += s[i * n + j] * s[i * n + j];
        if (off < 1e-30) break;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                const double apq = s[p * n + q];
                if (apq == 0) continue;
                // theta = (s_qq - s_pp) / (2 s_pq), and t is the smaller-magnitude root of t^2 + 2
                // theta t - 1 = 0, with its sign taken from theta. For s_pp = s_qq, theta is 0, t
                // is 1 and c = sn = 1/sqrt(2).
                const double theta = (s[q * n + q] - s[p * n + p]) / (2 * apq);
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                // The same rotation is applied to the columns and then to the rows. This keeps the
                // matrix symmetric and drives entry p,q to zero.
                for (int k = 0; k < n; ++k) {
                    const double kp = s[k * n + p], kq = s[k * n + q];
                    s[k * n + p] = c * kp - sn * kq;
                    s[k * n + q] = sn * kp + c * kq;
                }
                for (int k = 0; k < n; ++k) {
                    const double pk = s[p * n + k], qk = s[q * n + k];
                    s[p * n + k] = c * pk - sn * qk;
                    s[q * n + k] = sn * pk + c * qk;
                }
            }
    }
    std::vector<double> ev(n);
    for (int i = 0; i < n; ++i) ev[i] = s[i * n + i];
    // Reverse iterators sort the eigenvalues largest first, the same order the SVD diagonal is
    // checked in.
    std::sort(ev.rbegin(), ev.rend());
    return ev;
}

// Checks Q^T Q = I. In a row-major n x n array, q[k*n+i] walks down column i. ASSERT_NEAR leaves
// only this helper on the first failure.
void expect_orthogonal(const std::vector<double>& q, int n, double tol, const char* what) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double dot = 0;
            for (int k = 0; k < n; ++k) dot += q[k * n + i] * q[k * n + j];
            ASSERT_NEAR(dot, i == j ? 1.0 : 0.0, tol) << what << " columns " << i << "," << j;
        }
}

// Singular vectors are fixed only up to sign, so entries are compared by absolute value. For a
// diagonal A the left vectors follow the same pattern as the right ones, so U is checked against
// vt_abs too.
TEST(svd_real_matrix, SmallFixedCasesUpToSign) {
    struct {
        const char* what;
        std::vector<double> a;
        double s0, s1;
        std::vector<double> vt_abs;  // |V^T|, row-major
    } const cases[] = {
        {"diag(4, 1) stays in order", {4, 0, 0, 1}, 4, 1, {1, 0, 0, 1}},
        {"diag(1, 3) is swapped into order", {1, 0, 0, 3}, 3, 1, {0, 1, 1, 0}},
        {"zero matrix", {0, 0, 0, 0}, 0, 0, {1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const factorised f = factorise(c.a, 2, 2);
        EXPECT_EQ(f.result, 1);
        // For a 2 x 2 input the singular values sit at a[0] and a[3] of the working array.
        EXPECT_NEAR(f.a[0], c.s0, 1e-12);
        EXPECT_NEAR(f.a[3], c.s1, 1e-12);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(std::fabs(f.vt[i]), c.vt_abs[i], 1e-12) << "V^T element " << i;
            EXPECT_NEAR(std::fabs(f.u[i]), c.vt_abs[i], 1e-12) << "U element " << i;
        }
    }
}

TEST(svd_real_matrix, RandomShapesReconstructAndAgreeWithEigenvalues) {
    // A fixed seed keeps every random matrix, and so every tolerance outcome, reproducible.
    std::mt19937 rng(20261215);
    std::normal_distribution<double> normal(0.0, 1.0);
    struct {
        const char* what;
        int m, n;
    } const shapes[] = {{"tall 128 x 9 like the design matrix", 128, 9},
                        {"square 5 x 5", 5, 5},
                        {"wide 3 x 6", 3, 6},
                        {"single column", 4, 1},
                        {"single row", 1, 4}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const int m = shape.m, n = shape.n;
        std::vector<double> a(size_t(m) * n);
        for (double& x : a) x = normal(rng);
        const factorised f = factorise(a, m, n);
        ASSERT_EQ(f.result, 1);
        const int k = std::min(m, n);
        std::vector<double> s(k);
        for (int i = 0; i < k; ++i) s[i] = f.a[i * n + i];
        for (int i = 0; i < k; ++i) {
            EXPECT_GE(s[i], 0.0);
            if (i > 0) {
                EXPECT_LE(s[i], s[i - 1]);
            }
            // A superdiagonal entry exists only while i+1 < n. The 4 x 1 column has none, and the
            // 1 x 4 row checks a[1].
            if (i + 1 < n) {
                EXPECT_NEAR(f.a[i * n + i + 1], 0.0, 1e-9) << "leftover superdiagonal";
            }
        }
        expect_orthogonal(f.u, m, 1e-10, "U");
        expect_orthogonal(f.vt, n, 1e-10, "V^T");
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                double sum = 0;
                // Only the first k columns of U and the first k rows of V^T take part. The rest
                // would multiply the zero part of Sigma.
                for (int q = 0; q < k; ++q) sum += f.u[i * m + q] * s[q] * f.vt[q * n + j];
                ASSERT_NEAR(sum, a[size_t(i) * n + j], 1e-10) << i << "," << j;
            }
        // Singular values squared are the eigenvalues of A^T A (or A A^T).
        const int d = std::min(m, n);
        std::vector<double> gram(size_t(d) * d, 0.0);
        // The Gram matrix is built on the smaller side: A^T A for tall or square inputs, A A^T for
        // wide ones. In both cases the sum runs over max(m, n). For 3 x 6, d is 3 and gram[i][j]
        // sums a[i][q]*a[j][q] over the 6 columns.
        for (int i = 0; i < d; ++i)
            for (int j = 0; j < d; ++j)
                for (int q = 0; q < std::max(m, n); ++q)
                    gram[i * d + j] += m >= n ? a[size_t(q) * n + i] * a[size_t(q) * n + j]
                                              : a[size_t(i) * n + q] * a[size_t(j) * n + q];
        const std::vector<double> ev = jacobi_eigenvalues(gram, d);
        // The tolerance grows with the largest eigenvalue. This keeps the check relative for the
        // tall case, whose eigenvalues grow with the row count.
        for (int i = 0; i < d; ++i) EXPECT_NEAR(s[i] * s[i], ev[i], 1e-9 * (1 + ev[0])) << "value " << i;
    }
}

TEST(svd_real_matrix, RankDeficientDesignHasANullVector) {
    // 128 x 9 of rank 8: the last column is a combination of the others.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    const int m = 128, n = 9;
    std::vector<double> a(size_t(m) * n);
    // The last column is the w-weighted sum of the first eight, so the rank is at most 8.
    const double w[8] = {0.5, -1, 2, 0.25, -0.75, 1.5, 0.1, -0.3};
    for (int i = 0; i < m; ++i) {
        double last = 0;
        for (int j = 0; j < 8; ++j) {
            a[i * n + j] = uni(rng);
            last += w[j] * a[i * n + j];
        }
        a[i * n + 8] = last;
    }
    const factorised f = factorise(a, m, n);
    ASSERT_EQ(f.result, 1);
    // The ninth singular value must vanish. Row 8 of V^T is then a null vector, checked below by A
    // v being near zero on every row.
    EXPECT_NEAR(f.a[8 * n + 8], 0.0, 1e-12);
    for (int i = 0; i < m; ++i) {
        double r = 0;
        for (int j = 0; j < n; ++j) r += a[i * n + j] * f.vt[8 * n + j];
        EXPECT_NEAR(r, 0.0, 1e-12) << "row " << i;
    }
}

// A null matrix, zero rows or a null U each give -1.
TEST(svd_real_matrix, InvalidArgumentsFail) {
    double a[4] = {1, 2, 3, 4}, u[4], v[4];
    EXPECT_EQ(svd_real_matrix(nullptr, 2, 2, u, v, 1e-12), -1);
    EXPECT_EQ(svd_real_matrix(a, 0, 2, u, v, 1e-12), -1);
    EXPECT_EQ(svd_real_matrix(a, 2, 2, nullptr, v, 1e-12), -1);
}

// sss follows the BLAS drotg convention: fg = {f, g} becomes {r, z} and cs receives {c, s}. For
// 4,3: r = 5, c = 0.8, s = 0.6, and z = s because |f| > |g|. For 3,-4, r takes g's sign (-5), c =
// -0.6, s = 0.8 and z = 1/c.
TEST(sss, GivensRotationAsDrotg) {
    struct {
        const char* what;
        double f, g, r, z, c, s;
    } const cases[] = {
        {"f dominant", 4, 3, 5, 0.6, 0.8, 0.6},
        {"g dominant carries g's sign", 3, -4, -5, 1 / -0.6, -0.6, 0.8},
        {"both zero", 0, 0, 0, 0, 1, 0},
        {"f zero", 0, 2, 2, 1, 0, 1},
    };
    for (const auto& c : cases) {
        double fg[2] = {c.f, c.g}, cs[2];
        palm_algorithm::sss(fg, cs);
        EXPECT_NEAR(fg[0], c.r, 1e-15) << c.what;
        EXPECT_NEAR(fg[1], c.z, 1e-12) << c.what;
        EXPECT_NEAR(cs[0], c.c, 1e-15) << c.what;
        EXPECT_NEAR(cs[1], c.s, 1e-15) << c.what;
    }
}

}  // namespace
