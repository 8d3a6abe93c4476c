// Levenberg-Marquardt optimiser of the circle-family model used by the
// calibration's intrinsic estimation: residuals and their analytic Jacobian,
// the damped normal equations solved by Gauss-Jordan inversion, and the
// textbook iteration (mu from 1e-3 times the largest diagonal element of J^T J,
// nu starting at 2, gain-ratio update of mu, stops on gradient, step and count).
#include "algorithm/LM_Optimize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace palm_algorithm {

namespace {

// Degrees to radians with pi taken as 3.14159265359.
constexpr double THETA_TO_RADIANS = 0.017453292519944444;
constexpr double INITIAL_DAMPING = 0.001;

struct curve_params {
    double x0, y0, sin_t, cos_t, e;
};

curve_params family_of(const matrix<double>& P) {
    curve_params c{P.data[0], P.data[1], 0, 0, P.data[3]};
    const double theta = P.data[2] * THETA_TO_RADIANS;
    c.sin_t = std::sin(theta);
    c.cos_t = std::cos(theta);
    return c;
}

// Walks the samples curve by curve, calling visit(curve, column) for every
// owned sample. Counts are truncated towards zero; a negative, non-numeric or
// overlong count is cut to what the samples hold, so a bad count cannot read
// past X.
template <typename Visit>
void for_each_sample(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, Visit visit) {
    if (P.rows < 4 || X.rows < 2 || Y.data == nullptr) return;
    const uint32_t curves = std::min<uint32_t>(Y.rows, P.rows - 4);
    uint32_t column = 0;
    for (uint32_t j = 0; j < curves; ++j) {
        const double count = Y.data[size_t(j) * Y.cols];
        const double room = double(X.cols - column);
        const uint32_t n = count >= 1 ? static_cast<uint32_t>(std::min(count, room)) : 0;
        for (uint32_t i = 0; i < n; ++i) visit(j, column + i);
        column += n;
    }
}

double distance_from_centre(const curve_params& c, double m, double x, double y) {
    const double dx = x - c.x0;
    const double dy = y - c.y0;
    return std::sqrt(dy * dy + dx * dx + m * m - 2 * m * (dx * c.sin_t + dy * c.cos_t));
}

// Inverts B in place; false on a zero or non-finite pivot (B is then partly
// reduced and must not be used).
bool gauss_jordan_invert(matrix<double>& B) {
    const uint32_t n = B.rows;
    std::vector<uint32_t> pivot_row(n), pivot_col(n);
    auto at = [&](uint32_t i, uint32_t j) -> double& { return B.data[size_t(i) * n + j]; };
    for (uint32_t k = 0; k < n; ++k) {
        double best = std::fabs(at(k, k));
        pivot_row[k] = k;
        pivot_col[k] = k;
        for (uint32_t i = k; i < n; ++i)
            for (uint32_t j = k; j < n; ++j)
                if (std::fabs(at(i, j)) > best) {
                    best = std::fabs(at(i, j));
                    pivot_row[k] = i;
                    pivot_col[k] = j;
                }
        if (best == 0.0 || !std::isfinite(best)) return false;
        if (pivot_row[k] != k)
            for (uint32_t j = 0; j < n; ++j) std::swap(at(k, j), at(pivot_row[k], j));
        if (pivot_col[k] != k)
            for (uint32_t i = 0; i < n; ++i) std::swap(at(i, k), at(i, pivot_col[k]));
        at(k, k) = 1.0 / at(k, k);
        for (uint32_t j = 0; j < n; ++j)
            if (j != k) at(k, j) *= at(k, k);
        for (uint32_t i = 0; i < n; ++i)
            if (i != k)
                for (uint32_t j = 0; j < n; ++j)
                    if (j != k) at(i, j) -= at(i, k) * at(k, j);
        for (uint32_t i = 0; i < n; ++i)
            if (i != k) at(i, k) = -at(i, k) * at(k, k);
    }
    for (uint32_t k = n; k-- > 0;) {
        if (pivot_col[k] != k)
            for (uint32_t j = 0; j < n; ++j) std::swap(at(k, j), at(pivot_col[k], j));
        if (pivot_row[k] != k)
            for (uint32_t i = 0; i < n; ++i) std::swap(at(i, k), at(i, pivot_row[k]));
    }
    return true;
}

// The damped step; false when the system is singular or the step not finite.
bool damped_step(const matrix<double>& A, double mu, const matrix<double>& g, matrix<double>& h) {
    if (A.rows == 0 || A.rows != A.cols || g.rows != A.rows || g.cols != 1) return false;
    matrix<double> B(A);
    for (uint32_t i = 0; i < B.rows; ++i) B[i][i] += mu;
    if (!gauss_jordan_invert(B)) return false;
    h = (B * g) * -1.0;
    for (uint32_t i = 0; i < h.rows; ++i)
        if (!std::isfinite(h.data[i])) return false;
    return true;
}

double half_sum_of_squares(const matrix<double>& v) {
    double sum = 0.0;
    for (uint32_t i = 0; i < v.rows; ++i) sum += v.data[i] * v.data[i];
    return 0.5 * sum;
}

}  // namespace

