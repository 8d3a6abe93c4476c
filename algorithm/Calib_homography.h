// Homography between the two cameras of the sensor. After each camera's
// distortion is removed and its coordinates normalised with its own record,
// the 64 grid crossings seen by the near-infrared camera and the same crossings
// seen by the visible camera are related by a plane homography, estimated by
// the direct linear transform over all 64 correspondences and accepted only
// when it reproduces the visible crossings closely. The nine values (row-major,
// unit length, sign as the factorisation gives it) map a normalised
// near-infrared point to the normalised visible point.
#pragma once

#include "algorithm/calib_struct.h"
#include "algorithm/matrix.h"

namespace palm_algorithm {

// 1 and h[0..8] written on success; 0 (h untouched) when the crossing matrices
// are not 64 x 2, the factorisation does not converge or the check fails.
int EstimateHomography(const matrix<double>& nir_points, const matrix<double>& vl_points,
                       const palm_struct::cp_single& nir, const palm_struct::cp_single& vl, double* h);

// Normalised crossings (64 x 2): undistorted offsets from the principal point
// divided by the scales. Rows missing from `points` stay 0.
void NormalizePts(const matrix<double>& points, matrix<double>& out, const palm_struct::cp_single& camera);

// True when the summed transfer error of a through h (9 x 1) against b is at
// most 0.1 per point; false for an undefined (NaN) error.
bool CheckHomoMatrix(const matrix<double>& a, const matrix<double>& b, const matrix<double>& h);

}  // namespace palm_algorithm
