// Golub-Kahan-Reinsch singular value factorisation for the calibration. The
// matrix is reduced to upper bidiagonal form by Householder reflections from the
// left (columns) and the right (rows), U (full m x m) and V are accumulated from
// the reflections, and implicit-shift QR sweeps chase the bulge with Givens
// rotations until every superdiagonal element is negligible. Converged values
// are made non-negative and sorted into non-increasing order, their vectors
// following them. Indices inside run from 1, as in the textbook statement.
#include "algorithm/Calib_svd.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace palm_algorithm {

namespace {

// Limit on QR sweeps between two converged values. The counter is reset each time a value
// converges, so the total number of sweeps may exceed it.
constexpr int MAX_SWEEPS_PER_VALUE = 60;

// Returns |magnitude| carrying the sign of sign_source. A zero source counts as positive.
double sign_of(double magnitude, double sign_source) {
    return sign_source >= 0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// Plane rotation of two columns (given by their element accessor).
template <typename At>
void rotate_columns(int count, At at, int col_x, int col_y, double c, double s) {
    // Works on rows 1..count through the 1-based accessor: x becomes c x + s y and y becomes c y -
    // s x, the same rotation on every row.
    for (int i = 1; i <= count; ++i) {
        double& x = at(i, col_x);
        double& y = at(i, col_y);
        const double t = c * x + s * y;
        y = c * y - s * x;
        x = t;
    }
}

}  // namespace

// Builds a plane rotation from fg = (f, g). On return c = f / r, s = g / r and r = ±sqrt(f² + g²),
// so c f + s g = r and c g - s f = 0. r carries the sign of the larger input, and z is s when |f|
// > |g|, else 1 / c (or 1 when c is 0). Example: f = 3, g = 4 give r = 5, c = 0.6, s = 0.8 and z =
// 1 / 0.6. Two zero inputs give c = 1, s = 0.
void sss(double* fg, double* cs) {
    const double f = fg[0];
    const double g = fg[1];
    const double roe = std::fabs(f) > std::fabs(g) ? f : g;
    const double scale = std::fabs(f) + std::fabs(g);
    double r, z, c, s;
    if (scale == 0.0) {
        c = 1.0;
        s = 0.0;
        r = 0.0;
        z = 0.0;
    } else {
        // Dividing by |f| + |g| before squaring keeps the squares from overflowing or
        // underflowing.
        r = scale * std::sqrt((f / scale) * (f / scale) + (g / scale) * (g / scale));
        if (roe < 0) r = -r;
        c = f / r;
        s = g / r;
        z = 1.0;
        if (std::fabs(f) > std::fabs(g)) z = s;
        if (std::fabs(g) >= std::fabs(f) && c != 0.0) z = 1.0 / c;
    }
    fg[0] = r;
    fg[1] = z;
    cs[0] = c;
    cs[1] = s;
}

// Writes the 0-based values s onto a's diagonal and e onto its first superdiagonal, then
// transposes the n x n v in place, so the caller receives V transposed, row by row. Other entries
// of a keep whatever the reduction left there.
void ppp(double* a, double* e, double* s, double* v, int m, int n) {
    const int diag = std::min(m, n);
    for (int k = 0; k < diag; ++k) {
        a[k * n + k] = s[k];
        if (k + 1 < n) a[k * n + k + 1] = e[k];
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) std::swap(v[i * n + j], v[j * n + i]);
}

// a is m x n row-major and is overwritten. u receives the full m x m left vectors, and v receives
// the right vectors as V transposed through ppp. Returns 1, or -1 for null or empty input and when
// a value needs MAX_SWEEPS_PER_VALUE sweeps. In the last case a and v still receive the partial
// result.
int svd_real_matrix(double* a, int m, int n, double* u, double* v, double eps) {
    if (a == nullptr || u == nullptr || v == nullptr || m < 1 || n < 1) return -1;

    // Storage is sized for 1-based indexing up to max(m, n) + 1.
    const int len = std::max(m, n) + 1;
    std::vector<double> s_store(len + 1, 0.0), e_store(len + 1, 0.0), work(len + 1, 0.0);
    double* s = s_store.data();  // s[1..], e[1..], work[1..]
    double* e = e_store.data();
    auto X = [&](int i, int j) -> double& { return a[(i - 1) * n + (j - 1)]; };
    auto U = [&](int i, int j) -> double& { return u[(i - 1) * m + (j - 1)]; };
    auto V = [&](int i, int j) -> double& { return v[(i - 1) * n + (j - 1)]; };

    // Every entry of u and v is cleared first.
    for (int i = 0; i < m * m; ++i) u[i] = 0.0;
    for (int i = 0; i < n * n; ++i) v[i] = 0.0;

    // Householder bidiagonalisation.
    const int nct = std::min(m - 1, n);
    // There are nct column reflections and nrt row reflections. For a 2 x 2 matrix nct = 1 and nrt
    // = 0, so only one column reflection is made and the QR phase does the rest.
    const int nrt = std::max(0, std::min(n - 2, m));
    const int lu = std::max(nct, nrt);
    for (int l = 1; l <= lu; ++l) {
        const int lp1 = l + 1;
        // Column reflection: s[l] is the norm of X(l..m, l), given X(l, l)'s sign so that adding 1
        // to the scaled lead entry cannot cancel. After negation, s[l] is the new diagonal value.
        // A zero column makes no reflection, and s[l] stays 0.
        if (l <= nct) {
            double norm = 0.0;
            for (int i = l; i <= m; ++i) norm += X(i, l) * X(i, l);
            s[l] = std::sqrt(norm);
            if (s[l] != 0.0) {
                if (X(l, l) != 0.0) s[l] = sign_of(s[l], X(l, l));
                const double inv = 1.0 / s[l];
                for (int i = l; i <= m; ++i) X(i, l) *= inv;
                X(l, l) += 1.0;
            }
            s[l] = -s[l];
        }
        // The reflection is applied to each later column, and row l of the result is copied into
        // e, from which the row reflection is built.
        for (int j = lp1; j <= n; ++j) {
            if (l <= nct && s[l] != 0.0) {
                double dot = 0.0;
                for (int i = l; i <= m; ++i) dot += X(i, l) * X(i, j);
                const double t = -dot / X(l, l);
                for (int i = l; i <= m; ++i) X(i, j) += t * X(i, l);
            }
            e[j] = X(l, j);
        }
        // The Householder vector is kept in U's column l for the accumulation below.
        if (l <= nct)
            for (int i = l; i <= m; ++i) U(i, l) = X(i, l);
        // Row reflection on e[l+1..n], built the same way. e[l] becomes the superdiagonal value,
        // and the reflection is applied to the rows below through work, which holds rows l+1..m of
        // X multiplied by e.
        if (l <= nrt) {
            double norm = 0.0;
            for (int i = lp1; i <= n; ++i) norm += e[i] * e[i];
            e[l] = std::sqrt(norm);
            if (e[l] != 0.0) {
                if (e[lp1] != 0.0) e[l] = sign_of(e[l], e[lp1]);
                const double inv = 1.0 / e[l];
                for (int i = lp1; i <= n; ++i) e[i] *= inv;
                e[lp1] += 1.0;
            }
            e[l] = -e[l];
            if (lp1 <= m && e[l] != 0.0) {
                for (int i = lp1; i <= m; ++i) work[i] = 0.0;
                for (int j = lp1; j <= n; ++j)
                    for (int i = lp1; i <= m; ++i) work[i] += e[j] * X(i, j);
                for (int j = lp1; j <= n; ++j) {
                    const double t = -e[j] / e[lp1];
                    for (int i = lp1; i <= m; ++i) X(i, j) += t * work[i];
                }
            }
            // The row Householder vector is kept in V's column l.
            for (int i = lp1; i <= n; ++i) V(i, l) = e[i];
        }
    }

    // The bidiagonal matrix of order p.
    int p = std::min(n, m + 1);
    const int nctp1 = nct + 1;
    const int nrtp1 = nrt + 1;
    if (nct < n) s[nctp1] = X(nctp1, nctp1);
    if (m < p) s[p] = 0.0;
    if (nrtp1 < p) e[nrtp1] = X(nrtp1, p);
    e[p] = 0.0;

    // Accumulate U.
    for (int j = nctp1; j <= m; ++j) {
        for (int i = 1; i <= m; ++i) U(i, j) = 0.0;
        U(j, j) = 1.0;
    }
    // Goes backwards over the reflections: each one is applied to the later columns, then its own
    // column becomes the reflection's first column. s[l] = 0 means no reflection was made, so the
    // column is an identity column.
    for (int l = nct; l >= 1; --l) {
        if (s[l] != 0.0) {
            for (int j = l + 1; j <= m; ++j) {
                double dot = 0.0;
                for (int i = l; i <= m; ++i) dot += U(i, l) * U(i, j);
                const double t = -dot / U(l, l);
                for (int i = l; i <= m; ++i) U(i, j) += t * U(i, l);
            }
            for (int i = l; i <= m; ++i) U(i, l) = -U(i, l);
            U(l, l) += 1.0;
            for (int i = 1; i < l; ++i) U(i, l) = 0.0;
        } else {
            for (int i = 1; i <= m; ++i) U(i, l) = 0.0;
            U(l, l) = 1.0;
        }
    }

    // Accumulate V.
    for (int l = n; l >= 1; --l) {
        // V is formed the same way, except that column l is reset to a unit vector once its
        // reflection has been applied to the columns after it.
        const int lp1 = l + 1;
        if (l <= nrt && e[l] != 0.0) {
            for (int j = lp1; j <= n; ++j) {
                double dot = 0.0;
                for (int i = lp1; i <= n; ++i) dot += V(i, l) * V(i, j);
                const double t = -dot / V(lp1, l);
                for (int i = lp1; i <= n; ++i) V(i, j) += t * V(i, l);
            }
        }
        for (int i = 1; i <= n; ++i) V(i, l) = 0.0;
        V(l, l) = 1.0;
    }

    // QR sweeps on the bidiagonal matrix.
    const int pp = p;
    int sweeps = 0;
    double fg[2], cs[2];
    while (p > 0) {
        // Too many sweeps: the partial values are written out anyway before returning -1.
        if (sweeps >= MAX_SWEEPS_PER_VALUE) {
            ppp(a, e + 1, s + 1, v, m, n);
            return -1;
        }
        // Find the active block: kind 1 = s(p) negligible, 2 = s(l) negligible,
        // 3 = QR sweep on l..p, 4 = e(p-1) negligible (s(p) has converged).
        int l;
        // l becomes the last index below p whose superdiagonal is negligible beside its two
        // diagonal neighbours, and it falls to 0 when there is none.
        for (l = p - 1; l >= 1; --l) {
            if (std::fabs(e[l]) <= eps * (std::fabs(s[l]) + std::fabs(s[l + 1]))) {
                e[l] = 0.0;
                break;
            }
        }
        int kind;
        if (l == p - 1) {
            kind = 4;
        } else {
            int ls;
            // Searches from p downwards for a diagonal value that is negligible beside its
            // adjacent superdiagonals. Where it is found decides between deflation (kind 1), a
            // split (kind 2) and a sweep (kind 3).
            for (ls = p; ls > l; --ls) {
                double test = 0.0;
                if (ls != p) test += std::fabs(e[ls]);
                if (ls != l + 1) test += std::fabs(e[ls - 1]);
                if (std::fabs(s[ls]) <= eps * test) {
                    s[ls] = 0.0;
                    break;
                }
            }
            if (ls == l) {
                kind = 3;
            } else if (ls == p) {
                kind = 1;
            } else {
                kind = 2;
                l = ls;
            }
        }
        // From here on, l is the first index of the block being worked on.
        ++l;

        switch (kind) {
        case 1: {  // deflate a negligible s(p)
            // Rotations on columns k and p remove e(p-1) by chasing it up to l, updating only V.
            double f = e[p - 1];
            e[p - 1] = 0.0;
            for (int k = p - 1; k >= l; --k) {
                fg[0] = s[k];
                fg[1] = f;
                sss(fg, cs);
                s[k] = fg[0];
                if (k != l) {
                    f = -cs[1] * e[k - 1];
                    e[k - 1] = cs[0] * e[k - 1];
                }
                rotate_columns(n, V, k, p, cs[0], cs[1]);
            }
            break;
        }
        case 2: {  // split at a negligible s(l - 1)
            // The element e(l-1), left beside a zero diagonal, is chased to the right along row
            // l-1 with rotations applied to U.
            double f = e[l - 1];
            e[l - 1] = 0.0;
            for (int k = l; k <= p; ++k) {
                fg[0] = s[k];
                fg[1] = f;
                sss(fg, cs);
                s[k] = fg[0];
                f = -cs[1] * e[k];
                e[k] = cs[0] * e[k];
                if (k <= m) rotate_columns(m, U, k, l - 1, cs[0], cs[1]);
            }
            break;
        }
        case 3: {  // one implicit-shift QR sweep
            // Every involved value is divided by the largest magnitude among them, so the squares
            // in the shift stay in range.
            const double scale = std::max({std::fabs(s[p]), std::fabs(s[p - 1]), std::fabs(e[p - 1]), std::fabs(s[l]),
                                           std::fabs(e[l])});
            const double sp = s[p] / scale;
            const double spm1 = s[p - 1] / scale;
            const double epm1 = e[p - 1] / scale;
            const double sl = s[l] / scale;
            const double el = e[l] / scale;
            const double b = ((spm1 + sp) * (spm1 - sp) + epm1 * epm1) / 2.0;
            const double c = (sp * epm1) * (sp * epm1);
            // The shift comes from the trailing 2 x 2 block of B transposed times B. It is
            // computed as c / (b ± sqrt(b² + c)), which avoids subtracting nearly equal numbers. b
            // = c = 0 gives no shift.
            double shift = 0.0;
            if (b != 0.0 || c != 0.0) {
                shift = std::sqrt(b * b + c);
                if (b < 0.0) shift = -shift;
                shift = c / (b + shift);
            }
            // f and g start the bulge at l. Each step applies a right rotation (V columns k and
            // k+1), then a left rotation (U), pushing the bulge to k+1 until it leaves at p.
            double f = (sl + sp) * (sl - sp) + shift;
            double g = sl * el;
            for (int k = l; k <= p - 1; ++k) {
                fg[0] = f;
                fg[1] = g;
                sss(fg, cs);
                f = fg[0];
                if (k != l) e[k - 1] = f;
                f = cs[0] * s[k] + cs[1] * e[k];
                e[k] = cs[0] * e[k] - cs[1] * s[k];
                g = cs[1] * s[k + 1];
                s[k + 1] = cs[0] * s[k + 1];
                rotate_columns(n, V, k, k + 1, cs[0], cs[1]);
                fg[0] = f;
                fg[1] = g;
                sss(fg, cs);
                f = fg[0];
                s[k] = f;
                f = cs[0] * e[k] + cs[1] * s[k + 1];
                s[k + 1] = -cs[1] * e[k] + cs[0] * s[k + 1];
                g = cs[1] * e[k + 1];
                e[k + 1] = cs[0] * e[k + 1];
                if (k < m) rotate_columns(m, U, k, k + 1, cs[0], cs[1]);
            }
            // The bulge's last value becomes the new e(p-1), and the sweep counts towards the
            // limit.
            e[p - 1] = f;
            ++sweeps;
            break;
        }
        default: {  // s(l) has converged
            // A converged negative value is negated together with its V column, so all values end
            // non-negative.
            if (s[l] < 0.0) {
                s[l] = -s[l];
                for (int i = 1; i <= n; ++i) V(i, l) = -V(i, l);
            }
            // Moves the new value down past smaller ones, up to the original order pp, swapping V
            // and U columns only within their bounds n and m.
            while (l != pp && s[l] < s[l + 1]) {
                std::swap(s[l], s[l + 1]);
                if (l < n)
                    for (int i = 1; i <= n; ++i) std::swap(V(i, l), V(i, l + 1));
                if (l < m)
                    for (int i = 1; i <= m; ++i) std::swap(U(i, l), U(i, l + 1));
                ++l;
            }
            // The counter is reset, and the block shrinks by one.
            sweeps = 0;
            --p;
            break;
        }
        }
    }
    // All values have converged: final write of the values and of V transposed.
    ppp(a, e + 1, s + 1, v, m, n);
    return 1;
}

}  // namespace palm_algorithm
