// Singular value factorisation A = U * S * V^T of a real m x n matrix, the one
// numeric solver shared by the calibration's homography (the right singular
// vector of the smallest singular value of its design matrix) and the sub-pixel
// crossing refinement (the condition of a 2 x 2 gradient matrix). It is the
// Golub-Kahan-Reinsch method: Householder bidiagonalisation, then implicit-shift
// QR sweeps with Givens rotations. Arrays are plain row-major doubles.
#pragma once

namespace palm_algorithm {

// a: m x n, overwritten; on return a(k, k) holds singular value k (all >= 0,
// non-increasing) and a(k, k + 1) the leftover superdiagonal value (0 after
// convergence); the other elements are work values.
// u: m x m receiving U (column k = left singular vector k).
// v: n x n receiving V^T (row k = right singular vector k).
// eps: relative tolerance of the negligibility tests.
// Returns 1 on success, -1 when a singular value has not converged within 60
// sweeps (the outputs then hold the values reached) or for invalid arguments
// (non-positive sizes, null arrays; nothing is written then).
int svd_real_matrix(double* a, int m, int n, double* u, double* v, double eps);

// Final step of every return: singular values s (and superdiagonal values e)
// onto the diagonal of a (m x n), and V (n x n, vectors in columns) transposed
// in place into V^T.
void ppp(double* a, double* e, double* s, double* v, int m, int n);

// One Givens rotation from fg = (f, g), as the BLAS generator drotg: on return
// fg = (r, z) with r = +-sqrt(f^2 + g^2) carrying the sign of the larger-magnitude
// input and z the reconstruction value; cs = (c, s) with c = f / r, s = g / r
// (c = 1, s = 0, r = 0 when both inputs are 0).
void sss(double* fg, double* cs);

}  // namespace palm_algorithm
