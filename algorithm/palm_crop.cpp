// Palm localisation and region extraction. Crop works on a half-size copy of the
// near-infrared image, where the hand is a bright silhouette: it cleans the
// silhouette, keeps the palm's central region, traces its outline, turns the
// outline into a radius profile about the palm centre, takes the finger valleys
// as minima of the profile and picks two of them as key points. A square region
// built from the key points in calibrated coordinates is carried into both
// cameras and sampled through the correction tables into two 110 x 110 regions
// (palm print and palm veins). Every failing step has its own result code.
//
// Also here: the rectification samplers, the simulated 10-degree tilts that
// enrollment codes to tolerate tilted hands, and the placement classification.
// Work images are per thread; the calibration is read under its reader lock.
#include "algorithm/palm_crop.h"
#include "algorithm/thread_storage.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "algorithm/palm_crop_internal.h"
#include "algorithm/palm_functions.h"

namespace palm_algorithm {

using palm_share::CYImage;
using palm_share::image_pair;
using palm_share::palm_image;
using palm_struct::_crop_results;
using palm_struct::_point;
using palm_struct::_position;
using palm_struct::cp_single;

namespace {

// The single crop object that get_crop_inst hands out; release_crop_inst does nothing, so it lasts
// as long as the program.
CPalmCrop g_crop_inst;

// 10 degrees with the imaging code's pi: neighbouring valleys closer in angle
// are one valley.
constexpr double MIN_VALLEY_ANGLE_GAP = 0.17453292519944444;
// Used only to test that a valley's angle, converted to degrees, lies in [0, 360).
constexpr double RADIANS_TO_DEGREES = 57.29577951307855;
// Two neighbouring valleys whose outline indices differ by at most this many points are merged
// into one.
constexpr int VALLEY_MERGE_DISTANCE = 9;  // outline points
// When the two candidate triples differ in distance spread by more than this, the more even one
// wins outright; otherwise the tie-break on the middle valley's horizontal offset decides.
constexpr double MAX_KEY_TRIPLE_SPREAD = 5.0;  // pixels
// OFFSET_RATIO in 15-bit fixed point.
constexpr int OFFSET_RATIO_Q15 = 4259;
// The double nearest 1/109: the region side is divided into 109 steps.
constexpr double INV_CROP_STEPS = 0.009174311926605505;
// 110 samples span 109 intervals, so the first and last samples of a row or column land on the
// region's corners.
constexpr int CROP_STEPS = CPalmCrop::SUB_IMG_WIDTH - 1;
// Grid coordinates are held to ±2^30 so that they always fit in an int.
constexpr long long GRID_LIMIT = 1LL << 30;

// Outline labels of FindValley.
constexpr int LABEL_PEAK = 3;
// Labels ±1 (strictly rising or falling) and 0 (flat) never enter the extremum list; only ±2 and
// ±3 do.
constexpr int LABEL_VALLEY = -3;
constexpr int LABEL_TOP_EDGE = 2;
constexpr int LABEL_BOTTOM_EDGE = -2;

// The three half-size work images of one thread: down-sampled image, two-level
// silhouette, refined central region. Re-created when a frame of another size
// arrives.
struct crop_work {
    palm_image down;
    palm_image silhouette;
    palm_image refined;

