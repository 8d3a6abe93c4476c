// Plane geometry helpers of the calibration and the camera model. Every formula
// keeps its order of operations: the correction tables built through the camera
// model are cached per sensor and must come out the same on every build.
#include "algorithm/Geometry.h"

#include <cmath>

namespace palm_algorithm {

namespace {

// CalcAngle returns this constant for a vertical segment; it is a fixed twelve-decimal literal
// rather than a value computed from a pi constant.
constexpr double HALF_PI_LITERAL = 1.570796326795;

// With a and b both zero the equation a x + b y + c = 0 has no direction; the functions below then
// leave their outputs unchanged or return 0.
bool degenerate(const SLine& line) { return line.a == 0 && line.b == 0; }

}  // namespace

void CalcLine(const _point<double>& p1, const _point<double>& p2, SLine& line) {
    if (p1.x == p2.x) {
        line = {1, 0, -p1.x};
    } else if (p1.y == p2.y) {
        line = {0, 1, -p1.y};
    } else {
        // Example: p1 = (0, 1) and p2 = (2, 5) give slope 2 and the line (2, -1, 1), that is 2x -
        // y + 1 = 0.
        const double slope = (p2.y - p1.y) / (p2.x - p1.x);
        line = {slope, -1, p1.y - slope * p1.x};
    }
}

void CalcPerpendicularLine(const SLine& line, const _point<double>& p, SLine& perp) {
    if (line.a != 0) {
        if (line.b == 0) {
            perp = {0, 1, -p.y};
        } else {
            // The perpendicular's normal (1, -a/b) is orthogonal to the normal (a, b). Example:
            // for (2, -1, 1) through p, k = 2 gives x + 2y - (p.x + 2 p.y) = 0.
            const double k = -line.a / line.b;
            perp = {1, k, -(p.x + k * p.y)};
        }
    } else if (line.b != 0) {
        perp = {1, 0, -p.x};
    }
}

void LineLineIntersectPoint(const SLine& l1, const SLine& l2, _point<double>& p) {
    // Parallel lines have proportional normals, tested by exact equality, so nearly parallel lines
    // still yield a far-away crossing.
    if (degenerate(l1) || degenerate(l2) || l2.b * l1.a == l1.b * l2.a) return;
    if (l1.a == 0) {
        p.y = -l1.c / l1.b;
        p.x = (-l2.c - l2.b * p.y) / l2.a;
    } else if (l1.b == 0) {
        p.x = -l1.c / l1.a;
        p.y = (-l2.c - l2.a * p.x) / l2.b;
    } else if (l2.a == 0) {
        p.y = -l2.c / l2.b;
        p.x = (-l1.c - l1.b * p.y) / l1.a;
    } else if (l2.b == 0) {
        p.x = -l2.c / l2.a;
        p.y = (-l1.c - l1.a * p.x) / l1.b;
    } else {
        // g is the negated determinant of the 2 x 2 system. The general branch is Cramer's rule,
        // and the branches above avoid dividing by a zero coefficient.
        const double g = l1.b * l2.a - l2.b * l1.a;
        p.y = (l2.c * l1.a - l1.c * l2.a) / g;
        p.x = (l2.b * l1.c - l2.c * l1.b) / g;
    }
}

_point<double> MidPoint(_point<double> p1, _point<double> p2) {
    return {(p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5};
}

double Dist(_point<double> p1, _point<double> p2) {
    const double dy = p1.y - p2.y;
    const double dx = p1.x - p2.x;
    return std::sqrt(dy * dy + dx * dx);
}

void RotatePoint(_point<double> p, double angle, _point<double>& out) {
    double s = 0, c = 0;
    ::sincos(angle, &s, &c);
    out.x = c * p.x - s * p.y;
    out.y = s * p.x + c * p.y;
}

double Point2LineDist(_point<double> p, const SLine& line) {
    if (degenerate(line)) return 0;
    return std::fabs(line.c + line.a * p.x + line.b * p.y) / std::sqrt(line.a * line.a + line.b * line.b);
}

void CalcCircle(const _point<double>& p1, const _point<double>& p2, const _point<double>& p3, SCircle& circle) {
    // The reset matters: for collinear or repeated points the bisectors are parallel or
    // degenerate, LineLineIntersectPoint writes nothing, and the centre stays (0, 0).
    circle = {{0, 0}, 0};
    SLine l1{}, l2{};
    CalcLine(p1, p2, l1);
    CalcLine(p2, p3, l2);
    // The bisectors start all-zero, so a degenerate input line, which CalcPerpendicularLine skips,
    // stays degenerate and is rejected by the crossing.
    SLine b1{0, 0, 0}, b2{0, 0, 0};
    CalcPerpendicularLine(l1, MidPoint(p1, p2), b1);
    CalcPerpendicularLine(l2, MidPoint(p2, p3), b2);
    LineLineIntersectPoint(b1, b2, circle.centre);
    // The radius is the mean of the three centre distances, not just one of them, so any rounding
    // is shared across the points.
    circle.radius = (Dist(circle.centre, p1) + Dist(circle.centre, p2) + Dist(circle.centre, p3)) * 0.3333333333333333;
}

bool IsCollinear(const _point<double>& p1, const _point<double>& p2, const _point<double>& p3) {
    SLine l1{}, l2{};
    CalcLine(p1, p2, l1);
    CalcLine(p2, p3, l2);
    // The test compares the two lines exactly; if p1 == p2, CalcLine gives (1, 0, -x), so the
    // result depends only on p3's direction.
    return l2.b * l1.a == l2.a * l1.b;
}

double CalcAngle(const _point<double>& p1, const _point<double>& p2) {
    if (p1.x == p2.x) return HALF_PI_LITERAL;
    if (p1.y == p2.y) return 0;
    return std::atan((p2.y - p1.y) / (p2.x - p1.x));
}

void CircleCircleIntersectPoint(const SCircle& c1, const SCircle& c2, _point<double>* pts) {
    const double x1 = c1.centre.x, y1 = c1.centre.y, r1 = c1.radius;
    const double x2 = c2.centre.x, y2 = c2.centre.y, r2 = c2.radius;
    if (y1 != y2) {
        // The common chord y = d + g x, put into the first circle's equation.
        const double g = (x2 - x1) / (y1 - y2);
        // d is the intercept of the common chord, obtained by subtracting one circle equation from
        // the other.
        const double d = (x1 * x1 + r2 * r2 + y1 * y1 - y2 * y2 - r1 * r1 - x2 * x2) * 0.5 / (y1 - y2);
        const double qa = 1 + g * g;
        const double qb = 2 * ((d - y1) * g - x1);
        const double qc = x1 * x1 + (d - y1) * (d - y1) - r1 * r1;
        // The discriminant is not tested, so circles that do not meet produce NaN here.
        const double s = std::sqrt(qb * qb - 4 * qa * qc);
        pts[0].x = -(qb + s) / (2 * qa);
        pts[1].x = (s - qb) / (2 * qa);
        pts[0].y = d + g * pts[0].x;
        pts[1].y = d + g * pts[1].x;
        return;
    }
    const double f = std::fabs(x1 - x2);
    if (f > r1 + r2) return;
    // t is the distance from c1's centre along the axis to the chord, and h is half the chord.
    // Example: centres (0, 0) and (6, 0), both with radius 5, give t = 3, h = 4, and the points
    // (3, 4) and (3, -4).
    const double t = (r1 * r1 + f * f - r2 * r2) / (2 * f);
    const double h = std::sqrt(r1 * r1 - t * t);
    const double x = x2 > x1 ? x1 + t : x1 - t;
    pts[0] = {x, y1 + h};
    pts[1] = {x, y1 - h};
}

void CircleLineIntersectPoint(const SCircle& c, const SLine& line, _point<double>& p1, _point<double>& p2) {
    const double xc = c.centre.x, yc = c.centre.y, r = c.radius;
    const double a = line.a, b = line.b, c0 = line.c;
    if (a == 0 && b != 0) {
        const double y0 = -c0 / b;
        const double f = -2 * xc;
        // Example: centre (0, 0), r = 5 and line y = 3 (0, 1, -3) give f = 0 and disc = -4(9 - 25)
        // = 64, so the crossings are (-4, 3) and (4, 3).
        const double disc = f * f - 4 * ((y0 - yc) * (y0 - yc) + xc * xc - r * r);
        if (disc < 0) return;
        const double s = std::sqrt(disc);
        p1 = {-(s + f) / 2, y0};
        p2 = {(s - f) / 2, y0};
    } else if (a != 0 && b == 0) {
        const double x0 = -c0 / a;
        const double f = -2 * yc;
        const double disc = f * f - 4 * ((x0 - xc) * (x0 - xc) + yc * yc - r * r);
        if (disc < 0) return;
        const double s = std::sqrt(disc);
        p1 = {x0, -(s + f) / 2};
        p2 = {x0, (s - f) / 2};
    } else if (a != 0 && b != 0) {
        // x = (-b y - c0) / a put into the circle's equation.
        const double a2 = a * a;
        const double qa = 1 + b * b / a2;
        const double qb = 2 * (c0 * b / a2 - yc) + 2 * b * xc / a;
        const double qc = yc * yc + xc * xc + 2 * c0 * xc / a - r * r + c0 * c0 / a2;
        // Unlike the axis-parallel branches, this square root is taken without a sign test, so a
        // line that misses the circle gives NaN coordinates.
        const double s = std::sqrt(qb * qb - 4 * qa * qc);
        p1.y = -(qb + s) / (2 * qa);
        p2.y = (s - qb) / (2 * qa);
        p1.x = (-b * p1.y - c0) / a;
        p2.x = (-b * p2.y - c0) / a;
    }
}

}  // namespace palm_algorithm
