// Plane geometry on points, lines and circles in double precision: the building
// blocks of the camera model (whose arcs through vanishing points are circles)
// and of the calibration's curve-family estimates and homography check. The
// functions keep no state and allocate nothing; a degenerate case leaves the
// output as it was or yields a fixed value, and none reports an error.
#pragma once

#include "algorithm/palm_struct.h"

namespace palm_algorithm {

using palm_struct::_point;
using palm_struct::SCircle;
using palm_struct::SLine;

// The line through p1 and p2: (1, 0, -x) when vertical (also for p1 == p2),
// (0, 1, -y) when horizontal, otherwise (slope, -1, intercept).
void CalcLine(const _point<double>& p1, const _point<double>& p2, SLine& line);

// The perpendicular to `line` through p; untouched for a degenerate line.
void CalcPerpendicularLine(const SLine& line, const _point<double>& p, SLine& perp);

// The crossing of two lines; untouched when either is degenerate or they are
// parallel.
void LineLineIntersectPoint(const SLine& l1, const SLine& l2, _point<double>& p);

_point<double> MidPoint(_point<double> p1, _point<double> p2);

double Dist(_point<double> p1, _point<double> p2);

// Rotates p by `angle` radians about the origin.
void RotatePoint(_point<double> p, double angle, _point<double>& out);

// Distance of p from `line`; 0 for a degenerate line.
double Point2LineDist(_point<double> p, const SLine& line);

// The circle through three points; for collinear points the centre is (0, 0)
// and the radius the mean distance of the points from the origin.
void CalcCircle(const _point<double>& p1, const _point<double>& p2, const _point<double>& p3, SCircle& circle);

bool IsCollinear(const _point<double>& p1, const _point<double>& p2, const _point<double>& p3);

// Slope angle of p1 -> p2 in (-pi/2, pi/2]; vertical gives 1.570796326795.
double CalcAngle(const _point<double>& p1, const _point<double>& p2);

// The two crossings of two circles into pts[0] and pts[1]. Circles that do not
// meet give NaN coordinates (centres at different heights) or leave pts
// untouched (centres at equal height, too far apart).
void CircleCircleIntersectPoint(const SCircle& c1, const SCircle& c2, _point<double>* pts);

// The two crossings of a circle and a line; for an axis-parallel line that
// misses the circle, and for a degenerate line, p1 and p2 stay untouched.
void CircleLineIntersectPoint(const SCircle& c, const SLine& line, _point<double>& p1, _point<double>& p2);

}  // namespace palm_algorithm
