// Palm pre-check: thresholds the near-infrared image (by its histogram) and
// compares the white area with the area of the prompt rectangle. The white
// pixels of the whole image are counted, so the ratio can pass 100 (174.5 for
// an all-white frame).
#include "algorithm/palm_precheck.h"

#include <cstdio>
#include <cstdlib>

#include "algorithm/palm_functions.h"

namespace palm_algorithm {

const palm_struct::_card_rect i_palm_precheck::PROMPT_RECT = {100, 40, 540, 440};

const char* const PRECHECK_DEBUG_LOG_FILE = "D:\\error_flage3.txt";

namespace {

constexpr double MAX_WHITE_RATIO = 100.0;
constexpr double MIN_WHITE_RATIO = 49.0;

// "手掌太大:" and "手掌太小:" in the GBK code page, as the log has always held.
constexpr char REASON_TOO_LARGE[] = "\xca\xd6\xd5\xc6\xcc\xab\xb4\xf3:";
constexpr char REASON_TOO_SMALL[] = "\xca\xd6\xd5\xc6\xcc\xab\xd0\xa1:";

CPalmPreCheck g_palm_precheck;

}  // namespace

int CPalmPreCheck::PreCheck(const palm_share::palm_image& image, palm_struct::_crop_results& results) {
    if (!image.IsValid()) {
        results.white_ratio = 0.0;
        return 1;
    }
    // The pixels that the automatic threshold turns white, counted from the
    // histogram: the same count as thresholding a copy, without the copy.
    int above = 0;
    palm_share::adaptive_threshold_level(image, &above);
    const int size = image.GetWidth() * image.GetHeight();
    // Through the ratio, not the count: for some counts this is one less.
    const double ratio = static_cast<double>(above) / size;
    const int white = static_cast<int>(ratio * size);
    const palm_struct::_card_rect& r = PROMPT_RECT;
    const int area = std::abs(r.right - r.left) * std::abs(r.bottom - r.top);
    results.white_ratio = white * 100.0 / area;
    if (results.white_ratio > MAX_WHITE_RATIO) return 2;
    if (results.white_ratio < MIN_WHITE_RATIO) return 1;
    return 0;
}

int CPalmPreCheck::PreCheck_tevu_enroll(const palm_share::palm_image& image, palm_struct::_crop_results& results,
                                        std::string& text) {
    const int result = PreCheck(image, results);
    if (result == 0) return 0;
    char number[64];
    std::snprintf(number, sizeof number, "%.5f", results.white_ratio);
    text += result == 2 ? REASON_TOO_LARGE : REASON_TOO_SMALL;
    text += number;
    if (std::FILE* log = std::fopen(PRECHECK_DEBUG_LOG_FILE, "a+")) {
        std::fprintf(log, "%s\n", text.c_str());
        std::fclose(log);
    }
    return result;
}

i_palm_precheck* get_palm_precheck_inst() { return &g_palm_precheck; }

void release_palm_precheck_inst() {}

}  // namespace palm_algorithm
