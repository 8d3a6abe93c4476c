// Levenberg-Marquardt fit of a family of circles that all pass through the same
// two vanishing points: the nonlinear least-squares stage of the camera's
// intrinsic estimation. Parameters P ((4 + K) x 1): x0, y0 (midpoint of the
// vanishing points), theta in degrees, e (half their distance), then one offset
// m_j per curve; curve j is the circle with centre (x0 + m_j sin theta,
// y0 + m_j cos theta) and radius sqrt(m_j^2 + e^2). Samples X (2 x N) hold the
// curve pixels curve after curve, counts Y (K x 1) how many belong to each
// curve. Every function allocates its temporaries and keeps no state.
#pragma once

#include "algorithm/matrix.h"

namespace palm_algorithm {

// Residuals f (N x 1): signed distance of each sample from its curve's circle;
// 0 for samples no curve owns.
void CalcVector_f(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& f);

// Jacobian J (N x rows of P) of the residuals with respect to the parameters.
void CalcMatrix_J(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& J);

// A = J^T J.
void CalcMatrix_A(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& A);

// g = J^T f.
void CalcVector_g(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, matrix<double>& g);

// l = f + J h, the linear model of the residuals after the step h.
void CalcVector_l(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, const matrix<double>& h,
                  matrix<double>& l);

// F = 1/2 sum f^2.
double CalcValue_F(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y);

// L(h) = 1/2 sum l^2.
double CalcValue_L(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y, const matrix<double>& h);

// sum f^2, not halved.
double CalcResidue(const matrix<double>& P, const matrix<double>& X, const matrix<double>& Y);

// Largest diagonal element (signed) of a square matrix; 0 when not square or empty.
double GetMaxDiagElement(const matrix<double>& A);

// h = -(A + mu I)^-1 g by Gauss-Jordan inversion with full pivoting. A zero or
// non-finite pivot (singular system) gives the zero step, which ends a fit.
void CalcVector_h(const matrix<double>& A, double mu, const matrix<double>& g, matrix<double>& h);

// Gain ratio of the step h from x to x_new: actual decrease of F over the
// decrease the linear model predicts; 0 when no decrease is predicted, -1 when
// either decrease is negative or not a number.
double CalcValue_rou(const matrix<double>& x, const matrix<double>& x_new, const matrix<double>& X,
                     const matrix<double>& Y, const matrix<double>& h);

// The fit from P0 (read only) into P; returns CalcResidue at the result.
// Stops on the gradient (eps1), the step (eps2), a singular or non-finite step,
// or after kmax steps.
double LM_Optimize(const matrix<double>& X, const matrix<double>& Y, matrix<double>& P0, matrix<double>& P,
                   double eps1, double eps2, int kmax);

}  // namespace palm_algorithm
