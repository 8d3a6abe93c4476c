// Intrinsic parameter estimation: start values from circles through three
// points of the outer curve pairs, a Levenberg-Marquardt fit per family, and
// the record built from the fitted vanishing points. The start and the fit use
// only curves whose circle could be estimated, so that every fitted curve meets
// its own offset; a family with too few such curves is a failure rather than a
// fit of nothing.
#include "algorithm/Calib_intrinsic.h"

#include <cmath>
#include <vector>

#include "algorithm/Geometry.h"
#include "algorithm/LM_Optimize.h"

namespace palm_algorithm {

using palm_struct::_point;
using palm_struct::SCircle;

namespace {

// Curves per family image, labelled 1 to 8. The flags arrays are this long, and EstimateInitPara
// refuses a smaller curve count.
constexpr int FAMILY_CURVES = 8;
// Leading rows of every parameter column are x0, y0, theta and e, and the curve offsets follow
// them.
constexpr int FAMILY_VALUES = 4;
// The fitted curves, in parameter order; the middle lines 4 and 5 do not take part.
constexpr int FITTED_LABELS[6] = {1, 2, 3, 6, 7, 8};
// Each pair joins an outer curve with its mirror on the other side of the middle lines. The two
// circles of a pair cross at the family's two vanishing points, so each pair gives one estimate of
// them.
constexpr int PAIRS[3][2] = {{1, 8}, {2, 7}, {3, 6}};
constexpr double RAD_TO_DEG = 57.29577951307855;
constexpr double DEG_TO_RAD = 0.017453292519944444;
constexpr double INV_PI = 0.3183098861837697;
constexpr double ONE_THIRD = 0.3333333333333333;
// Allowed residue per sample pixel. For example, with 1000 samples a residue up to 5000 passes
// CheckOptimizeResult.
constexpr double MAX_MEAN_SQUARED_DISTANCE = 5.0;
// Two circles fix the two vanishing points of a family.
constexpr int MIN_FITTED_CURVES = 2;

// Rejects the NaN that EstimateInitPara puts in the intersection points before asking for them,
// and also any infinity.
bool finite_point(const _point<double>& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

_point<double> plus(_point<double> a, _point<double> b) { return {a.x + b.x, a.y + b.y}; }

// Labels 4 and 5 stay 0, and every label of FITTED_LABELS that fits within `curves` becomes 1.
// With eight curves, six flags are set before any circle is tried.
void default_flags(int* flags, int curves) {
    for (int k = 0; k < curves; ++k) flags[k] = 0;
    for (int label : FITTED_LABELS)
        if (label <= curves) flags[label - 1] = 1;
}

// The start parameters reduced to the curves that take part in the fit: the
// four family values, then one offset per flagged curve with pixels, in label
// order (the order of the counts of GetCurveData).
matrix<double> fit_start(const matrix<double>& p, const int* flags, const matrix<double>& counts) {
    // GetCurveData gives one counts row per flagged curve, so this is the number of offsets the
    // fit carries.
    const int fitted = static_cast<int>(counts.rows);
    matrix<double> start(FAMILY_VALUES + fitted, 1);
    for (int k = 0; k < FAMILY_VALUES; ++k) start.data[k] = p.data[k];
    int row = FAMILY_VALUES;
    // The offset of the k-th fitted label sits at p[4 + k], and a flagged one is copied down to
    // the next free row. Example: with only curve 2 unflagged there are 9 rows: four family
    // values, then the offsets of curves 1, 3, 6, 7 and 8.
    for (int k = 0; k < 6 && row < FAMILY_VALUES + fitted; ++k)
        if (flags[FITTED_LABELS[k] - 1]) start.data[row++] = p.data[FAMILY_VALUES + k];
    return start;
}

// EstimateInitPara must run first. It sets the flags that GetCurveData reads and that fit_start
// uses to pick offsets, so all three agree on which curves take part.
bool fit_family(const palm_share::palm_image& image, matrix<double>& fitted) {
    int flags[FAMILY_CURVES];
    matrix<double> p;
    if (!EstimateInitPara(image, flags, FAMILY_CURVES, p)) return false;
    matrix<double> samples, counts;
    GetCurveData(image, flags, FAMILY_CURVES, samples, counts);
    // A flagged curve always has pixels (its circle was found on them), so the
    // counts hold one non-zero row per flagged curve.
    int taking_part = 0;
    // A zero count means a flagged curve with no pixels. GetCurveData skips such a curve but still
    // sizes counts for it, so the sample columns and the offsets would no longer line up, and the
    // family is rejected.
    for (uint32_t k = 0; k < counts.rows; ++k) taking_part += counts.data[k] > 0;
    if (taking_part < MIN_FITTED_CURVES || taking_part != int(counts.rows)) return false;

    matrix<double> start = fit_start(p, flags, counts);
    // The start residue is kept so that the acceptance check uses the smaller of the start and
    // fitted residues. Either one being NaN rejects the family.
    const double r0 = CalcResidue(start, samples, counts);
    const double r = LM_Optimize(samples, counts, start, fitted, 1e-6, 1e-6, 1000);
    if (std::isnan(r0) || std::isnan(r)) return false;
    if (!CheckOptimizeResult(samples, r < r0 ? r : r0)) return false;
    // A non-finite fitted value would spread into the vanishing points and the scales, so it fails
    // here already.
    for (uint32_t k = 0; k < fitted.rows; ++k)
        if (!std::isfinite(fitted.data[k])) return false;
    return true;
}

// A usable record needs a finite centre, scales and vanishing points, and strictly positive
// scales.
bool finite_record(const palm_struct::cp_single& c) {
    if (!std::isfinite(c.cx) || !std::isfinite(c.cy) || !std::isfinite(c.fx) || !std::isfinite(c.fy)) return false;
    for (const auto& v : c.vanishing_points)
        if (!finite_point(v)) return false;
    return c.fx > 0 && c.fy > 0;
}

// Bounds are checked first, so a probe outside the image, such as mid - k below 0, reads no pixel
// and returns false.
bool holds(const palm_share::palm_image& img, int x, int y, int label) {
    return x >= 0 && y >= 0 && x < img.GetWidth() && y < img.GetHeight() &&
           img.GetBuffer()[size_t(y) * img.GetWidth() + x] == label;
}

}  // namespace

// The first pass finds the bounding box of the label's pixels: rows r0..r1 and columns c0..c1.
int EstimateCircle(const palm_share::palm_image& image, int label, SCircle& circle) {
    if (!image.IsValid() || label <= 0) return 0;
    const int w = image.GetWidth(), h = image.GetHeight();
    int r0 = h, r1 = -1, c0 = w, c1 = -1;
    const unsigned char* px = image.GetBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[size_t(y) * w + x] == label) {
                if (y < r0) r0 = y;
                if (y > r1) r1 = y;
                if (x < c0) c0 = x;
                if (x > c1) c1 = x;
            }
    // r1 stays -1 only when no pixel has the label.
    if (r1 < 0) return 0;

