// Palm pre-check: the white-area boundaries against the prompt rectangle, and
// the logging variant's debug log.
#include "algorithm/palm_precheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

using palm_algorithm::get_palm_precheck_inst;
using palm_share::palm_image;

namespace {

// A 640 x 480 frame with `white` pixels of 200 on black: the threshold settles
// at 71, so exactly those pixels come out white.
palm_image frame_with_white(int white) {
    // Pixels are made white in buffer order, from index 0 up to white - 1.
    palm_image img;
    img.Create(640, 480, static_cast<unsigned char>(0));
    for (int i = 0; i < white; ++i) img.GetBuffer()[i] = 200;
    return img;
}

// white is the count of 200-valued pixels; ratio and result are the expected white_ratio and
// return code.
struct precheck_case {
    const char* name;
    int white;
    double ratio;
    int result;
};

class PreCheckBoundaries : public ::testing::TestWithParam<precheck_case> {};

// Cases show the ratio as white count * 100 / 176,000 and the result as 0 when accepted, 1 for too
// little white, 2 for too much.
TEST_P(PreCheckBoundaries, RatioAndResult) {
    const precheck_case& c = GetParam();
    palm_struct::_crop_results results{};
    const palm_image img = frame_with_white(c.white);
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck(img, results), c.result);
    EXPECT_NEAR(results.white_ratio, c.ratio, 1e-5);
}

// 49% of 176,000 is 86,240, which lands just under 49 after the count loses one; 640 x 480 =
// 307,200 gives 174.54545.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreCheckBoundaries,
    ::testing::Values(precheck_case{"black_frame", 0, 0.0, 1},
                      // The count goes through the ratio: 86,240 becomes 86,239.
                      precheck_case{"just_too_small", 86240, 48.99943, 1},
                      precheck_case{"smallest_accepted", 86241, 49.00056, 0},
                      precheck_case{"largest_accepted", 176000, 100.0, 0},
                      precheck_case{"just_too_large", 176001, 100.00056, 2},
                      precheck_case{"all_white", 640 * 480, 174.54545, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The input stays 200 at index 0, so the threshold works on a copy and never on the caller's
// pixels.
TEST(PreCheck, ExactWhiteRatioAtTheUpperBoundAndTheCallersImageUntouched) {
    palm_struct::_crop_results results{};
    const palm_image img = frame_with_white(176000);
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck(img, results), 0);
    EXPECT_EQ(results.white_ratio, 100.0);
    EXPECT_EQ(img.GetBuffer()[0], 200);
}

// An invalid image returns 1 and resets white_ratio from 55 to 0; the instance getter answers the
// same object every time.
TEST(PreCheck, ConstantBrightAndInvalidImages) {
    palm_struct::_crop_results results{};
    palm_image bright;
    bright.Create(640, 480, static_cast<unsigned char>(90));
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck(bright, results), 2);
    results.white_ratio = 55;
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck(palm_image(), results), 1);
    EXPECT_EQ(results.white_ratio, 0.0);
    EXPECT_EQ(get_palm_precheck_inst(), get_palm_precheck_inst());
}

// The log file is removed before the folder, because the folder must be empty for
// filesystem::remove to succeed; the old working directory is restored in between.
class PreCheckLog : public ::testing::Test {
protected:
    // The log's name is relative on Linux: each test writes it in a folder of
    // its own.
    void SetUp() override {
        dir_ = palm_test::make_temp_dir("precheck_log_");
        ASSERT_FALSE(dir_.empty());
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::remove(palm_algorithm::PRECHECK_DEBUG_LOG_FILE);
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove(dir_);
    }
    // Binary mode keeps the logged bytes unaltered for an exact comparison.
    static std::string log_contents() {
        std::ifstream in(palm_algorithm::PRECHECK_DEBUG_LOG_FILE, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
    std::filesystem::path old_cwd_;
};

// Each rejection appends its message to text and then writes all of text plus a newline to the
// log, so the second log line holds both messages.
TEST_F(PreCheckLog, RejectionsAppendTheAccumulatedTextInGbk) {
    palm_struct::_crop_results results{};
    std::string text;
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck_tevu_enroll(frame_with_white(640 * 480), results, text), 2);
    const std::string large = "\xca\xd6\xd5\xc6\xcc\xab\xb4\xf3:174.54545";
    EXPECT_EQ(text, large);
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck_tevu_enroll(frame_with_white(0), results, text), 1);
    const std::string small = "\xca\xd6\xd5\xc6\xcc\xab\xd0\xa1:0.00000";
    EXPECT_EQ(text, large + small);
    EXPECT_EQ(log_contents(), large + "\n" + large + small + "\n");
}

// An accepted frame leaves text unchanged and creates no log file at all.
TEST_F(PreCheckLog, AcceptedFrameWritesNothing) {
    palm_struct::_crop_results results{};
    std::string text = "kept";
    EXPECT_EQ(get_palm_precheck_inst()->PreCheck_tevu_enroll(frame_with_white(100000), results, text), 0);
    EXPECT_EQ(text, "kept");
    std::FILE* f = std::fopen(palm_algorithm::PRECHECK_DEBUG_LOG_FILE, "r");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
}

}  // namespace
