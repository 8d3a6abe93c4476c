// Calibration driver and focus measures. A run copies and grey-stretches both
// images, extracts the grid of each, estimates each camera's record from its
// curves and the homography from the crossings, and only then writes the
// result; a failing stage answers its step number and leaves the result as it
// was.
#include "algorithm/Calib.h"

#include <cmath>
#include <limits>

#include "algorithm/Calib_grid.h"
#include "algorithm/Calib_homography.h"
#include "algorithm/Calib_intrinsic.h"
#include "algorithm/matrix.h"

namespace palm_algorithm {

namespace {

// Smallest width and height accepted for each image. usable_pair rejects anything smaller before
// the lock is taken or any work image is touched.
constexpr int MIN_CALIB_SIDE = 16;

// The numbering is what calib_calc answers, so changing a value changes what callers read as the
// failing stage.
enum calib_step { CALIB_OK = 0, NIR_GRID = 1, VL_GRID = 2, NIR_INTRINSIC = 3, VL_INTRINSIC = 4, HOMOGRAPHY = 5 };

// Only a's sides are compared with MIN_CALIB_SIDE, which is enough because the same expression has
// already required b's sides to equal a's.
bool usable_pair(const palm_share::palm_image& a, const palm_share::palm_image& b) {
    return a.IsValid() && b.IsValid() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           a.GetWidth() >= MIN_CALIB_SIDE && a.GetHeight() >= MIN_CALIB_SIDE;
}

// Clamps the coordinates into the image before reading, so y = -1 reads row 0 and x = w reads
// column w - 1. The Sobel window at the image edge relies on this.
int clamped_pixel(const palm_share::palm_image& img, int y, int x) {
    const int w = img.GetWidth(), h = img.GetHeight();
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    return img[y][x];
}

// The one instance get_calib_inst hands out. It lives as long as the program, so
// release_calib_inst has nothing to free.
single_frame_calib_calc g_calib_calc;

}  // namespace

int single_frame_calib_calc::calib_calc(const palm_share::palm_image& nir, const palm_share::palm_image& vis,
                                        palm_struct::calib_data& result) {
    // A bad pair is reported as step 1 before the lock is taken, so the curve images keep whatever
    // the previous run left in them.
    if (!usable_pair(nir, vis)) return NIR_GRID;
    // The lock spans the whole run because the four curve images are members that every call on
    // this instance writes.
    std::lock_guard<std::mutex> hold(run_lock_);
    const int w = nir.GetWidth(), h = nir.GetHeight();
    // The curve images are reset to zeros at the input size, because the grid stage expects H and
    // V to be all 0 on entry.
    for (palm_share::palm_image* img : {&nir_hori_curves, &nir_vert_curves, &vl_hori_curves, &vl_vert_curves})
        img->Create(w, h, static_cast<unsigned char>(0));
    // One row per crossing holding x and y, in the order the grid stage writes them.
    matrix<double> nir_points(64, 2), vl_points(64, 2);

    // The inputs are const and GrayStretch works in place, so both are copied. Stretching puts
    // each image on the 0..255 range that the grid stage's fixed edge threshold assumes.
    palm_share::palm_image nir_copy(nir), vis_copy(vis);
    GrayStretch(nir_copy);
    GrayStretch(vis_copy);

    // Each early return leaves result untouched, while the curve images keep what the failing
    // stage wrote.
    if (!ExtractCurveAndPoints(nir_copy, nir_hori_curves, nir_vert_curves, nir_points)) return NIR_GRID;
    if (!ExtractCurveAndPoints(vis_copy, vl_hori_curves, vl_vert_curves, vl_points)) return VL_GRID;

    palm_struct::cp_single nir_camera, vl_camera;
    // The intrinsics come from the curve images, which at this point hold one-pixel labelled
    // skeletons.
    if (!EstimateIntrinsicPara(nir_hori_curves, nir_vert_curves, nir_camera)) return NIR_INTRINSIC;
    if (!EstimateIntrinsicPara(vl_hori_curves, vl_vert_curves, vl_camera)) return VL_INTRINSIC;

    double homography[9];
    // Both camera records are needed here because the crossings are normalised through each
    // camera's model before the nine coefficients are fitted.
    if (!EstimateHomography(nir_points, vl_points, nir_camera, vl_camera, homography)) return HOMOGRAPHY;

    // Dilation happens only after every estimate, so estimation works on one-pixel curves while
    // the images kept after the run show widened ones.
    for (palm_share::palm_image* img : {&nir_hori_curves, &nir_vert_curves, &vl_hori_curves, &vl_vert_curves})
        Dilate(*img, 3, 3);

    result.nir = nir_camera;
    result.vl = vl_camera;
    for (int k = 0; k < 9; ++k) result.homography[k] = homography[k];
    // The sensor block is rebuilt from these fields when the record is written.
    result.raw_valid = true;
    return CALIB_OK;
}

float single_frame_calib_calc::calib_img_definition(const palm_share::palm_image& image, int top, int bottom,
                                                    int left, int right) {
    return img_definition_Tenengrad(image, top, bottom, left, right);
}

i_calib_calc* get_calib_inst() { return &g_calib_calc; }

void release_calib_inst() {}

// Finds the minimum and maximum, then maps values linearly. For example, with lo = 40 and hi =
// 200, pixel 120 becomes 80 * 255 / 160 = 127 by integer division.
void GrayStretch(palm_share::palm_image& image) {
    if (!image.IsValid()) return;
    unsigned char* p = image.GetBuffer();
    const int n = image.GetSize();
    int lo = 255, hi = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < lo) lo = p[i];
        if (p[i] > hi) hi = p[i];
    }
    // Returning here on a flat image also keeps hi - lo from being zero in the division below.
    if (lo == hi) return;
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((p[i] - lo) * 255 / (hi - lo));
}