    // Only the down image's size is checked, because all three are always created together at one
    // size; an unchanged size keeps the existing buffers for the next frame.
    void fit(int width, int height) {
        if (down.IsValid() && down.GetWidth() == width && down.GetHeight() == height) return;
        down.Create(width, height, static_cast<unsigned char>(0));
        silhouette.Create(width, height, static_cast<unsigned char>(0));
        refined.Create(width, height, static_cast<unsigned char>(0));
    }
};

// Divides by 2^15 and rounds to nearest, with halves going upward because bit 14 is the half bit.
// For example, 49152 (1.5 x 2^15) gives 1 + 1 = 2, and -49152 gives -2 + 1 = -1 under an
// arithmetic shift.
long long rnd15(long long v) { return (v >> 15) + ((v >> 14) & 1); }
// Same as rnd15 for 2^14, with bit 13 as the half bit.
long long rnd14(long long v) { return (v >> 14) + ((v >> 13) & 1); }

// Region corner differences are carried as 18-bit signed values.
long long signed18(long long v) {
    // Keeps the low 18 bits and sign-extends bit 17, giving -131072..131071. For example, 0x3FFFF
    // becomes -1, and larger differences wrap.
    v &= 0x3FFFF;
    return (v & 0x20000) ? v - 0x40000 : v;
}

int clamp_grid(long long v) {
    if (v > GRID_LIMIT) return static_cast<int>(GRID_LIMIT);
    if (v < -GRID_LIMIT) return static_cast<int>(-GRID_LIMIT);
    return static_cast<int>(v);
}

// Uses the same ±2^30 limit as clamp_grid; it is applied to corner and offset values rather than
// sampling positions.
int clamp_int(long long v) { return clamp_grid(v); }

const palm_struct::crop_results_each& camera_results(const _crop_results& results, bool nir) {
    return nir ? results.nir : results.vl;
}

// The key points arrive as full-resolution raw NIR positions. Each one is undistorted in the NIR
// camera, carried into the visible-light camera's normal space, and then distorted there. Corners
// are built separately in each camera's normal space from that camera's own key points, and only
// then mapped back to raw. The boolean passed to each conversion matches the camera whose point it
// converts.
void find_roi_corner_both(const calib_guard& g, const _point<int>& key0, const _point<int>& key1,
                          _crop_results& results) {
    results.nir.raw.key_points[0] = key0;
    results.nir.raw.key_points[1] = key1;
    for (int i = 0; i < 2; ++i) {
        distort_to_normal(g, results.nir.raw.key_points[i], results.nir.normal.key_points[i], true);
        nir_to_vl_normal(g, results.nir.normal.key_points[i], results.vl.normal.key_points[i]);
        normal_to_distort(g, results.vl.normal.key_points[i], results.vl.raw.key_points[i], false);
    }
    CPalmCrop::FindROICorner(results.nir.normal.key_points, results.nir.normal.corners);
    CPalmCrop::FindROICorner(results.vl.normal.key_points, results.vl.normal.corners);
    for (int i = 0; i < 4; ++i) {
        normal_to_distort(g, results.nir.normal.corners[i], results.nir.raw.corners[i], true);
        normal_to_distort(g, results.vl.normal.corners[i], results.vl.raw.corners[i], false);
    }
}

// Every raw corner of both cameras must lie inside the frame (otherwise code 9) and strictly
// inside ROI_RADIUS of that camera's rounded principal point (otherwise code 10). Corners are the
// outer loop, so the first failing corner decides the code. Squared distances in long long avoid a
// square root.
int check_roi_corner(const calib_guard& g, int width, int height, const _crop_results& results) {
    constexpr long long MAX_SQUARED = static_cast<long long>(CPalmCrop::ROI_RADIUS) * CPalmCrop::ROI_RADIUS;
    for (int i = 0; i < 4; ++i)
        for (bool nir : {true, false}) {
            const _point<int>& p = camera_results(results, nir).raw.corners[i];
            if (p.x < 0 || p.x > width - 1 || p.y < 0 || p.y > height - 1) return 9;
            const cp_single& cam = g.camera(nir);
            const long long dx = p.x - round_half_away(cam.cx);
            const long long dy = p.y - round_half_away(cam.cy);
            if (dx * dx + dy * dy >= MAX_SQUARED) return 10;
        }
    return 0;
}

void crop_rectify(const calib_guard& g, const CYImage& image, CYImage& region, bool nir,
                  const _crop_results& results) {
    // If the region cannot be created, nothing is sampled and the caller gets no error.
    if (!region.Create(CPalmCrop::SUB_IMG_WIDTH, CPalmCrop::SUB_IMG_HEIGHT, static_cast<unsigned char>(0))) return;
    const _point<int>* corners = camera_results(results, nir).normal.corners;
    const _point<int> c0 = corners[0], c1 = corners[1];
    const double theta = palm_share::GetRotateAngle(c0, c1);
    // The side length in 10-bit fixed point, as GetCropSize of the corners x 1024
    // (in doubles, so that no corner can overflow the product).
    const double dx = (static_cast<double>(c0.x) - c1.x) * 1024.0;
    const double dy = (static_cast<double>(c0.y) - c1.y) * 1024.0;
    // For example, a 100-pixel side gives size 102400, and GetCropStep turns that into 939 per
    // step at angle 0 (102400 / 109 = 939.45, truncated). The last column then lands 109 x 939 =
    // 102351, about 0.05 pixel short of corner 1.
    const int size = round_half_away(std::sqrt(dx * dx + dy * dy));
    int step_cos = 0, step_sin = 0;
    CPalmCrop::GetCropStep(size, theta, step_cos, step_sin);
    const normal_sampler sample(g, image, nir);
    unsigned char* out = region.GetBuffer();
    for (int i = 0; i < CPalmCrop::SUB_IMG_HEIGHT; ++i) {
        // Rows start at corner 0 and move by (-step_sin, -step_cos) per row. Columns move by
        // (+step_cos, -step_sin), so the two directions stay perpendicular at every angle.
        const long long x0 = static_cast<long long>(c0.x) * 1024 - static_cast<long long>(i) * step_sin;
        const long long y0 = static_cast<long long>(c0.y) * 1024 - static_cast<long long>(i) * step_cos;
        for (int j = 0; j < CPalmCrop::SUB_IMG_WIDTH; ++j) {
            // Positions carry 10 fractional bits and lose P_BLI of them here before the sampler
            // reads the image through the correction tables.
            const int x = clamp_grid((x0 + static_cast<long long>(j) * step_cos) >> CPalmCrop::P_BLI);
            const int y = clamp_grid((y0 - static_cast<long long>(j) * step_sin) >> CPalmCrop::P_BLI);
            out[i * CPalmCrop::SUB_IMG_WIDTH + j] = sample(x, y);
        }
    }
}

// Samples an arbitrary quadrilateral rather than a square. Row l starts at l/109 of the way from
// corner 0 to corner 2 and ends at l/109 from corner 1 to corner 3. Column i sits at i/109 between
// those two points, so l = 109 lands exactly on corners 2 and 3. The integer divisions truncate
// toward zero.
void crop_rectify_general(const calib_guard& g, const palm_image& image, palm_image& region,
                          const _point<int>* corners, bool nir) {
    if (!region.Create(CPalmCrop::SUB_IMG_WIDTH, CPalmCrop::SUB_IMG_HEIGHT, static_cast<unsigned char>(0))) return;
    const long long c0x = corners[0].x, c0y = corners[0].y, c1x = corners[1].x, c1y = corners[1].y;
    const long long c2x = corners[2].x, c2y = corners[2].y, c3x = corners[3].x, c3y = corners[3].y;
    const normal_sampler sample(g, image, nir);
    unsigned char* out = region.GetBuffer();
    for (int l = 0; l < CPalmCrop::SUB_IMG_HEIGHT; ++l) {
        const long long sx = c0x * 1024 + (l * (c2x - c0x) * 1024) / CROP_STEPS;
        const long long sy = c0y * 1024 + (l * (c2y - c0y) * 1024) / CROP_STEPS;
        const long long ex = c1x * 1024 + (l * (c3x - c1x) * 1024) / CROP_STEPS;
        const long long ey = c1y * 1024 + (l * (c3y - c1y) * 1024) / CROP_STEPS;
        const long long rx = ex - sx, ry = ey - sy;
        for (int i = 0; i < CPalmCrop::SUB_IMG_WIDTH; ++i) {
            const int x = clamp_grid((sx + (i * rx) / CROP_STEPS) >> CPalmCrop::P_BLI);
            const int y = clamp_grid((sy + (i * ry) / CROP_STEPS) >> CPalmCrop::P_BLI);
            out[l * CPalmCrop::SUB_IMG_WIDTH + i] = sample(x, y);
        }
    }
}

}  // namespace

CPalmCrop::~CPalmCrop() = default;

// Result codes are 0 on success, 1-2 for the input pair, 3-8 for silhouette and key points, 9-10
// for corners and 11 for brightness. The centre offset is reset first, so every failure leaves it
// unset. On code 11 the pair already appended to regions stays there, with only its visible-light
// region filled.
int CPalmCrop::Crop(const image_pair& frame, std::vector<image_pair>& regions, _crop_results& results) {
    results.center_offset = {palm_struct::CENTER_OFFSET_UNSET, palm_struct::CENTER_OFFSET_UNSET};
    if (const int invalid = CheckValidity(frame)) return invalid;
    const int w = frame.second.GetWidth(), h = frame.second.GetHeight();

    PALM_THREAD_LOCAL(crop_work, work);
    // Half sizes use integer division, so an odd width or height drops its last column or row.
    work.fit(w / 2, h / 2);
    palm_image& down = work.down;
    palm_image& silhouette = work.silhouette;
    palm_image& refined = work.refined;

    down.SetData(0);
    // Only frame.second, the NIR image, is used for localisation; frame.first is the visible-light
    // image.
    frame.second.DownSampling2(down);

    silhouette = down;
    silhouette.AdaptiveThreshold();
    down.SusanSmooth(silhouette);
    silhouette.OpenImage_3_3();
    silhouette.CloseImage_3_1();
    // RetainLargestRegion's result is compared as the size of the kept region; one no larger than
    // MIN_CENTRAL_REGION_SIZE is rejected.
    if (silhouette.RetainLargestRegion() <= MIN_CENTRAL_REGION_SIZE) return 3;
    silhouette.OpenImage_3_3();
    const _point<int> silhouette_centre = silhouette.GetCentroid();
    // A centroid of (-1, -1) marks an empty image here and for the refined region below.
    if (silhouette_centre.x == -1 && silhouette_centre.y == -1) return 4;

    refined.SetData(0);
    silhouette.FindCentralRegion(silhouette_centre.x, silhouette_centre.y, refined);
    refined.CloseImage_3_3();
    refined.OpenImage_3_3();
    const _point<int> centre = refined.GetCentroid();
    if (centre.x == -1 && centre.y == -1) return 5;

    refined.Contour(8);
    std::vector<_position> outline;
    refined.Trace(outline);
    if (static_cast<int>(outline.size()) <= MIN_EDGE_ARRAY_SIZE) return 6;

    palm_share::ConvertToPloar(outline, centre);
    // The unsmoothed copy supplies the reported valley positions, while detection runs on the
    // smoothed radii.
    const std::vector<_position> unsmoothed = outline;
    MeanFilter(outline);

    std::vector<valley_info> valleys;
    FindValley(outline, unsmoothed, valleys);
    if (static_cast<int>(valleys.size()) < MIN_KEYPOINT_NUMBER) return 7;

    _point<int> key0{0, 0}, key1{0, 0};
    if (!FindKeyPoint(valleys, key0, key1, centre)) return 8;
    // Key points were found at half size, so doubling returns them to full-resolution NIR
    // coordinates.
    key0 = {key0.x * 2, key0.y * 2};
    key1 = {key1.x * 2, key1.y * 2};
    // As shown, CheckKeyPoint always returns 0, so this step never fails.
    if (const int bad = CheckKeyPoint(key0, key1, w, h)) return bad;

    results.rotate_angle = palm_share::GetRotateAngle(key0, key1);

    // Corners and both samplings under one reader lock: one calibration serves
    // the whole frame even if a start-up installs another meanwhile.
    const calib_guard g(true);
    find_roi_corner_both(g, key0, key1, results);
    if (const int outside = check_roi_corner(g, w, h, results)) return outside;

    regions.emplace_back();
    image_pair& pair = regions.back();
    crop_rectify(g, frame.first, pair.first, false, results);
    // Brightness is checked on the visible-light region before the NIR region is sampled, so a
    // dark frame skips the second sampling.
    if (const int dark = CheckBrightness(pair.first)) return dark;
    crop_rectify(g, frame.second, pair.second, true, results);
    GenerateExtendedPoints();
    GetPalmCenter(results, w / 2, h / 2);
    return 0;
}

// Code 1 means either image is invalid; code 2 means the sizes differ.
int CPalmCrop::CheckValidity(const image_pair& frame) {
    if (!frame.first.IsValid() || !frame.second.IsValid()) return 1;
    if (frame.first.GetWidth() != frame.second.GetWidth() || frame.first.GetHeight() != frame.second.GetHeight())
        return 2;
    return 0;
}

// Each smoothed radius is the mean of the unfiltered copy r, so results already written are never
// fed back into later windows. Points too close to either end keep their raw radius, and outlines
// of at most 2 x MEAN_FILTER_LENGTH - 1 points are left untouched.
void CPalmCrop::MeanFilter(std::vector<_position>& outline) {
    const int n = static_cast<int>(outline.size());
    if (n <= 2 * MEAN_FILTER_LENGTH - 1) return;
    std::vector<double> r(n);
    for (int k = 0; k < n; ++k) r[k] = outline[k].radius;
    // The window runs from 10 before to 8 after the point: not centred, as the
    // stored templates were made with it.
    const int before = MEAN_FILTER_CENTER, after = MEAN_FILTER_LENGTH - MEAN_FILTER_CENTER - 1;
    for (int k = before; k <= n - 1 - after; ++k) {
        double sum = 0.0;
        for (int m = k - before; m <= k + after; ++m) sum += r[m];
        outline[k].radius = sum * (1.0 / MEAN_FILTER_LENGTH);
    }
}

// Labels each point by comparing its smoothed radius with its two neighbours. The first and last
// points are forced to be peaks. e lists the indices of peaks, valleys and plateau edges. A valley
// is either a strict minimum or two consecutive bottom edges; the bottom-edge case covers a flat
// floor, such as radii 5, 4, 4, 5, and puts its index at the midpoint. Its left and right peaks
// are the nearest peak, or the midpoint of two consecutive top edges, found by walking outward.
void CPalmCrop::FindValley(const std::vector<_position>& smoothed, const std::vector<_position>& outline,
                           std::vector<valley_info>& valleys) {
    const int n = static_cast<int>(smoothed.size());
    if (n == 0 || outline.size() != smoothed.size()) return;
    std::vector<int> label(n, 0);
    label[0] = LABEL_PEAK;
    label[n - 1] = LABEL_PEAK;
    for (int k = 1; k < n - 1; ++k) {
        const double p = smoothed[k - 1].radius, c = smoothed[k].radius, q = smoothed[k + 1].radius;
        if (c > p && c > q)
            label[k] = LABEL_PEAK;
        else if (c < p && c < q)
            label[k] = LABEL_VALLEY;
        else if (p == c && c == q)
            label[k] = 0;
        else if (p < c && c < q)
            label[k] = 1;
        else if (p > c && c > q)
            label[k] = -1;
        else if ((p < c && c == q) || (p == c && q < c))
            label[k] = LABEL_TOP_EDGE;
        else
            label[k] = LABEL_BOTTOM_EDGE;
    }
    std::vector<int> e;
    for (int k = 0; k < n; ++k) {
        const int l = label[k];
        if (l == LABEL_PEAK || l == LABEL_VALLEY || l == LABEL_TOP_EDGE || l == LABEL_BOTTOM_EDGE) e.push_back(k);
    }
    const int m = static_cast<int>(e.size());
    auto lab = [&](int j) { return label[e[j]]; };
    auto level_top = [&](int j) { return j + 1 < m && lab(j) == LABEL_TOP_EDGE && lab(j + 1) == LABEL_TOP_EDGE; };
    for (int j = 1; j < m - 1; ++j) {
        int index, before;
        if (lab(j) == LABEL_VALLEY) {
            index = e[j];
            before = j - 1;
        } else if (lab(j) == LABEL_BOTTOM_EDGE && lab(j - 1) == LABEL_BOTTOM_EDGE) {
            index = (e[j - 1] + e[j]) / 2;
            // The walk starts before the first edge of the pair.
            before = j - 2;
        } else {
            continue;
        }
        // The first and last entries are peaks, so both walks end.
        int left = e[0];
        for (int b = before; b >= 0; --b) {
            if (level_top(b)) {
                left = (e[b] + e[b + 1]) / 2;
                break;
            }
            if (lab(b) == LABEL_PEAK) {
                left = e[b];
                break;
            }
        }
        int right = e[m - 1];
        for (int f = j + 1; f < m; ++f) {
            if (level_top(f)) {
                right = (e[f] + e[f + 1]) / 2;
                break;
            }
            if (lab(f) == LABEL_PEAK) {
                right = e[f];
                break;
            }
        }
        // The position is the unsmoothed point at e[j]; for a flat floor that is the second edge,
        // not the midpoint index.
        valleys.push_back({index, left, right, outline[e[j]]});
    }
}

// Valley indices are always at least 1 (see FindValley), so 0 can safely mark a dropped valley.
bool CPalmCrop::FindKeyPoint(std::vector<valley_info>& valleys, _point<int>& key0, _point<int>& key1,
                             const _point<int>& centre) {
    // Merge neighbours: of two valleys close on the outline, or close in angle,
    // the one nearer the centre stays. A dropped valley's index becomes 0 and
    // later comparisons see that 0.
    for (size_t i = 0; i + 1 < valleys.size(); ++i) {
        valley_info& a = valleys[i];
        valley_info& b = valleys[i + 1];
        auto drop_farther = [&] {
            if (a.pos.radius < b.pos.radius)
                b.index = 0;
            else
                a.index = 0;
        };
        if (std::abs(a.index - b.index) <= VALLEY_MERGE_DISTANCE) drop_farther();
        if (std::fabs(a.pos.angle - b.pos.angle) < MIN_VALLEY_ANGLE_GAP) drop_farther();
    }
    std::vector<valley_info> kept;
    for (const valley_info& v : valleys)
        if (v.index != 0) kept.push_back(v);
    if (static_cast<int>(kept.size()) < MIN_KEYPOINT_NUMBER) return false;

    std::vector<valley_info> deep;
    for (const valley_info& v : kept) {
        const double degrees = v.pos.angle * RADIANS_TO_DEGREES;
        // A valley whose two peaks lie more than THRES_KEY_POINT_PEAK outline points apart counts
        // as deep.
        if (std::abs(v.right_peak - v.left_peak) > THRES_KEY_POINT_PEAK && degrees >= 0 && degrees < 360)
            deep.push_back(v);
    }
    if (static_cast<int>(deep.size()) < MIN_KEYPOINT_NUMBER) return false;

    // The five consecutive valleys nearest the centre (earliest window on a tie).
    size_t best = 0;
    double best_sum = 0;
    for (size_t s = 0; s + MIN_KEYPOINT_NUMBER <= deep.size(); ++s) {
        double sum = 0;
        for (int k = 0; k < MIN_KEYPOINT_NUMBER; ++k) sum += deep[s + k].pos.radius;
        // The first window is always taken, and later ones win only with a strictly smaller sum.
        if (s == 0 || sum < best_sum) {
            best = s;
            best_sum = sum;
        }
    }
    double alpha[5];
    _point<int> v[5];
    for (int k = 0; k < 5; ++k) {
        alpha[k] = deep[best + k].pos.angle;
        v[k] = {deep[best + k].pos.x, deep[best + k].pos.y};
    }

    // Of the three valley triples, the two most evenly spaced in angle...
    double spread[3];
    // Triple t spans valleys t, t+1 and t+2; its spread is how unequal its two angular gaps are.
    // For example, angles 1.0, 1.5, 2.0, 2.6, 3.0 give spreads 0, 0.1 and 0.2, ordered 0, 1, 2.
    for (int t = 0; t < 3; ++t)
        spread[t] = std::fabs(std::fabs(alpha[t] - alpha[t + 1]) - std::fabs(alpha[t + 1] - alpha[t + 2]));
    int order[3] = {0, 1, 2};
    // A three-element sort by ascending spread, with lower triple index first on equal spreads.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (spread[order[b]] < spread[order[a]] || (spread[order[b]] == spread[order[a]] && order[b] < order[a]))
                std::swap(order[a], order[b]);
    auto dist = [](const _point<int>& p, const _point<int>& q) {
        const double dx = static_cast<double>(p.x) - q.x, dy = static_cast<double>(p.y) - q.y;
        return std::sqrt(dx * dx + dy * dy);
    };
    // ...then the one more evenly spaced in distance, unless the two are alike:
    // then the one whose middle valley lies nearer the centre horizontally.
    int first = order[0], second = order[1];
    double d_first = std::fabs(dist(v[first], v[first + 1]) - dist(v[first + 1], v[first + 2]));
    double d_second = std::fabs(dist(v[second], v[second + 1]) - dist(v[second + 1], v[second + 2]));
    if (d_second < d_first) {
        std::swap(first, second);
        std::swap(d_first, d_second);
    }
    int chosen;
    if (d_second - d_first > MAX_KEY_TRIPLE_SPREAD)
        chosen = first;
    else
        chosen = std::abs(v[first + 1].x - centre.x) < std::abs(v[second + 1].x - centre.x) ? first : second;
    // The key points are the outer valleys of the chosen triple, still in half-size coordinates,
    // just like centre.
    key0 = v[chosen];
    key1 = v[chosen + 2];
    return true;
}

int CPalmCrop::CheckKeyPoint(const _point<int>&, const _point<int>&, int, int) { return 0; }

void CPalmCrop::FindROICorner(const _point<int>* key_points, _point<int>* corners) {
    const _point<int> k0 = key_points[0], k1 = key_points[1];
    const double theta = palm_share::GetRotateAngle(k0, k1);
    const double kx = static_cast<double>(k0.x) - k1.x, ky = static_cast<double>(k0.y) - k1.y;
    const long long length = round_half_away(std::sqrt(kx * kx + ky * ky));
    // Coincident key points leave the corners untouched, holding whatever the caller put there.
    if (length == 0) return;
    const long long d = rnd15(length * OFFSET_RATIO_Q15);
    // The casts truncate toward zero.
    const long long c = static_cast<long long>(std::cos(theta) * 32768);
    const long long s = static_cast<long long>(std::sin(theta) * 32768);
    const long long dx = rnd15(d * c), dy = rnd15(d * s);
    const long long a = rnd14((-3 * dx) * 8192);  // -1.5 dx, halves raised
    const long long b = rnd14((3 * dy) * 8192);   // 1.5 dy, halves raised
    const long long x0 = k0.x - dx - b, y0 = k0.y + dy + a;
    const long long x1 = k1.x + dx - b, y1 = k1.y - dy + a;
    const long long delta_x = signed18(x0 - x1), delta_y = signed18(y0 - y1);
    corners[0] = {clamp_int(x0), clamp_int(y0)};
    corners[1] = {clamp_int(x1), clamp_int(y1)};
    corners[2] = {clamp_int(x0 - delta_y), clamp_int(y0 + delta_x)};
    corners[3] = {clamp_int(x1 - delta_y), clamp_int(y1 + delta_x)};
}

// A public wrapper around find_roi_corner_both that takes its own calibration guard.
void CPalmCrop::FindROICornerBoth(const _point<int>& key0, const _point<int>& key1, _crop_results& results) {
    const calib_guard g(false);
    find_roi_corner_both(g, key0, key1, results);
}

int CPalmCrop::CheckROICorner(int width, int height, const _crop_results& results) {
    const calib_guard g(false);
    return check_roi_corner(g, width, height, results);
}

// The mean must lie strictly between the two limits; otherwise the result is code 11.
int CPalmCrop::CheckBrightness(const palm_image& region) {
    const int mean = region.Mean();
    return (mean > VL_IMG_MIN_GRAY_VALUE && mean < VL_IMG_MAX_GRAY_VALUE) ? 0 : 11;
}

// Averages the four raw corners of each camera (truncating), averages the two centres, and
// subtracts the frame centre, with half sizes standing for the full-resolution centre. For
// example, x means of 700 and 660 with half_width 640 give (700 + 660 - 1280) / 2 = 40. A negative
// x is reported as too far left.
void CPalmCrop::GetPalmCenter(_crop_results& results, int half_width, int half_height) {
    long long svx = 0, svy = 0, snx = 0, sny = 0;
    for (int i = 0; i < 4; ++i) {
        svx += results.vl.raw.corners[i].x;
        svy += results.vl.raw.corners[i].y;
        snx += results.nir.raw.corners[i].x;
        sny += results.nir.raw.corners[i].y;
    }
    results.center_offset.x = clamp_int((svx / 4 + snx / 4 - 2LL * half_width) / 2);
    results.center_offset.y = clamp_int((svy / 4 + sny / 4 - 2LL * half_height) / 2);
}

void CPalmCrop::CropRectify(const CYImage& image, CYImage& region, bool nir, const _crop_results& results) {
    const calib_guard g(true);
    crop_rectify(g, image, region, nir, results);
}

// crop_rectify repeats this in doubles scaled by 1024, to keep the extra fractional precision.
int CPalmCrop::GetCropSize(const _point<int>& p, const _point<int>& q) {
    const double dx = static_cast<double>(p.x) - q.x, dy = static_cast<double>(p.y) - q.y;
    return round_half_away(std::sqrt(dx * dx + dy * dy));
}

void CPalmCrop::GetCropStep(int size, double angle, int& step_cos, int& step_sin) {
    const double s = size * INV_CROP_STEPS;
    // Both steps truncate toward zero, so the grid can end slightly short of the far corners.
    step_cos = static_cast<int>(std::cos(angle) * s);
    step_sin = static_cast<int>(std::sin(angle) * s);
}

void CPalmCrop::CropRectify_General(const palm_image& image, palm_image& region, const _point<int>* corners,
                                    bool nir) {
    const calib_guard g(true);
    crop_rectify_general(g, image, region, corners, nir);
}

// Re-projects a point for a tilt about the horizontal axis through the principal point. The row
// offset dy and SIN_AFFINE give a depth shift h, and both coordinates are scaled by focal length
// over (focal + h). Points on the principal row come back unchanged; sign chooses the tilt
// direction.
void CPalmCrop::Incline2Standard_X(const _point<int>& in, _point<int>& out, int sign, const cp_single& cam) {
    const double dy = in.y - cam.cy;
    if (dy == 0) {
        out = in;
        return;
    }
    const double h = dy * SIN_AFFINE * sign;
    out.x = round_half_away((in.x - cam.cx) * cam.fx / (h + cam.fx) + cam.cx);
    out.y = round_half_away(cam.fy * COS_AFFINE * dy / (h + cam.fy) + cam.cy);
}

// Goes from the standard view back to the tilted view, dividing by (focal x COS_AFFINE - h).
// Points on the principal row are again returned as they are.
void CPalmCrop::Standard2Incline_X(const _point<int>& in, _point<int>& out, int sign, const cp_single& cam) {
    const double dy = in.y - cam.cy;
    if (dy == 0) {
        out = in;
        return;
    }
    const double h = dy * SIN_AFFINE * sign;
    const double g = cam.fx * COS_AFFINE;
    out.x = round_half_away((in.x - cam.cx) * g / (g - h) + cam.cx);
    out.y = round_half_away(dy * (cam.fy * COS_AFFINE) / (cam.fy * COS_AFFINE - h) + cam.cy);
}

// The tilt about the vertical axis: the column offset dx drives the shift, with the axes' roles
// swapped relative to Incline2Standard_X.
void CPalmCrop::Incline2Standard_Y(const _point<int>& in, _point<int>& out, int sign, const cp_single& cam) {
    const double dx = in.x - cam.cx;
    if (dx == 0) {
        out = in;
        return;
    }
    const double g = dx * SIN_AFFINE * sign;
    out.x = round_half_away(cam.fx * COS_AFFINE * dx / (g + cam.fx) + cam.cx);
    out.y = round_half_away((in.y - cam.cy) * cam.fy / (g + cam.fy) + cam.cy);
}

// The tilt about the vertical axis, mapping back from the standard view by dividing by (focal x
// COS_AFFINE - g).
void CPalmCrop::Standard2Incline_Y(const _point<int>& in, _point<int>& out, int sign, const cp_single& cam) {
    const double dx = in.x - cam.cx;
    if (dx == 0) {
        out = in;
        return;
    }
    const double g = dx * SIN_AFFINE * sign;
    const double f = cam.fx * COS_AFFINE;
    out.x = round_half_away(dx * f / (f - g) + cam.cx);
    out.y = round_half_away((in.y - cam.cy) * (cam.fy * COS_AFFINE) / (cam.fy * COS_AFFINE - g) + cam.cy);
}

// Appends four regions, in the order X+, X-, Y+, Y-. Each one maps the camera's normal key points
// into the standard view, builds a square there and maps its corners back, giving a quadrilateral.
// That quadrilateral is sampled with crop_rectify_general. One guard holds a single calibration
// for all four.
void CPalmCrop::AffineTransform(const palm_image& image, std::vector<palm_image>& regions, bool nir,
                                const _crop_results& results) {
    using transform = void (*)(const _point<int>&, _point<int>&, int, const cp_single&);
    struct tilt {
        transform to_standard;
        transform to_incline;
        int sign;
    };
    static constexpr tilt TILTS[4] = {{Incline2Standard_X, Standard2Incline_X, +1},
                                      {Incline2Standard_X, Standard2Incline_X, -1},
                                      {Incline2Standard_Y, Standard2Incline_Y, +1},
                                      {Incline2Standard_Y, Standard2Incline_Y, -1}};
    const calib_guard g(true);
    const cp_single camera = g.camera(nir);
    const _point<int>* keys = camera_results(results, nir).normal.key_points;
    for (const tilt& t : TILTS) {
        _point<int> mapped[2];
        for (int i = 0; i < 2; ++i) t.to_standard(keys[i], mapped[i], t.sign, camera);
        // Zeroed so that coincident key points, which FindROICorner leaves unset, still give
        // defined corners.
        _point<int> corners[4] = {};
        FindROICorner(mapped, corners);
        // A temporary copy is the input, so the transform never reads from the point it is
        // writing.
        for (_point<int>& c : corners) t.to_incline(_point<int>(c), c, t.sign, camera);
        regions.emplace_back();
        crop_rectify_general(g, image, regions.back(), corners, nir);
    }
}

// Inside MAX_DIST_TO_CENTER the placement is OK. Otherwise the larger axis decides, with equal
// magnitudes counting as horizontal, and y >= 0 counts as too far up.
palm_position CPalmCrop::GetPalmPos(const _crop_results& results) {
    const long long x = results.center_offset.x, y = results.center_offset.y;
    const double distance = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    if (distance <= MAX_DIST_TO_CENTER) return PALM_POSITION_OK;
    const long long ax = std::llabs(x), ay = std::llabs(y);
    if (ay <= ax) return x < 0 ? PALM_POSITION_TOO_LEFT : PALM_POSITION_TOO_RIGHT;
    return y >= 0 ? PALM_POSITION_TOO_UP : PALM_POSITION_TOO_DOWN;
}

i_palm_crop* get_crop_inst() { return &g_crop_inst; }

void release_crop_inst() {}

}  // namespace palm_algorithm
