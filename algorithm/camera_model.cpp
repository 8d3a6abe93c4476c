// Camera model mappings between undistorted and raw offsets, and the default
// and neutral calibration records. The step order of both mappings is kept as
// it stands: the correction tables cached per sensor are built from them.
#include "algorithm/camera_model.h"

#include <cmath>

#include "algorithm/Geometry.h"

namespace palm_algorithm {

namespace {

using palm_struct::cp_single;

// Below this distance a point counts as lying on a vanishing line.
constexpr double ON_LINE = 0.01;

// Used only to place the neutral record's vanishing points at scale * PI / 2.
constexpr double PI = 3.14159265359;

// The two straight lines that the arcs of both mappings are intersected with, and that the on-line
// tests measure against.
struct vanishing_lines {
    SLine horizontal;  // through vp0 and vp1
    SLine vertical;    // through vp2 and vp3
};

vanishing_lines lines_of(const cp_single& cp) {
    vanishing_lines lines{};
    CalcLine(cp.vanishing_points[0], cp.vanishing_points[1], lines.horizontal);
    CalcLine(cp.vanishing_points[2], cp.vanishing_points[3], lines.vertical);
    return lines;
}

// The point where the arc through `through` and one pair of vanishing points
// meets the other axis's vanishing line, nearer to `through` (tie: the first).
_point<double> arc_foot(const _point<double>& va, const _point<double>& vb, const _point<double>& through,
                        const SLine& other_line) {
    SCircle circle{};
    CalcCircle(va, vb, through, circle);
    _point<double> q1{0, 0}, q2{0, 0};
    CircleLineIntersectPoint(circle, other_line, q1, q2);
    // Of the two crossings, the one nearer `through` wins; on equal distance `q1` is kept.
    return Dist(through, q2) < Dist(through, q1) ? q2 : q1;
}

}  // namespace

// Each axis offset becomes a raw radius atan(v / f) * f, set out along its pair of vanishing
// points as points `a` and `b`. The raw point is then where the arc through the other pair and `a`
// meets the arc through this pair and `b`.
void MappingForward(const _point<double>& in, _point<double>& out, const cp_single& cp) {
    // Working on a copy lets `in` and `out` be the same object.
    const _point<double> p = in;
    const _point<double>* vp = cp.vanishing_points;

    // Neutral record, x = 100: atan(1e-3) * 1e5 ≈ 99.99967, divided by the pair distance pi * 1e5
    // gives s ≈ 3.183e-4, so a.x = s * pi * 1e5 ≈ 99.99967.
    const double s = std::atan(p.x / cp.fx) * cp.fx / Dist(vp[0], vp[1]);
    _point<double> a{s * (vp[1].x - vp[0].x), s * (vp[1].y - vp[0].y)};
    // For a level pair the product gives y = 0; `a.y` takes the pair's common height instead.
    if (vp[1].y == vp[0].y) a.y = vp[1].y;
    const double t = std::atan(p.y / cp.fy) * cp.fy / Dist(vp[2], vp[3]);
    _point<double> b{t * (vp[3].x - vp[2].x), t * (vp[3].y - vp[2].y)};
    if (vp[3].x == vp[2].x) b.x = vp[3].x;

    const vanishing_lines lines = lines_of(cp);
    const double da = Point2LineDist(a, lines.vertical);
    const double db = Point2LineDist(b, lines.horizontal);

    // Both points lie on the other axis's line, so no arc can be drawn; the answer is the crossing
    // of the two lines.
    if (da < ON_LINE && db < ON_LINE) {
        LineLineIntersectPoint(lines.horizontal, lines.vertical, out);
        return;
    }
    _point<double> c[2] = {{0, 0}, {0, 0}};
    // A point on a line would make its arc degenerate, so only the other arc is drawn and met with
    // that line.
    if (da < ON_LINE) {
        SCircle through_b{};
        CalcCircle(vp[0], vp[1], b, through_b);
        CircleLineIntersectPoint(through_b, lines.vertical, c[0], c[1]);
    } else if (db < ON_LINE) {
        SCircle through_a{};
        CalcCircle(vp[2], vp[3], a, through_a);
        CircleLineIntersectPoint(through_a, lines.horizontal, c[0], c[1]);
    } else {
        SCircle through_a{}, through_b{};
        CalcCircle(vp[2], vp[3], a, through_a);
        CalcCircle(vp[0], vp[1], b, through_b);
        CircleCircleIntersectPoint(through_a, through_b, c);
    }
    // On equal distance `c[1]` is taken, unlike `arc_foot`, which keeps the first.
    out = Dist(p, c[0]) < Dist(p, c[1]) ? c[0] : c[1];
}

// For each axis, the arc through p and the other axis's vanishing pair is dropped onto this axis's
// line. The foot's distance from the origin is the raw radius, and tan(r / f) * f undoes the
// forward atan. The vertical axis is done first.
void MappingBackward(const _point<double>& in, _point<double>& out, const cp_single& cp) {
    const _point<double> p = in;
    const _point<double>* vp = cp.vanishing_points;
    const _point<double> origin{0, 0};
    const vanishing_lines lines = lines_of(cp);

    _point<double> q{0, 0};
    // A point on the horizontal line would make the arc through three collinear points degenerate.
    if (Point2LineDist(p, lines.horizontal) < ON_LINE)
        LineLineIntersectPoint(lines.horizontal, lines.vertical, q);
    else
        q = arc_foot(vp[0], vp[1], p, lines.vertical);
    double r = Dist(q, origin);
    // A foot no farther from vp2 than the origin is lies on vp2's side, so its radius counts
    // negative.
    if (Dist(vp[2], origin) >= Dist(vp[2], q)) r = -r;
    const double y = std::tan(r / cp.fy) * cp.fy;

    // Reset so that the second axis does not start from the first axis's foot.
    q = {0, 0};
    if (Point2LineDist(p, lines.vertical) < ON_LINE)
        LineLineIntersectPoint(lines.horizontal, lines.vertical, q);
    else
        q = arc_foot(vp[2], vp[3], p, lines.horizontal);
    r = Dist(q, origin);
    if (Dist(vp[0], origin) >= Dist(vp[0], q)) r = -r;
    out.x = std::tan(r / cp.fx) * cp.fx;
    out.y = y;
}

palm_struct::calib_data builtin_default_calib() {
    palm_struct::calib_data calib;
    calib.nir.cx = 303.84606067996;
    calib.nir.cy = 243.00684416683296;
    calib.nir.fx = 285.3010262357538;
    calib.nir.fy = 296.56930156668335;
    calib.nir.vanishing_points[0] = {-443.09347883118295, -0.9683445288087};
    calib.nir.vanishing_points[1] = {453.20398884775994, 0.990440220859625};
    calib.nir.vanishing_points[2] = {2.622934913677909, -460.43430621485044};
    calib.nir.vanishing_points[3] = {-2.6845511151746, 471.2505155076624};

    calib.vl.cx = 306.9964356361073;
    calib.vl.cy = 248.76793360866367;
    calib.vl.fx = 282.4372370869407;
    calib.vl.fy = 290.82147876316174;
    calib.vl.vanishing_points[0] = {-433.90057072527367, -1.163047522147537};
    calib.vl.vanishing_points[1] = {453.3989908541847, 1.215312005641607};
    calib.vl.vanishing_points[2] = {2.754624114628939, -452.09736992701335};
    calib.vl.vanishing_points[3] = {-2.812086617855528, 461.52829244026026};

    const double homography[9] = {0.566984591687591,  -0.000299509694095, 0.13566385610597,
                                  -0.000181701771763, 0.568117174722875,  -0.002496170855649,
                                  0.002444491038171,  -0.000337266930993, 0.580822024241732};
    for (int i = 0; i < 9; ++i) calib.homography[i] = homography[i];
    calib.raw_valid = true;
    return calib;
}

// With f = 1e5 the curve atan(d / f) * f is nearly the identity: d = 100 stands for tan(1e-3) *
// 1e5 ≈ 100.00033.
palm_struct::calib_data neutral_calib() {
    constexpr double scale = 1e5;
    // Since atan stays below pi / 2, a raw radius atan(v / f) * f never reaches f * pi / 2, so
    // every finite offset stays inside the vanishing points.
    constexpr double reach = scale * PI / 2;  // 157079.6326795
    palm_struct::cp_single camera;
    camera.cx = 320;
    camera.cy = 240;
    camera.fx = scale;
    camera.fy = scale;
    camera.vanishing_points[0] = {-reach, 0};
    camera.vanishing_points[1] = {reach, 0};
    camera.vanishing_points[2] = {0, -reach};
    camera.vanishing_points[3] = {0, reach};

    palm_struct::calib_data calib;
    // Both cameras take the same record, so the forward and backward mappings match for
    // near-infrared and visible.
    calib.nir = camera;
    calib.vl = camera;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) calib.homography[i] = identity[i];
    calib.raw_valid = true;
    return calib;
}

}  // namespace palm_algorithm