float img_definition_Tenengrad(const palm_share::palm_image& image, int top, int bottom, int left, int right) {
    if (!image.IsValid()) return 0.0f;
    if (top <= 0 || left <= 0 || bottom > image.GetHeight() || right > image.GetWidth()) return 0.0f;
    // The product is taken in long long before the order checks. A reversed rectangle gives a
    // negative or zero area, which the next line rejects.
    const long long area = static_cast<long long>(right - left) * (bottom - top);
    if (right <= left || bottom <= top || area <= 0) return 0.0f;
    float sum = 0.0f;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            auto p = [&](int r, int c) { return clamped_pixel(image, r, c); };
            // gx is the right column minus the left column with weights 1, 2, 1, and gy is the
            // lower row minus the upper row. A vertical step from 0 to 100 between x and x + 1
            // gives gx = 400, gy = 0 and a magnitude of 400.
            const int gx = p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1) - p(y - 1, x - 1) - 2 * p(y, x - 1) -
                           p(y + 1, x - 1);
            const int gy = p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1) - p(y - 1, x - 1) - 2 * p(y - 1, x) -
                           p(y - 1, x + 1);
            sum += std::sqrt(static_cast<float>(gx * gx + gy * gy));
        }
    // The result is the mean magnitude per pixel, so rectangles of different sizes can be
    // compared.
    return sum / static_cast<float>(area);
}

float img_definition1(const palm_share::palm_image& image) {
    if (!image.IsValid()) return 0.0f;
    const unsigned char* p = image.GetBuffer();
    const int n = image.GetSize();
    float total = 0.0f;
    for (int i = 0; i < n; ++i) total += p[i];
    const float mean = total / static_cast<float>(n);
    // For a mean of 100, bright pixels are those above 110 and dark pixels those below 90. Pixels
    // in between count for neither group.
    const float bright_limit = 1.1f * mean, dark_limit = 0.9f * mean;
    float bright_sum = 0.0f, dark_sum = 0.0f;
    int bright = 0, dark = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] > bright_limit) {
            bright_sum += p[i];
            ++bright;
        } else if (p[i] < dark_limit) {
            dark_sum += p[i];
            ++dark;
        }
    }
    // Without this, an empty group would divide by zero in the means below.
    if (bright == 0 || dark == 0) return 0.0f;
    const float b = bright_sum / bright, d = dark_sum / dark;
    if (b == 0.0f && d == 0.0f) return 0.0f;
    // For example, b = 150 and d = 50 give 100 / 200 = 0.5. A larger value means more contrast.
    return (b - d) / (d + b);
}

}  // namespace palm_algorithm
