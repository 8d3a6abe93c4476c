// Sub-pixel crossing refinement for the calibration's grid extraction. Each
// crossing is refined on its own: the neighbourhood is resampled at the point's
// sub-pixel position by linear interpolation, its gradients are weighted with a
// Gaussian window, and the point where every weighted gradient is perpendicular
// to its offset is solved from the 2 x 2 normal equations. Near a straight edge
// (ill-conditioned normal matrix) the solution is only trusted across the edge;
// along it the point keeps its place.
#include "algorithm/Calib_refine.h"

#include <cmath>

#include "algorithm/Calib_svd.h"

namespace palm_algorithm {

namespace {

constexpr int WINDOW = 11;              // gradient window, offsets -5..5
constexpr int HALF_WINDOW = 5;
constexpr double WEIGHT_FALLOFF = 0.2 * 0.2;
constexpr int MAX_ITERATIONS = 10;
constexpr double CONVERGED_STEP = 0.005;
constexpr double EDGE_CONDITION = 50.0;  // s1 / s2 above this: an edge, not a corner
constexpr double SVD_TOLERANCE = 1e-6;
constexpr double MAX_MOVE = 5.0;
// Points beyond this are not image positions; they end their iteration (also
// keeps the integer conversion below defined).
constexpr double COORDINATE_LIMIT = 1e6;

// First and count of the sample window along one axis of `size` pixels
// around the rounded position `centre`.
void window_span(int centre, int size, int& first, int& count) {
    if (centre < 7) {
        first = 0;
        count = 16;
    } else if (centre + 6 < size - 1) {
        first = centre - 7;
        count = 15;
    } else {
        first = size - 14;
        count = 14;
    }
}

// Interpolation kernel sampling at +frac through conv2's flip.
matrix<double> shift_kernel(double frac, bool horizontal) {
    matrix<double> k(horizontal ? 1 : 3, horizontal ? 3 : 1);
    if (frac > 0) {
        k.data[0] = frac;
        k.data[1] = 1 - frac;
        k.data[2] = 0;
    } else {
        k.data[0] = 0;
        k.data[1] = 1 + frac;
        k.data[2] = -frac;
    }
    return k;
}

int whole_part_of_half_up(double v) { return static_cast<int>(v + 0.5); }

}  // namespace

void conv2(matrix<double>& M, const matrix<double>& K) {
    const int kr = static_cast<int>(K.rows), kc = static_cast<int>(K.cols);
    if (kr % 2 == 0 || kc % 2 == 0 || K.data == nullptr || M.data == nullptr) return;
    const matrix<double> T(M);
    const int rows = static_cast<int>(M.rows), cols = static_cast<int>(M.cols);
    const int hr = kr / 2, hc = kc / 2;
    for (int i = hr; i < rows - hr; ++i)
        for (int j = hc; j < cols - hc; ++j) {
            double sum = 0.0;
            for (int a = 0; a < kr; ++a)
                for (int b = 0; b < kc; ++b) sum += K[kr - 1 - a][kc - 1 - b] * T[i - hr + a][j - hc + b];
            M[i][j] = sum;
        }
}

void gradient(const matrix<double>& M, matrix<double>& gx, matrix<double>& gy) {
    const int R = static_cast<int>(M.rows), C = static_cast<int>(M.cols);
    gx = matrix<double>(R, C);
    gy = matrix<double>(R, C);
    if (M.data == nullptr) return;
    if (C >= 2)
        for (int i = 0; i < R; ++i) {
            gx[i][0] = M[i][1] - M[i][0];
            gx[i][C - 1] = M[i][C - 1] - M[i][C - 2];
            for (int j = 1; j < C - 1; ++j) gx[i][j] = (M[i][j + 1] - M[i][j - 1]) * 0.5;
        }
    if (R >= 2)
        for (int j = 0; j < C; ++j) {
            gy[0][j] = M[1][j] - M[0][j];
            gy[R - 1][j] = M[R - 1][j] - M[R - 2][j];
            for (int i = 1; i < R - 1; ++i) gy[i][j] = (M[i + 1][j] - M[i - 1][j]) * 0.5;
        }
}

int RefineCrossPoint(const palm_share::palm_image& image, const matrix<double>& start, matrix<double>& out) {
    if (out.rows != start.rows || out.cols != start.cols) out = matrix<double>(int(start.rows), int(start.cols));
    if (start.cols < 2 || start.data == nullptr) return 1;

    double G[WINDOW][WINDOW], X[WINDOW][WINDOW], Y[WINDOW][WINDOW];
    for (int r = 0; r < WINDOW; ++r)
        for (int c = 0; c < WINDOW; ++c) {
            G[r][c] = std::exp(-double((r - HALF_WINDOW) * (r - HALF_WINDOW) + (c - HALF_WINDOW) * (c - HALF_WINDOW)) *
                               WEIGHT_FALLOFF);
            X[r][c] = c - HALF_WINDOW;
            Y[r][c] = r - HALF_WINDOW;
        }

    const int width = image.IsValid() ? image.GetWidth() : 0;
    const int height = image.IsValid() ? image.GetHeight() : 0;
    matrix<double> P(start);

    for (uint32_t i = 0; i < P.rows; ++i) {
        double dx = 1.0, dy = 1.0;
        for (int it = 0; it < MAX_ITERATIONS && std::sqrt(dx * dx + dy * dy) > CONVERGED_STEP; ++it) {
            const double x = P[i][0], y = P[i][1];
            if (!(std::fabs(x) < COORDINATE_LIMIT && std::fabs(y) < COORDINATE_LIMIT)) break;
            const int xr = whole_part_of_half_up(x), yr = whole_part_of_half_up(y);
            const double sx = x - xr, sy = y - yr;

            int c0, nc, r0, nr;
            window_span(xr, width, c0, nc);
            window_span(yr, height, r0, nr);
            matrix<double> W(nr, nc);
            for (int r = 0; r < nr; ++r)
                for (int c = 0; c < nc; ++c) {
                    const int py = r0 + r, px = c0 + c;
                    W[r][c] = (px >= 0 && px < width && py >= 0 && py < height)
                                  ? image.GetBuffer()[size_t(py) * width + px]
                                  : 0.0;
                }
            conv2(W, shift_kernel(sx, true));
            conv2(W, shift_kernel(sy, false));
            const matrix<double> T = W.sub_matrix(1, 1, 13, 13);
            matrix<double> gx_full, gy_full;
            gradient(T, gx_full, gy_full);
            const matrix<double> gx = gx_full.sub_matrix(1, 1, WINDOW, WINDOW);
            const matrix<double> gy = gy_full.sub_matrix(1, 1, WINDOW, WINDOW);

            double sxx = 0, syy = 0, sxy = 0, b1 = 0, b2 = 0;
            for (int r = 0; r < WINDOW; ++r)
                for (int c = 0; c < WINDOW; ++c) {
                    const double g = G[r][c], u = gx[r][c], v = gy[r][c];
                    const double xa = X[r][c] + x, ya = Y[r][c] + y;
                    sxx += g * u * u;
                    syy += g * v * v;
                    sxy += g * u * v;
                    b1 += g * u * u * xa + g * u * v * ya;
                    b2 += g * u * v * xa + g * v * v * ya;
                }

            double qx = 0, qy = 0;
            const double det = sxx * syy - sxy * sxy;
            if (det != 0.0) {
                qx = (syy * b1 - b2 * sxy) / det;
                qy = (sxx * b2 - b1 * sxy) / det;
                double a[4] = {sxx, sxy, sxy, syy}, u[4], vt[4];
                const int converged = svd_real_matrix(a, 2, 2, u, vt, SVD_TOLERANCE);
                const double s1 = a[0], s2 = a[3];
                // An edge rather than a corner: along the edge (r, the second
                // right singular vector) the fit is undetermined, so the point
                // is moved back to its own position along r by the signed
                // projection of the offset onto r.
                if (converged < 0 || s2 == 0.0 || !(s1 / s2 <= EDGE_CONDITION)) {
                    const double rx = vt[2], ry = vt[3];
                    const double t = (x - qx) * rx + (y - qy) * ry;
                    qx += t * rx;
                    qy += t * ry;
                }
            }
            dx = x - qx;
            dy = y - qy;
            P[i][0] = qx;
            P[i][1] = qy;
        }
    }

    for (uint32_t i = 0; i < P.rows; ++i) {
        const bool kept = std::fabs(P[i][0] - start[i][0]) <= MAX_MOVE && std::fabs(P[i][1] - start[i][1]) <= MAX_MOVE;
        out[i][0] = kept ? P[i][0] : start[i][0];
        out[i][1] = kept ? P[i][1] : start[i][1];
    }
    return 1;
}

}  // namespace palm_algorithm
