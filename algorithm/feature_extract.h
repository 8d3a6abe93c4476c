// Feature extractor: turns one 110 x 110 palm region (visible light for the
// print code, near-infrared for the vein code) into a 384-byte competitive
// orientation code. The region is filtered with six elongated second-derivative
// Gaussian filters 30 degrees apart (fast anisotropic Gaussian filtering: a
// recursive Gaussian along x, then along a column or a tilted line, then
// directional derivatives), all in fixed point; at each of 32 x 32 samples the
// index of the strongest response is stored as a 3-bit code whose Hamming
// distance is the circular distance between orientations. The matcher compares
// these codes.
#pragma once

#include <utility>
#include <vector>

#include "algorithm/debug_interface.h"
#include "algorithm/palm_feature_define.h"
#include "algorithm/palm_image.h"

namespace palm_algorithm {

class i_feature_extractor : public i_debug_interface {
public:
    ~i_feature_extractor() override = default;
    // 1 when the code was written, 0 when the image is not 110 x 110 (the code
    // is then left untouched).
    virtual int extract(const palm_share::palm_image& image, palm_feature::single_feature& code) = 0;
    // As extract, and also lists (winning response, sample index) of every
    // sample, border samples (sample row or column 0, 1, 30, 31) at -100000,
    // sorted in descending order. A vector shorter than 1,024 is grown to it.
    virtual int extract_test(const palm_share::palm_image& image, palm_feature::single_feature& code,
                             std::vector<std::pair<int, int>>& responses) = 0;
};

class CPalmExtract : public i_feature_extractor {
public:
    static constexpr int SUB_IMG_WIDTH = 110;
    static constexpr int SUB_IMG_HEIGHT = 110;
    static constexpr int PADDING_IMG_WIDTH = 128;
    static constexpr int PADDING_IMG_HEIGHT = 128;
    static constexpr int ORIENT_NUM = 6;
    static constexpr int SIGMA_U = 5;
    static constexpr int SIGMA_V = 3;
    static constexpr int ORDER_V = 2;
    static constexpr int ORDER_U = 0;
    static constexpr int CODING_START_POS = 18;
    static constexpr int CODING_STEP = 3;
    static constexpr int CODING_STOP_POS = 112;

    int extract(const palm_share::palm_image& image, palm_feature::single_feature& code) override;
    int extract_test(const palm_share::palm_image& image, palm_feature::single_feature& code,
                     std::vector<std::pair<int, int>>& responses) override;

    // Copies the 110 x 110 pixels into the top-left of the 128 x 128 plane and
    // repeats the last column, the last row and the corner pixel into the rest.
    static void Padding(const palm_share::CYImage& image, int* plane);
};

i_feature_extractor* get_extractor_inst();
void release_extractor_inst();

}  // namespace palm_algorithm

namespace palm_share {

// Filters on planes of signed 32-bit values, row by row. `k` is the
// orientation 0 to 5. Null planes or non-positive sizes do nothing.
// anigauss: input only read; output a different plane.
void anigauss(const int* in, int* out, int width, int height, int k, int order_v, int order_u);
// The rest may filter in place (source == destination).
void f_iir_xline_filter(const int* src, int* dst, int width, int height, int k);
void f_iir_yline_filter(const int* src, int* dst, int width, int height, int k);
void f_iir_tline_filter(const int* src, int* dst, int width, int height, int k);
void f_iir_derivative_filter(const int* src, int* dst, int width, int height, int k);

// The filters run their row operations with vector instructions where the
// processor has them, with results identical to the plain form. Selects the
// plain form (false) or the vector form where available (true) for the whole
// process and returns the previous setting; for tests and benchmarks that
// compare the two.
bool set_vector_filters(bool enable);

}  // namespace palm_share
