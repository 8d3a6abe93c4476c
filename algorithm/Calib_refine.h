// Sub-pixel refinement of the grid crossings found by the grid extraction: each
// crossing moves to the saddle point of the grey image near it, where the image
// gradients of both lines are perpendicular to the offset from the point (a
// Gaussian-weighted least-squares fit of the gradient field in an 11 x 11
// neighbourhood, iterated with sub-pixel resampling). Also the two small
// matrix helpers it uses: an interior convolution and central-difference
// gradients.
#pragma once

#include "algorithm/matrix.h"
#include "algorithm/palm_image.h"

namespace palm_algorithm {

// Refines every start point (n x 2, raw pixels) into `out` (reshaped to the
// start's shape when it has another). A point whose refinement moves it by more
// than 5 pixels in x or in y keeps its start position. Always returns 1.
int RefineCrossPoint(const palm_share::palm_image& image, const matrix<double>& start, matrix<double>& out);

// True convolution of M with the kernel K (flipped) over the interior of M, in
// place; elements nearer the border than half the kernel keep their values. A
// kernel with an even number of rows or of columns leaves M unchanged.
void conv2(matrix<double>& M, const matrix<double>& K);

// Central-difference gradients of M along its rows (gx) and its columns (gy),
// one-sided at the ends; gx and gy take M's shape. A dimension of fewer than
// two elements has a zero gradient.
void gradient(const matrix<double>& M, matrix<double>& gx, matrix<double>& gy);

}  // namespace palm_algorithm
