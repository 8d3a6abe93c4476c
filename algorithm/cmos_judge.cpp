// The exposure ladder: three fixed exposure values per image sensor, one step
// per frame at most, driven by the brightness of the image centre.
#include "algorithm/cmos_judge.h"

#include <algorithm>
#include <cstdlib>

namespace palm_algorithm {

namespace {

constexpr unsigned short IR_LEVELS[cmos_judge::RUNGS] = {128, 255, 368};
// Two per rung: step up at or below, step down at or above (255 never used).
constexpr unsigned char IR_THRESHOLDS[2 * cmos_judge::RUNGS] = {90, 255, 70, 180, 255, 190};
constexpr unsigned short LI_LEVELS[cmos_judge::RUNGS] = {128, 240, 511};
constexpr unsigned char LI_THRESHOLDS[2 * cmos_judge::RUNGS] = {80, 255, 70, 175, 255, 195};

constexpr int WINDOW_HALF = 14;  // 29 x 29 window
constexpr int WINDOW_PIXELS = (2 * WINDOW_HALF + 1) * (2 * WINDOW_HALF + 1);

// Nearest rung, a tie going to the lower one; leaving rung 0 always flags a
// change, even when the register already holds that rung's value.
void snap(unsigned short value, const unsigned short (&levels)[cmos_judge::RUNGS], unsigned short& reg,
          bool& changed) {
    reg = levels[0];
    int best = std::abs(int(value) - int(levels[0]));
    for (int rung = 1; rung < cmos_judge::RUNGS; ++rung) {
        const int distance = std::abs(int(value) - int(levels[rung]));
        if (distance < best) {
            best = distance;
            reg = levels[rung];
            changed = true;
        }
    }
}

// At most one rung per call; a value on no rung never moves.
bool step(unsigned brightness, const unsigned short (&levels)[cmos_judge::RUNGS],
          const unsigned char (&thresholds)[2 * cmos_judge::RUNGS], unsigned short& reg) {
    if (levels[0] == 0) return false;  // before init there is no ladder
    if (reg == levels[0]) {
        if (brightness <= thresholds[0]) {
            reg = levels[1];
            return true;
        }
    } else if (reg == levels[1]) {
        if (brightness <= thresholds[2]) {
            reg = levels[2];
            return true;
        }
        if (brightness >= thresholds[3]) {
            reg = levels[0];
            return true;
        }
    } else if (reg == levels[2]) {
        if (brightness >= thresholds[5]) {
            reg = levels[1];
            return true;
        }
    }
    return false;
}

// The window is placed by the size of the first image; pixels of `image`
// outside its own bounds are skipped, so a mismatched pair cannot read past it.
unsigned window_brightness(const palm_share::palm_image& image, int width, int height, bool use_max) {
    if (!image.IsValid()) return 0;
    unsigned maximum = 0;
    unsigned sum = 0;
    for (int y = height / 2 - WINDOW_HALF; y <= height / 2 + WINDOW_HALF; ++y) {
        if (y < 0 || y >= image.GetHeight()) continue;
        const unsigned char* row = image[y];
        for (int x = width / 2 - WINDOW_HALF; x <= width / 2 + WINDOW_HALF; ++x) {
            if (x < 0 || x >= image.GetWidth()) continue;
            maximum = std::max<unsigned>(maximum, row[x]);
            sum += row[x];
        }
    }
    return use_max ? maximum : sum / WINDOW_PIXELS;
}

cmos_judge g_cmos_judge;

}  // namespace

void cmos_judge::init(unsigned short li_value, unsigned short ir_value) {
    std::copy(IR_LEVELS, IR_LEVELS + RUNGS, ir_levels);
    std::copy(IR_THRESHOLDS, IR_THRESHOLDS + 2 * RUNGS, ir_thresholds);
    std::copy(LI_LEVELS, LI_LEVELS + RUNGS, li_levels);
    std::copy(LI_THRESHOLDS, LI_THRESHOLDS + 2 * RUNGS, li_thresholds);
    ir_changed = false;
    li_changed = false;
    snap(ir_value, ir_levels, ir_reg, ir_changed);
    snap(li_value, li_levels, li_reg, li_changed);
}

unsigned short cmos_judge::Get_Image_Brightness(const palm_share::palm_image& a, const palm_share::palm_image& b,
                                                bool use_max) const {
    const int width = a.GetWidth();
    const int height = a.GetHeight();
    const unsigned high = window_brightness(a, width, height, use_max);
    const unsigned low = window_brightness(b, width, height, use_max);
    return static_cast<unsigned short>(high << 8 | low);
}

int cmos_judge::Cmos_Judge(const palm_share::palm_image& nir, const palm_share::palm_image& visible, bool use_max,
                           bool& li_out, bool& ir_out) {
    li_out = false;
    ir_out = false;
    // Changes made by init are reported before anything is measured.
    if (ir_changed) {
        ir_changed = false;
        ir_out = true;
    }
    if (li_changed) {
        li_changed = false;
        li_out = true;
    }
    if (ir_out || li_out) return 0;

    const unsigned short brightness = Get_Image_Brightness(nir, visible, use_max);
    ir_out = step(brightness >> 8, ir_levels, ir_thresholds, ir_reg);
    li_out = step(brightness & 0xFF, li_levels, li_thresholds, li_reg);
    return 0;
}

i_cmos_judge* get_cmos_judge_inst() { return &g_cmos_judge; }
void release_cmos_judge_inst() {}

}  // namespace palm_algorithm
