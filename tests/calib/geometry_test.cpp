// Plane geometry helpers: the worked values of lines, crossings, circles and
// angles, and the degenerate cases that must leave outputs alone.
#include "algorithm/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace palm_algorithm;

namespace {

// Every output is prefilled with NaN so a field the function leaves unwritten fails any equality
// check, since NaN compares unequal to everything.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Checks the three coefficients of a*x + b*y + c = 0 to within a few units in the last place, so
// the cases pin the exact normalisation, not just the same line up to scale.
void expect_line(const SLine& l, double a, double b, double c) {
    EXPECT_DOUBLE_EQ(l.a, a);
    EXPECT_DOUBLE_EQ(l.b, b);
    EXPECT_DOUBLE_EQ(l.c, c);
}

// The rows fix which of three forms CalcLine chooses: vertical as x + c = 0, horizontal as y + c =
// 0, and otherwise slope*x - y + intercept = 0. For (0, 1) and (2, 5), the slope is 4 / 2 = 2 and
// the intercept is 1, giving 2x - y + 1 = 0. Two equal points fall into the vertical form, x - 7 =
// 0.
TEST(Geometry, CalcLineGivesItsThreeForms) {
    struct row { const char* shows; _point<double> p1, p2; double a, b, c; };
    const row rows[] = {
        {"vertical", {1, 2}, {1, 5}, 1, 0, -1},
        {"horizontal", {0, 3}, {4, 3}, 0, 1, -3},
        {"slope and intercept", {0, 1}, {2, 5}, 2, -1, 1},
        {"equal points are vertical", {7, 7}, {7, 7}, 1, 0, -7},
    };
    for (const row& r : rows) {
        SLine l{NaN, NaN, NaN};
        CalcLine(r.p1, r.p2, l);
        SCOPED_TRACE(r.shows);
        expect_line(l, r.a, r.b, r.c);
    }
}

// Perpendiculars through p = (3, 4). A vertical line x = 2 gives y = 4. A horizontal line gives x
// = 3. For 2x - y + 1 = 0 the result is x + 2y - 11 = 0, which at p is 3 + 8 - 11 = 0.
TEST(Geometry, PerpendicularLineByCase) {
    struct row { const char* shows; SLine line; double a, b, c; };
    const _point<double> p{3, 4};
    const row rows[] = {
        {"of a vertical line", {1, 0, -2}, 0, 1, -4},
        {"of a horizontal line", {0, 1, -2}, 1, 0, -3},
        {"of a sloped line", {2, -1, 1}, 1, 2, -11},
    };
    for (const row& r : rows) {
        SLine perp{NaN, NaN, NaN};
        CalcPerpendicularLine(r.line, p, perp);
        SCOPED_TRACE(r.shows);
        expect_line(perp, r.a, r.b, r.c);
        // The perpendicular passes through p.
        EXPECT_NEAR(perp.a * p.x + perp.b * p.y + perp.c, 0, 1e-12);
    }
    // A line with a = b = 0 has no direction, so the output keeps its previous coefficients.
    SLine untouched{5, 6, 7};
    CalcPerpendicularLine({0, 0, 0}, p, untouched);
    expect_line(untouched, 5, 6, 7);
}

// Worked crossings: 2x - y + 1 = 0 meets y = 5 at x = 2 and meets x = 1 at y = 3. The lines x - y
// = 0 and -x - y + 4 = 0 meet at (2, 2). Swapping the vertical and horizontal arguments gives the
// same point.
TEST(Geometry, LineLineIntersectionInEveryCaseAndUntouchedWhenParallel) {
    struct row { const char* shows; SLine l1, l2; double x, y; };
    const row rows[] = {
        {"vertical with horizontal", {1, 0, -2}, {0, 1, -3}, 2, 3},
        {"horizontal first", {0, 1, -3}, {1, 0, -2}, 2, 3},
        {"sloped with horizontal", {2, -1, 1}, {0, 1, -5}, 2, 5},
        {"sloped with vertical", {2, -1, 1}, {1, 0, -1}, 1, 3},
        {"two sloped lines", {1, -1, 0}, {-1, -1, 4}, 2, 2},
    };
    for (const row& r : rows) {
        _point<double> p{NaN, NaN};
        LineLineIntersectPoint(r.l1, r.l2, p);
        SCOPED_TRACE(r.shows);
        EXPECT_DOUBLE_EQ(p.x, r.x);
        EXPECT_DOUBLE_EQ(p.y, r.y);
    }
    // Parallel, identical and degenerate pairs have no single crossing, and p must keep its -9
    // sentinel in each case.
    const SLine untouched_cases[][2] = {
        {{2, -1, 1}, {2, -1, 7}},  // parallel
        {{1, 0, -1}, {1, 0, -1}},  // equal
        {{0, 0, 0}, {1, 0, -1}},   // degenerate
    };
    for (const auto& pair : untouched_cases) {
        _point<double> p{-9, -9};
        LineLineIntersectPoint(pair[0], pair[1], p);
        EXPECT_EQ(p.x, -9);
        EXPECT_EQ(p.y, -9);
    }
}

// RotatePoint turns counter-clockwise about the origin by the angle in radians, so (1, 0) turned
// by pi/2 lands on (0, 1). The distance from (0, 0) to x - y + 2 = 0 is |2| / sqrt(2) = sqrt(2). A
// degenerate line yields 0 rather than a division by zero.
TEST(Geometry, PointHelpers) {
    const _point<double> m = MidPoint({1, 2}, {4, 8});
    EXPECT_EQ(m.x, 2.5);
    EXPECT_EQ(m.y, 5);
    EXPECT_EQ(Dist({0, 0}, {3, 4}), 5);

    _point<double> r{};
    RotatePoint({1, 0}, std::atan(1.0) * 2, r);
    EXPECT_NEAR(r.x, 0, 1e-15);
    EXPECT_NEAR(r.y, 1, 1e-15);

    EXPECT_DOUBLE_EQ(Point2LineDist({3, 4}, {0, 1, -1}), 3);
    EXPECT_DOUBLE_EQ(Point2LineDist({0, 0}, {1, -1, 2}), std::sqrt(2.0));
    EXPECT_EQ(Point2LineDist({3, 4}, {0, 0, 0}), 0);
}

// For collinear input there is no circle, so the centre is set to the origin and the radius is the
// mean distance of the three points from it: (sqrt 2 + sqrt 8 + sqrt 18) / 3 = 2 sqrt 2.
TEST(Geometry, CalcCircleThroughThreePointsAndCollinearFallback) {
    SCircle c{};
    CalcCircle({1, 0}, {0, 1}, {-1, 0}, c);
    EXPECT_NEAR(c.centre.x, 0, 1e-15);
    EXPECT_NEAR(c.centre.y, 0, 1e-15);
    EXPECT_NEAR(c.radius, 1, 1e-15);

    CalcCircle({3, 1}, {7, 5}, {11, 1}, c);  // centre (7, 1), radius 4
    EXPECT_NEAR(c.centre.x, 7, 1e-12);
    EXPECT_NEAR(c.centre.y, 1, 1e-12);
    EXPECT_NEAR(c.radius, 4, 1e-12);

    CalcCircle({1, 1}, {2, 2}, {3, 3}, c);
    EXPECT_EQ(c.centre.x, 0);
    EXPECT_EQ(c.centre.y, 0);
    EXPECT_DOUBLE_EQ(c.radius, (std::sqrt(2.0) + std::sqrt(8.0) + std::sqrt(18.0)) / 3);
}

// A vertical direction returns exactly the stored constant 1.570796326795, compared bit for bit.
// Other angles behave as atan(dy / dx) in (-pi/2, pi/2], so (-1, 1) gives -pi/4 rather than 3pi/4.
TEST(Geometry, IsCollinearAndCalcAngle) {
    EXPECT_TRUE(IsCollinear({0, 0}, {1, 1}, {2, 2}));
    EXPECT_FALSE(IsCollinear({0, 0}, {1, 1}, {2, 3}));
    EXPECT_TRUE(IsCollinear({4, 0}, {4, 1}, {4, 9}));

    EXPECT_EQ(CalcAngle({0, 0}, {0, 5}), 1.570796326795);
    EXPECT_EQ(CalcAngle({0, 0}, {5, 0}), 0);
    EXPECT_DOUBLE_EQ(CalcAngle({0, 0}, {1, 1}), std::atan(1.0));
    EXPECT_DOUBLE_EQ(CalcAngle({0, 0}, {-1, 1}), -std::atan(1.0));
}

// Radius-2 circles at (0, 0) and (2, 0) cross at x = 1, y = ±sqrt 3. pts[0] is the upper crossing
// whichever circle is passed first.
TEST(Geometry, CircleCircleCrossings) {
    _point<double> pts[2] = {{NaN, NaN}, {NaN, NaN}};
    CircleCircleIntersectPoint({{0, 0}, 2}, {{2, 0}, 2}, pts);
    EXPECT_DOUBLE_EQ(pts[0].x, 1);
    EXPECT_DOUBLE_EQ(pts[0].y, std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(pts[1].x, 1);
    EXPECT_DOUBLE_EQ(pts[1].y, -std::sqrt(3.0));

    CircleCircleIntersectPoint({{2, 0}, 2}, {{0, 0}, 2}, pts);
    EXPECT_DOUBLE_EQ(pts[0].x, 1);
    EXPECT_DOUBLE_EQ(pts[0].y, std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(pts[1].y, -std::sqrt(3.0));

    // Centres at different heights: both crossings lie on both circles.
    const SCircle a{{0, 0}, 5}, b{{3, 4}, 5};
    CircleCircleIntersectPoint(a, b, pts);
    for (const auto& p : pts) {
        EXPECT_NEAR(Dist(p, a.centre), 5, 1e-12);
        EXPECT_NEAR(Dist(p, b.centre), 5, 1e-12);
    }
    EXPECT_GT(Dist(pts[0], pts[1]), 1);

    // Centres 5 apart with radii summing to 4 do not meet, so both sentinels stay.
    _point<double> untouched[2] = {{-9, -9}, {-9, -9}};
    CircleCircleIntersectPoint({{0, 0}, 2}, {{5, 0}, 2}, untouched);
    EXPECT_EQ(untouched[0].x, -9);
    EXPECT_EQ(untouched[1].y, -9);
}

// Each crossing must lie on both the circle and the line, and the two crossings must be distinct,
// for each of the three line forms.
TEST(Geometry, CircleLineCrossingsByLineForm) {
    struct row { const char* shows; SCircle c; SLine line; };
    const row rows[] = {
        {"horizontal line", {{1, 2}, 5}, {0, 1, -5}},
        {"vertical line", {{1, 2}, 5}, {1, 0, -3}},
        {"sloped line", {{1, 2}, 5}, {0.5, -1, 1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        _point<double> p1{NaN, NaN}, p2{NaN, NaN};
        CircleLineIntersectPoint(r.c, r.line, p1, p2);
        for (const auto& p : {p1, p2}) {
            EXPECT_NEAR(Dist(p, r.c.centre), r.c.radius, 1e-9);
            EXPECT_NEAR(Point2LineDist(p, r.line), 0, 1e-9);
        }
        EXPECT_GT(Dist(p1, p2), 1);
    }
    // Horizontal line: p1 is the left crossing.
    _point<double> p1{}, p2{};
    CircleLineIntersectPoint({{0, 0}, 5}, {0, 1, -3}, p1, p2);
    EXPECT_DOUBLE_EQ(p1.x, -4);
    EXPECT_DOUBLE_EQ(p2.x, 4);

    // A line passing outside the circle, on either the horizontal or the vertical form, and a
    // degenerate line all leave both outputs unwritten.
    _point<double> q1{-9, -9}, q2{-9, -9};
    CircleLineIntersectPoint({{0, 0}, 1}, {0, 1, -2}, q1, q2);
    CircleLineIntersectPoint({{0, 0}, 1}, {1, 0, -2}, q1, q2);
    CircleLineIntersectPoint({{0, 0}, 1}, {0, 0, 0}, q1, q2);
    EXPECT_EQ(q1.x, -9);
    EXPECT_EQ(q1.y, -9);
    EXPECT_EQ(q2.x, -9);
    EXPECT_EQ(q2.y, -9);
}

}  // namespace
