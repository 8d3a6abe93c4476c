// Intrinsic parameter estimation of one camera from its two curve images (the
// grid extraction's eight horizontal and eight vertical one-pixel curves). Each
// family is modelled as circles through the family's two vanishing points and
// fitted to the curve pixels by the Levenberg-Marquardt optimiser; the fitted
// vanishing points of both families give the principal point and the scales
// of the camera's record.
//
// Family parameters (column): x0, y0 (midpoint of the vanishing points), theta
// in degrees, e (half their distance), then one offset per fitted curve. The
// curves labelled 1, 2, 3, 6, 7 and 8 take part; the two middle lines do not.
#pragma once

#include "algorithm/calib_struct.h"
#include "algorithm/matrix.h"
#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_algorithm {

// Fills `record` from the curve images; 1 on success, 0 (record untouched) when
// a family cannot be started or its fit is rejected.
int EstimateIntrinsicPara(const palm_share::palm_image& H, const palm_share::palm_image& V,
                          palm_struct::cp_single& record);

// Start parameters (10 x 1: four family values, offsets of the curves 1, 2, 3,
// 6, 7, 8; 0 for a curve whose circle failed) and the curve flags (curves whose
// circle failed drop to 0). The vanishing points are averaged over the curve
// pairs (1, 8), (2, 7), (3, 6) that produced an intersection. Returns 1, or 0
// when no pair did (the start is then undefined).
int EstimateInitPara(const palm_share::palm_image& image, int* flags, int curves, matrix<double>& p);

// Samples (2 x N: x, y of every pixel of the flagged curves, curve after curve
// in label order, each in scan order) and counts (one row per flagged curve,
// non-zero counts in label order, zeros at the end).
void GetCurveData(const palm_share::palm_image& image, int* flags, int curves, matrix<double>& samples,
                  matrix<double>& counts);

// The circle through three points of the curve with `label`; 1, or 0 when the
// curve has no middle point or its points are collinear.
int EstimateCircle(const palm_share::palm_image& image, int label, palm_struct::SCircle& circle);

// True when the residue is at most 5 times the number of samples (a mean
// squared distance of 5 square pixels); false for a residue that is not a number.
bool CheckOptimizeResult(const matrix<double>& samples, double residue);

// The two vanishing points of a fitted family: (x0, y0) -+ e (cos theta, -sin theta).
void CalcVanishPoint(const matrix<double>& param, palm_struct::_point<double>* points);

// The camera record from the fitted horizontal and vertical families.
void CalcIntrinsicPara(const matrix<double>& hori, const matrix<double>& vert, palm_struct::cp_single& record);

}  // namespace palm_algorithm
