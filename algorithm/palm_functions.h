// Free helpers of the palm localisation: polar conversion of a traced outline
// about the palm centre and the slope angle of a line between two points. The
// image operations themselves are members of palm_share::palm_image.
#pragma once

#include <vector>

#include "algorithm/palm_struct.h"

namespace palm_share {

class CYImage;

// The angle constant of the imaging code; the thresholds and stored templates
// were made with this value, not with the exact pi.
constexpr double PALM_PI = 3.14159265359;

// The level that palm_image::AdaptiveThreshold binarises `image` at; with
// `white_count`, also the number of pixels above it (those it turns white).
unsigned char adaptive_threshold_level(const CYImage& image, int* white_count);

// Angle of the vector (x, y) in [0, 2*pi).
double CartToAngle(int x, int y);

// Fills radius and angle of every contour point about `centre`: angle 0 straight
// above the centre, pi/2 straight left of it (image rows grow downwards).
void ConvertToPloar(std::vector<palm_struct::_position>& contour, const palm_struct::_point<int>& centre);

// Slope angle of the line from p to q in [-pi/2, pi/2], positive when q lies
// higher in the image than p.
double GetRotateAngle(const palm_struct::_point<int>& p, const palm_struct::_point<int>& q);

}  // namespace palm_share
