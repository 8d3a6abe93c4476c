// Near-infrared-to-visible homography of the calibration: normalisation of the
// crossings through each camera's model, the 128 x 9 DLT design matrix, its
// right singular vector of the smallest singular value, and the transfer check.
#include "algorithm/Calib_homography.h"

#include <vector>

#include "algorithm/Calib_svd.h"
#include "algorithm/Geometry.h"
#include "algorithm/camera_model.h"

namespace palm_algorithm {

namespace {

constexpr int HOMOGRAPHY_CROSSINGS = 64;
constexpr double HOMOGRAPHY_SVD_TOLERANCE = 1e-12;
constexpr double MAX_MEAN_TRANSFER_ERROR = 0.1;  // normalised units, ~28 px at a scale of 285

bool is_crossing_matrix(const matrix<double>& m) { return m.rows == HOMOGRAPHY_CROSSINGS && m.cols == 2 && m.data != nullptr; }

}  // namespace

// Each crossing is shifted by the principal point, passed through MappingBackward and divided by
// fx and fy. out is always 64 x 2, and rows beyond points.rows stay zero.
void NormalizePts(const matrix<double>& points, matrix<double>& out, const palm_struct::cp_single& camera) {
    out = matrix<double>(HOMOGRAPHY_CROSSINGS, 2);
    if (points.cols < 2 || points.data == nullptr) return;
    for (uint32_t i = 0; i < HOMOGRAPHY_CROSSINGS && i < points.rows; ++i) {
        const palm_struct::_point<double> raw{points[i][0] - camera.cx, points[i][1] - camera.cy};
        palm_struct::_point<double> u{0, 0};
        MappingBackward(raw, u, camera);
        out[i][0] = u.x / camera.fx;
        out[i][1] = u.y / camera.fy;
    }
}

// Maps each point of a through h, divides by the third coordinate and sums the distances to the
// matching points of b. The check passes when the mean is at most 0.1; for 64 points the sum may
// reach 6.4.
bool CheckHomoMatrix(const matrix<double>& a, const matrix<double>& b, const matrix<double>& h) {
    if (h.rows * h.cols != 9 || a.cols < 2 || b.cols < 2 || b.rows < a.rows) return false;
    const double* H = h.data;
    double sum = 0.0;
    for (uint32_t i = 0; i < a.rows; ++i) {
        const double x = a[i][0], y = a[i][1];
        const double w = H[6] * x + H[7] * y + H[8];
        const palm_struct::_point<double> mapped{(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w};
        sum += Dist(mapped, {b[i][0], b[i][1]});
    }
    return sum <= MAX_MEAN_TRANSFER_ERROR * a.rows;
}

int EstimateHomography(const matrix<double>& nir_points, const matrix<double>& vl_points,
                       const palm_struct::cp_single& nir, const palm_struct::cp_single& vl, double* h) {
    if (h == nullptr || !is_crossing_matrix(nir_points) || !is_crossing_matrix(vl_points)) return 0;
    matrix<double> N, Q;
    NormalizePts(nir_points, N, nir);
    NormalizePts(vl_points, Q, vl);

    matrix<double> design(2 * HOMOGRAPHY_CROSSINGS, 9);
    for (int i = 0; i < HOMOGRAPHY_CROSSINGS; ++i) {
        const double x = N[i][0], y = N[i][1], xp = Q[i][0], yp = Q[i][1];
        // Each correspondence contributes two rows of A h = 0, with h read as the 3 x 3 matrix row
        // by row.
        const double row_x[9] = {-x, -y, -1, 0, 0, 0, x * xp, y * xp, xp};
        const double row_y[9] = {0, 0, 0, -x, -y, -1, x * yp, y * yp, yp};
        for (int k = 0; k < 9; ++k) {
            design[2 * i][k] = row_x[k];
            design[2 * i + 1][k] = row_y[k];
        }
    }
    std::vector<double> u(size_t(2 * HOMOGRAPHY_CROSSINGS) * 2 * HOMOGRAPHY_CROSSINGS), vt(81);
    if (svd_real_matrix(design.data, 2 * HOMOGRAPHY_CROSSINGS, 9, u.data(), vt.data(), HOMOGRAPHY_SVD_TOLERANCE) < 0) return 0;

    matrix<double> homography(9, 1);
    // Row 8 of the 9 x 9 vt is taken as the nine coefficients.
    for (int k = 0; k < 9; ++k) homography.data[k] = vt[8 * 9 + k];
    if (!CheckHomoMatrix(N, Q, homography)) return 0;
    // h is written only after the transfer check passes, so a failed estimate leaves the caller's
    // array unchanged.
    for (int k = 0; k < 9; ++k) h[k] = homography.data[k];
    return 1;
}

}  // namespace palm_algorithm