void CalcVector_f(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& f) {
    f = matrix<double>(static_cast<int>(X.cols), 1);
    if (P.rows < 4) return;
    const curve_params c = family_of(P);
    const double* xs = X[0];
    const double* ys = X[1];
    for_each_sample(P, X, Y, [&](uint32_t j, uint32_t col) {
        const double m = P.data[4 + j];
        f.data[col] = distance_from_centre(c, m, xs[col], ys[col]) - std::sqrt(m * m + c.e * c.e);
    });
}

void CalcMatrix_J(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& J) {
    J = matrix<double>(static_cast<int>(X.cols), static_cast<int>(P.rows));
    if (P.rows < 4) return;
    const curve_params c = family_of(P);
    const double* xs = X[0];
    const double* ys = X[1];
    for_each_sample(P, X, Y, [&](uint32_t j, uint32_t col) {
        const double m = P.data[4 + j];
        const double x = xs[col], y = ys[col];
        const double dx = x - c.x0, dy = y - c.y0;
        const double d = distance_from_centre(c, m, x, y);
        const double r = std::sqrt(m * m + c.e * c.e);
        double* row = J[col];
        row[0] = (c.x0 + m * c.sin_t - x) / d;
        row[1] = (c.y0 + m * c.cos_t - y) / d;
        row[2] = m * THETA_TO_RADIANS * (dy * c.sin_t - dx * c.cos_t) / d;
        row[3] = -c.e / r;
        row[4 + j] = (m - dx * c.sin_t - dy * c.cos_t) / d - m / r;
    });
}

void CalcMatrix_A(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& A) {
    matrix<double> J;
    CalcMatrix_J(P, X, Y, J);
    matrix<double> Jt(J);
    Jt.transpose();
    A = Jt * J;
}

void CalcVector_g(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& g) {
    matrix<double> J, f;
    CalcMatrix_J(P, X, Y, J);
    CalcVector_f(P, X, Y, f);
    J.transpose();
    g = J * f;
}

void CalcVector_l(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, const matrix<double>& h,
                  matrix<double>& l) {
    matrix<double> J, f;
    CalcMatrix_J(P, X, Y, J);
    CalcVector_f(P, X, Y, f);
    l = f + J * h;
}

double CalcValue_F(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y) {
    matrix<double> f;
    CalcVector_f(P, X, Y, f);
    return half_sum_of_squares(f);
}

double CalcValue_L(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, const matrix<double>& h) {
    matrix<double> l;
    CalcVector_l(P, X, Y, h, l);
    return half_sum_of_squares(l);
}

double CalcResidue(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y) {
    matrix<double> f;
    CalcVector_f(P, X, Y, f);
    double sum = 0.0;
    for (uint32_t i = 0; i < f.rows; ++i) sum += f.data[i] * f.data[i];
    return sum;
}

