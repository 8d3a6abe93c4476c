// Camera calibration of the sensor's two cameras from one frame of the grid
// target, and a focus measure for setting up a camera on the target. The
// driver runs three stages on each camera (grid extraction, intrinsic
// estimation) and one on the pair (homography), and answers a
// palm_struct::calib_data: each camera's principal point, scales and vanishing
// points and the near-infrared-to-visible homography, the record the sensor
// keeps in its calibration block and the coordinate correction installs. No
// workflow runs it; a calibration station calls it through get_calib_inst().
#pragma once

#include <mutex>

#include "algorithm/calib_struct.h"
#include "algorithm/palm_image.h"

namespace palm_algorithm {

class i_calib_calc {
public:
    virtual ~i_calib_calc() = default;

    // Near-infrared image, visible image, result. 0 on success; otherwise the
    // failing step (1 near-infrared grid, 2 visible grid, 3 near-infrared
    // intrinsics, 4 visible intrinsics, 5 homography; 1 also for images that
    // are invalid, of different sizes or smaller than 16 x 16). The result is
    // written only on success.
    virtual int calib_calc(const palm_share::palm_image& nir, const palm_share::palm_image& vis,
                           palm_struct::calib_data& result) = 0;

    // Tenengrad focus measure of the rectangle rows top..bottom-1, columns left..right-1.
    virtual float calib_img_definition(const palm_share::palm_image& image, int top, int bottom, int left,
                                       int right) = 0;
};

class single_frame_calib_calc : public i_calib_calc {
public:
    int calib_calc(const palm_share::palm_image& nir, const palm_share::palm_image& vis,
                   palm_struct::calib_data& result) override;
    float calib_img_definition(const palm_share::palm_image& image, int top, int bottom, int left, int right) override;

    // The curve images of the last run: each grid line's skeleton widened by a
    // 3 x 3 dilation, holding its label (1..8 top to bottom or left to right).
    // After a failed run they hold what the failing stage left.
    palm_share::palm_image nir_hori_curves;
    palm_share::palm_image nir_vert_curves;
    palm_share::palm_image vl_hori_curves;
    palm_share::palm_image vl_vert_curves;

private:
    std::mutex run_lock_;  // runs share the work images
};

// The process-wide instance; the releaser does nothing.
i_calib_calc* get_calib_inst();
void release_calib_inst();

// Stretches the grey values in place to 0..255; a flat image stays unchanged.
void GrayStretch(palm_share::palm_image& image);

// Mean Sobel gradient magnitude over the rectangle; 0 when top <= 0, left <= 0,
// bottom > height, right > width or the area is not positive. Neighbours beyond
// the image (the row below a rectangle ending at the last row, say) repeat the
// edge pixel.
float img_definition_Tenengrad(const palm_share::palm_image& image, int top, int bottom, int left, int right);

// Contrast measure of the whole image: (B - D) / (B + D) of the means of the
// pixels above 1.1 and below 0.9 times the mean; 0 without either kind.
float img_definition1(const palm_share::palm_image& image);

}  // namespace palm_algorithm