    _point<double> p1{}, p2{}, p3{};
    bool found = false;
    // For a curve wider than tall, p1 and p3 are the topmost pixels of its leftmost and rightmost
    // columns. p2 is the first pixel found when scanning, row by row, the column pairs mid + k and
    // mid - k for k = 1, 2, and so on. The middle column itself is never probed. Example: c0 = 10
    // and c1 = 50 give mid = 30, so columns 31 and 29 are scanned first, then 32 and 28.
    if (r1 - r0 < c1 - c0) {
        for (int y = r0; y <= r1; ++y)
            if (holds(image, c0, y, label)) {
                p1 = {double(c0), double(y)};
                break;
            }
        for (int y = r0; y <= r1; ++y)
            if (holds(image, c1, y, label)) {
                p3 = {double(c1), double(y)};
                break;
            }
        const int mid = static_cast<int>((c0 + c1) * 0.5);
        for (int k = 1; k <= mid - 1 && !found; ++k)
            for (int y = 0; y < h && !found; ++y) {
                if (holds(image, mid + k, y, label)) {
                    p2 = {double(mid + k), double(y)};
                    found = true;
                } else if (holds(image, mid - k, y, label)) {
                    p2 = {double(mid - k), double(y)};
                    found = true;
                }
            }
    } else {
        // For a taller curve the roles of rows and columns swap: p1 and p3 are the leftmost pixels
        // of the top and bottom rows.
        for (int x = c0; x <= c1; ++x)
            if (holds(image, x, r0, label)) {
                p1 = {double(x), double(r0)};
                break;
            }
        for (int x = c0; x <= c1; ++x)
            if (holds(image, x, r1, label)) {
                p3 = {double(x), double(r1)};
                break;
            }
        const int mid = static_cast<int>((r0 + r1) * 0.5);
        for (int k = 1; k <= mid - 1 && !found; ++k)
            for (int x = 0; x < w && !found; ++x) {
                if (holds(image, x, mid + k, label)) {
                    p2 = {double(x), double(mid + k)};
                    found = true;
                } else if (holds(image, x, mid - k, label)) {
                    p2 = {double(x), double(mid - k)};
                    found = true;
                }
            }
    }
    // No circle passes through three collinear points, so the curve is refused before CalcCircle.
    if (!found || IsCollinear(p1, p2, p3)) return 0;
    CalcCircle(p1, p2, p3, circle);
    return 1;
}

// p is sized to 10 rows before any check, so the caller sees that shape even on failure.
int EstimateInitPara(const palm_share::palm_image& image, int* flags, int curves, matrix<double>& p) {
    p = matrix<double>(FAMILY_VALUES + 6, 1);
    if (flags == nullptr || curves < FAMILY_CURVES) return 0;
    default_flags(flags, curves);

    // The array is indexed by label, so circles[0], circles[4] and circles[5] are never filled.
    SCircle circles[FAMILY_CURVES + 1] = {};
    for (int label : FITTED_LABELS)
        if (!EstimateCircle(image, label, circles[label])) {
            // A failed curve is reset and unflagged, which keeps it out of the pair averaging, the
            // offsets and the later fit.
            circles[label] = SCircle{};
            flags[label - 1] = 0;
        }

    // Average only the pairs whose circles met; the first such pair fixes which
    // of the two points is "a".
    _point<double> va{0, 0}, vb{0, 0}, reference{0, 0};
    int pairs = 0;
    for (const auto& pair : PAIRS) {
        if (!flags[pair[0] - 1] || !flags[pair[1] - 1]) continue;
        _point<double> pts[2] = {{std::nan(""), std::nan("")}, {std::nan(""), std::nan("")}};
        CircleCircleIntersectPoint(circles[pair[0]], circles[pair[1]], pts);
        if (!finite_point(pts[0]) || !finite_point(pts[1])) continue;
        if (pairs == 0) {
            reference = pts[0];
            va = pts[0];
            vb = pts[1];
        } else if (Dist(pts[0], reference) < Dist(pts[1], reference)) {
            va = plus(va, pts[0]);
            vb = plus(vb, pts[1]);
        } else {
            va = plus(va, pts[1]);
            vb = plus(vb, pts[0]);
        }
        ++pairs;
    }
    // No pair intersected, so this is a failure. The flags already reflect the failed circles.
    if (pairs == 0) return 0;
    // With all three pairs this is the plain third of the sums.
    const double scale = pairs == 3 ? ONE_THIRD : 1.0 / pairs;
    va = {va.x * scale, va.y * scale};
    vb = {vb.x * scale, vb.y * scale};

    // The start family is built from the midpoint m and the angle of the line va-vb, which is
    // stored negated and in degrees as theta, with half the distance stored as e. Example: va =
    // (-200, 240) and vb = (840, 240) give m = (320, 240) and e = 520.
    const _point<double> m = MidPoint(va, vb);
    const double alpha = CalcAngle(va, vb);
    p.data[0] = m.x;
    p.data[1] = m.y;
    p.data[2] = -alpha * RAD_TO_DEG;
    p.data[3] = Dist(va, vb) * 0.5;
    for (int k = 0; k < 6; ++k) {
        const int label = FITTED_LABELS[k];
        if (!flags[label - 1]) continue;  // no circle: a zero offset
        const _point<double> centre = circles[label].centre;
        // Each offset's magnitude is the centre's distance from m. Its sign is + when the centre
        // lies nearer the point reached from (0, a) rotated by alpha than the point reached from
        // (0, -a).
        const double a = Dist(centre, m);
        _point<double> up, down;
        RotatePoint({0, a}, alpha, up);
        RotatePoint({0, -a}, alpha, down);
        p.data[FAMILY_VALUES + k] = Dist(plus(m, up), centre) < Dist(plus(m, down), centre) ? a : -a;
    }
    return 1;
}

void GetCurveData(const palm_share::palm_image& image, int* flags, int curves, matrix<double>& samples,
                  matrix<double>& counts) {
    // One pixel list per label 1..curves. Labels beyond that range, and unflagged labels, are
    // dropped while scanning.
    std::vector<std::vector<_point<int>>> pixels(curves > 0 ? curves : 0);
    if (image.IsValid() && flags != nullptr)
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const int l = image.GetBuffer()[size_t(y) * image.GetWidth() + x];
                if (l >= 1 && l <= curves && flags[l - 1] == 1) pixels[l - 1].push_back({x, y});
            }
    int flagged = 0;
    size_t total = 0;
    // The sizes count every flagged curve, including empty ones, so counts gets a row for each of
    // them.
    for (int k = 0; k < curves; ++k)
        if (flags != nullptr && flags[k] == 1) {
            ++flagged;
            total += pixels[k].size();
        }
    counts = matrix<double>(flagged, 1);
    samples = matrix<double>(2, static_cast<int>(total));
    int row = 0;
    size_t column = 0;
    for (int k = 0; k < curves; ++k) {
        // Empty curves are skipped here, which leaves their counts rows unwritten at the end of
        // counts.
        if (flags == nullptr || flags[k] != 1 || pixels[k].empty()) continue;
        counts.data[row++] = double(pixels[k].size());
        for (const auto& px : pixels[k]) {
            // The samples columns follow label order, and scan order within a label, matching the
            // order of the counts rows.
            samples[0][column] = px.x;
            samples[1][column] = px.y;
            ++column;
        }
    }
}

