// The exposure ladder: snapping at init, the pending flags and every boundary
// of the step rules, on images whose centre window is set by hand.
#include "algorithm/cmos_judge.h"

#include <gtest/gtest.h>

using palm_algorithm::cmos_judge;
using palm_share::palm_image;

namespace {

// A 640 x 480 image whose 29 x 29 centre window holds `level`, with one pixel
// of `peak` in it (the rest of the image is 255, outside the window).
palm_image window_image(unsigned char level, int peak = -1) {
    palm_image image(640, 480, nullptr);
    image.SetData(255);
    for (int y = 240 - 14; y <= 240 + 14; ++y)
        for (int x = 320 - 14; x <= 320 + 14; ++x) image[y][x] = level;
    if (peak >= 0) image[240][320] = static_cast<unsigned char>(peak);
    return image;
}

struct init_case {
    const char* name;
    unsigned short li_value, ir_value;
    unsigned short li_reg, ir_reg;
    bool li_flag, ir_flag;
};

class LadderInit : public ::testing::TestWithParam<init_case> {};

TEST_P(LadderInit, SnapsToTheNearestRungAndFlagsOnlyUpperRungs) {
    const init_case& c = GetParam();
    cmos_judge judge;
    judge.init(c.li_value, c.ir_value);
    EXPECT_EQ(judge.get_li_reg(), c.li_reg);
    EXPECT_EQ(judge.get_ir_reg(), c.ir_reg);
    bool li = false, ir = false;
    // A centre of 100 moves no rung of either ladder: only pending flags show.
    const palm_image neutral = window_image(100);
    judge.Cmos_Judge(neutral, neutral, true, li, ir);
    EXPECT_EQ(li, c.li_flag);
    EXPECT_EQ(ir, c.ir_flag);
    // A dark frame: a call that reports flags does not measure, the next does.
    const palm_image dark = window_image(0);
    judge.init(c.li_value, c.ir_value);
    judge.Cmos_Judge(dark, dark, true, li, ir);
    if (c.li_flag || c.ir_flag) {
        EXPECT_EQ(judge.get_li_reg(), c.li_reg) << "a reporting call does not measure";
        EXPECT_EQ(judge.get_ir_reg(), c.ir_reg);
        judge.Cmos_Judge(dark, dark, true, li, ir);
    }
    EXPECT_TRUE(li || ir) << "the call after the flags measures";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LadderInit,
    ::testing::Values(init_case{"lowest_rungs_measure_at_once", 128, 128, 128, 128, false, false},
                      init_case{"ties_go_down", 184, 191, 128, 128, false, false},
                      init_case{"one_past_the_tie_goes_up", 185, 192, 240, 255, true, true},
                      init_case{"visible_top_rung", 376, 0, 511, 128, true, false},
                      init_case{"zero_snaps_to_rung_zero_silently", 0, 0, 128, 128, false, false},
                      init_case{"unchanged_upper_rungs_still_flag", 240, 255, 240, 255, true, true},
                      init_case{"near_infrared_top_rung", 0, 400, 128, 368, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct step_case {
    const char* name;
    unsigned short li_start, ir_start;  // rung values set through init
    unsigned char li_window, ir_window;
    bool use_max;
    int li_peak, ir_peak;  // one pixel in the window, -1 none
    unsigned short li_after, ir_after;
};

class LadderStep : public ::testing::TestWithParam<step_case> {};

TEST_P(LadderStep, MovesAtMostOneRung) {
    const step_case& c = GetParam();
    cmos_judge judge;
    judge.init(c.li_start, c.ir_start);
    bool li = false, ir = false;
    const palm_image neutral = window_image(100);
    judge.Cmos_Judge(neutral, neutral, true, li, ir);  // drains pending flags
    if (li || ir) judge.Cmos_Judge(neutral, neutral, true, li, ir);
    ASSERT_EQ(judge.get_li_reg(), c.li_start);
    ASSERT_EQ(judge.get_ir_reg(), c.ir_start);

    judge.Cmos_Judge(window_image(c.ir_window, c.ir_peak), window_image(c.li_window, c.li_peak), c.use_max, li, ir);
    EXPECT_EQ(judge.get_li_reg(), c.li_after);
    EXPECT_EQ(judge.get_ir_reg(), c.ir_after);
    EXPECT_EQ(li, c.li_after != c.li_start);
    EXPECT_EQ(ir, c.ir_after != c.ir_start);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LadderStep,
    ::testing::Values(
        step_case{"nir_rung0_at_90_steps_up", 128, 128, 100, 90, true, -1, -1, 128, 255},
        step_case{"nir_rung0_at_91_stays", 128, 128, 100, 91, true, -1, -1, 128, 128},
        step_case{"nir_rung1_at_70_steps_up_once", 128, 255, 100, 70, true, -1, -1, 128, 368},
        step_case{"nir_rung1_at_180_steps_down", 128, 255, 100, 180, true, -1, -1, 128, 128},
        step_case{"nir_rung1_at_179_stays", 128, 255, 100, 179, true, -1, -1, 128, 255},
        step_case{"nir_rung2_at_190_steps_down", 128, 368, 100, 190, true, -1, -1, 128, 255},
        step_case{"visible_rung0_at_80_steps_up", 128, 128, 80, 100, true, -1, -1, 240, 128},
        step_case{"visible_rung1_at_70_steps_up", 240, 128, 70, 100, true, -1, -1, 511, 128},
        step_case{"visible_rung1_at_175_steps_down", 240, 128, 175, 100, true, -1, -1, 128, 128},
        step_case{"visible_rung2_at_195_steps_down", 511, 128, 195, 100, true, -1, -1, 240, 128},
        step_case{"visible_rung2_at_194_stays", 511, 128, 194, 100, true, -1, -1, 511, 128},
        // The maximum sees a single bright pixel that the mean does not.
        step_case{"max_sees_one_bright_pixel", 128, 128, 0, 0, true, 255, 255, 128, 128},
        step_case{"mean_ignores_one_bright_pixel", 128, 128, 0, 0, false, 255, 255, 240, 255},
        step_case{"both_sensors_step_together", 128, 128, 10, 10, true, -1, -1, 240, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LadderBrightness, MeanIsIntegerDivisionOf841) {
    cmos_judge judge;
    // 840 pixels of 0 and one of 255 give a mean of 0; the maximum is 255.
    const palm_image a = window_image(0, 255);
    const palm_image b = window_image(2);
    EXPECT_EQ(judge.Get_Image_Brightness(a, b, false), 0x0002);
    EXPECT_EQ(judge.Get_Image_Brightness(a, b, true), 0xFF02);
}

TEST(LadderBrightness, InvalidOrTinyImagesAreReadSafely) {
    cmos_judge judge;
    const palm_image empty;
    const palm_image tiny(4, 4, nullptr);
    EXPECT_EQ(judge.Get_Image_Brightness(empty, empty, true), 0);
    // The window is placed by the first image: the top-left corner of the
    // second, which is 255 there.
    EXPECT_EQ(judge.Get_Image_Brightness(tiny, window_image(7), true), 0x00FF);
}

TEST(LadderBeforeInit, NothingMoves) {
    cmos_judge judge;
    bool li = true, ir = true;
    const palm_image dark = window_image(0);
    judge.Cmos_Judge(dark, dark, true, li, ir);
    EXPECT_FALSE(li);
    EXPECT_FALSE(ir);
    EXPECT_EQ(judge.get_li_reg(), 0);
}

TEST(LadderInstance, GetterReturnsOneObject) {
    EXPECT_EQ(palm_algorithm::get_cmos_judge_inst(), palm_algorithm::get_cmos_judge_inst());
}

}  // namespace