double GetMaxDiagElement(const matrix<double>& A) {
    if (A.rows == 0 || A.rows != A.cols || A.data == nullptr) return 0.0;
    double best = A[0][0];
    for (uint32_t i = 1; i < A.rows; ++i)
        if (A[i][i] > best) best = A[i][i];
    return best;
}

void CalcVector_h(const matrix<double>& A, double mu, const matrix<double>& g, matrix<double>& h) {
    if (!damped_step(A, mu, g, h)) h = matrix<double>(static_cast<int>(g.rows), static_cast<int>(g.cols));
}

double CalcValue_rou(const matrix<double>& x, const matrix<double>& x_new, const matrix<double>& X,
                     const matrix<double>& Y, const matrix<double>& h) {
    const matrix<double> zero(static_cast<int>(h.rows), static_cast<int>(h.cols));
    const double predicted = CalcValue_L(x, X, Y, zero) - CalcValue_L(x, X, Y, h);
    if (predicted == 0.0) return 0.0;
    const double actual = CalcValue_F(x, X, Y) - CalcValue_F(x_new, X, Y);
    // Written so that a NaN decrease rejects the step rather than slipping
    // through both sign tests.
    if (!(predicted >= 0.0) || !(actual >= 0.0)) return -1.0;
    return actual / predicted;
}

namespace {

// Residuals and Jacobian at one parameter vector, with the products the
// iteration needs. The iteration evaluates each point once and reuses it; the
// values are those the separate Calc* functions give.
struct evaluation {
    matrix<double> f, J, A, g;

    void at(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, const matrix<double>* known_f) {
        if (known_f != nullptr) {
            f = *known_f;
        } else {
            CalcVector_f(P, X, Y, f);
        }
        CalcMatrix_J(P, X, Y, J);
        matrix<double> Jt(J);
        Jt.transpose();
        A = Jt * J;
        g = Jt * f;
    }
    // L(h) = 1/2 sum (f + J h)^2.
    double model(const matrix<double>& h) const { return half_sum_of_squares(f + J * h); }
};

}  // namespace

double LM_Optimize(const matrix<double>& X, const matrix<double>& Y, matrix<double>& P0, matrix<double>& P,
                   double eps1, double eps2, int kmax) {
    matrix<double> x(P0);
    evaluation here;
    here.at(x, X, Y, nullptr);
    double mu = INITIAL_DAMPING * GetMaxDiagElement(here.A);
    double nu = 2.0;

    // The stopping tests are phrased "not clearly above the tolerance", so a
    // NaN gradient or step ends the fit instead of running it to kmax.
    if (here.g.norminf() > eps1) {
        for (int k = 0; k < kmax; ++k) {
            matrix<double> h;
            if (!damped_step(here.A, mu, here.g, h)) break;
            if (!(h.norm1() > eps2 * (x.norm1() + eps2))) break;
            const matrix<double> x_new = x + h;

            // Gain ratio, as CalcValue_rou computes it.
            const matrix<double> zero(static_cast<int>(h.rows), static_cast<int>(h.cols));
            const double predicted = here.model(zero) - here.model(h);
            matrix<double> f_new;
            double rho = 0.0;
            if (predicted != 0.0) {
                CalcVector_f(x_new, X, Y, f_new);
                const double actual = half_sum_of_squares(here.f) - half_sum_of_squares(f_new);
                rho = (!(predicted >= 0.0) || !(actual >= 0.0)) ? -1.0 : actual / predicted;
            }
            if (rho == 0.0) break;
            if (rho > 0.0) {
                x = x_new;
                here.at(x, X, Y, &f_new);
                const double t = 2.0 * rho - 1.0;
                mu *= std::max(0.3333333333333333, 1.0 - t * t * t);
                nu = 2.0;
                if (!(here.g.norminf() > eps1)) break;
            } else {
                mu *= nu;
                nu *= 2.0;
            }
        }
    }
    P = x;
    return CalcResidue(x, X, Y);
}

}  // namespace palm_algorithm