bool CheckOptimizeResult(const matrix<double>& samples, double residue) {
    // A NaN residue makes the comparison false, so it fails the check.
    return MAX_MEAN_SQUARED_DISTANCE * samples.cols >= residue;
}

void CalcVanishPoint(const matrix<double>& param, _point<double>* points) {
    // theta is read in degrees and converted to radians. points[0] is m plus (-e, 0) rotated by
    // -theta and points[1] is m plus (e, 0) rotated the same way, so the two stay 2e apart,
    // centred on m.
    const double x0 = param.data[0], y0 = param.data[1], theta = param.data[2] * DEG_TO_RAD, e = param.data[3];
    _point<double> r;
    RotatePoint({-e, 0}, -theta, r);
    points[0] = {x0 + r.x, y0 + r.y};
    RotatePoint({e, 0}, -theta, r);
    points[1] = {x0 + r.x, y0 + r.y};
}

void CalcIntrinsicPara(const matrix<double>& hori, const matrix<double>& vert, palm_struct::cp_single& record) {
    // A column shorter than the four family values leaves the record unchanged.
    if (hori.rows < FAMILY_VALUES || vert.rows < FAMILY_VALUES) return;
    auto& vp = record.vanishing_points;
    CalcVanishPoint(hori, &vp[0]);
    // Orders the horizontal pair by smaller x first and the vertical pair by smaller y first,
    // whatever sign the fit gave e.
    if (vp[0].x > vp[1].x) std::swap(vp[0], vp[1]);
    CalcVanishPoint(vert, &vp[2]);
    if (vp[2].y > vp[3].y) std::swap(vp[2], vp[3]);
    palm_struct::SLine lh{}, lv{};
    CalcLine(vp[0], vp[1], lh);
    CalcLine(vp[2], vp[3], lv);
    // The principal point is where the line through the horizontal pair crosses the line through
    // the vertical pair.
    _point<double> c{record.cx, record.cy};
    LineLineIntersectPoint(lh, lv, c);
    record.cx = c.x;
    record.cy = c.y;
    // Each scale is the pair's distance divided by pi. Example: horizontal points 840 pixels apart
    // give fx = 840 / pi ≈ 267.4.
    record.fx = Dist(vp[0], vp[1]) * INV_PI;
    record.fy = Dist(vp[2], vp[3]) * INV_PI;
    // Vanishing points are stored relative to the principal point, and only after cx and cy are
    // final.
    for (auto& v : vp) {
        v.x -= record.cx;
        v.y -= record.cy;
    }
}

int EstimateIntrinsicPara(const palm_share::palm_image& H, const palm_share::palm_image& V,
                          palm_struct::cp_single& record) {
    // The horizontal family is fitted first, and a failure there returns before the vertical fit
    // runs.
    matrix<double> hori, vert;
    if (!fit_family(H, hori)) return 0;
    if (!fit_family(V, vert)) return 0;
    // The result is built in a local record and copied only after finite_record passes, so
    // `record` keeps its old contents on any failure.
    palm_struct::cp_single result;
    CalcIntrinsicPara(hori, vert, result);
    if (!finite_record(result)) return 0;
    record = result;
    return 1;
}

}  // namespace palm_algorithm
