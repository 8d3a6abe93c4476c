// Grey image storage, copying and sampling, and the default frame record.
#include "algorithm/palm_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using palm_share::CYImage;

namespace {

// x and y are fixed-point positions with `shift` fraction bits, so with shift 6 a value of 64 is
// one whole pixel; expected is the value Interpolation must return.
struct interpolation_case {
    const char* name;
    int x, y, shift;
    int expected;
};

// 2 x 2 pixels {0, 100; 200, 50}.
const unsigned char kSquare[4] = {0, 100, 200, 50};

class InterpolationTable : public ::testing::TestWithParam<interpolation_case> {};

// The const 2 x 2 image is built anew for each case, so no case can see another's pixels.
TEST_P(InterpolationTable, GivesTheTruncatedBilinearValue) {
    const CYImage image(2, 2, kSquare);
    const auto& c = GetParam();
    // Traced cases: (32, 0) lies halfway along row 0 between 0 and 100, giving 50; (0, 32) lies
    // halfway down column 0 between 0 and 200, giving 100; (64, 64) is pixel (1, 1) exactly, 50;
    // one step more in either axis, or a negative x, answers 0. With shift 20, 1 << 19 is again
    // half a pixel, so it matches fx_only.
    EXPECT_EQ(image.Interpolation(c.x, c.y, c.shift), c.expected) << c.name;
}

// With shift 6: (32, 32) is the centre; columns give L = 100, R = 75, then 87.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpolationTable,
    ::testing::Values(interpolation_case{"integer_position", 64, 0, 6, 100},
                      interpolation_case{"fx_only", 32, 0, 6, 50},
                      interpolation_case{"fy_only", 0, 32, 6, 100},
                      interpolation_case{"both_fractions", 32, 32, 6, 87},
                      interpolation_case{"bottom_right_limit", 64, 64, 6, 50},
                      interpolation_case{"one_step_beyond_x", 65, 64, 6, 0},
                      interpolation_case{"one_step_beyond_y", 64, 65, 6, 0},
                      interpolation_case{"negative", -1, 0, 6, 0},
                      interpolation_case{"shift_20", 1 << 19, 0, 20, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// A default image has no buffer, and every accessor answers null or zero instead of reading
// pixels.
TEST(CYImage, InvalidImageAnswersEmptyResults) {
    CYImage empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetRowBuffer(0), nullptr);
    EXPECT_EQ(empty[0], nullptr);
    EXPECT_EQ(empty.Mean(), 0);
    EXPECT_EQ(empty.GetWhiteRatio(), 0.0);
    EXPECT_EQ(empty.Interpolation(0, 0, 6), 0);
}

// Each pair has a zero or negative side. The constructor gives an empty image, and both Create
// overloads return 0 and also empty a 4 x 4 image that was valid before.
TEST(CYImage, NonPositiveSizeGivesTheEmptyImage) {
    for (auto size : {std::pair<int, int>{0, 10}, {10, 0}, {-5, 10}, {10, -1}}) {
        CYImage made(size.first, size.second, nullptr);
        EXPECT_FALSE(made.IsValid());
        EXPECT_EQ(made.GetBuffer(), nullptr);
        CYImage created(4, 4, nullptr);
        EXPECT_EQ(created.Create(size.first, size.second, static_cast<const unsigned char*>(nullptr)), 0);
        EXPECT_FALSE(created.IsValid());
        EXPECT_EQ(created.Create(size.first, size.second, static_cast<unsigned char>(7)), 0);
        EXPECT_EQ(created.GetWidth(), 0);
    }
}

// Brackets accept rows 0 to height - 1 only; GetRowBuffer just adds row * width, so row 5 of a
// 3-wide image is offset 15.
TEST(CYImage, RowAccessChecksRangeOnlyThroughBrackets) {
    CYImage image(3, 2, nullptr);
    EXPECT_EQ(image[-1], nullptr);
    EXPECT_EQ(image[2], nullptr);
    EXPECT_EQ(image[1], image.GetBuffer() + 3);
    EXPECT_EQ(image.GetRowBuffer(5), image.GetBuffer() + 15);  // not range-tested
}

// 640 x 480 to 110 x 110 changes the pixel count, so a new buffer is made and filled. Then 55 x
// 220 = 12,100 = 110 x 110, so the old buffer is kept and only the sizes and pixels change.
TEST(CYImage, AssignmentReallocatesOnlyWhenThePixelCountChanges) {
    std::vector<unsigned char> small(110 * 110, 9);
    CYImage frame(640, 480, nullptr);
    const CYImage region(110, 110, small.data());
    frame = region;
    EXPECT_EQ(frame.GetWidth(), 110);
    EXPECT_EQ(frame.GetHeight(), 110);
    EXPECT_NE(frame.GetBuffer(), region.GetBuffer());
    EXPECT_EQ(std::memcmp(frame.GetBuffer(), small.data(), small.size()), 0);

    CYImage same_count(55, 220, nullptr);
    unsigned char* kept = same_count.GetBuffer();
    same_count = region;
    EXPECT_EQ(same_count.GetBuffer(), kept);
    EXPECT_EQ(same_count.GetWidth(), 110);
    EXPECT_EQ(same_count[0][0], 9);
}

// Self-assignment and assignment from an invalid image are both no-ops: buffer pointer, width and
// pixels stay as they were.
TEST(CYImage, SelfAndInvalidAssignmentLeaveTheImageUnchanged) {
    const unsigned char pixels[2] = {1, 2};
    CYImage image(2, 1, pixels);
    unsigned char* buffer = image.GetBuffer();
    const CYImage& same = image;  // through a reference, as a host's self-assignment arrives
    image = same;
    image = CYImage();
    EXPECT_EQ(image.GetBuffer(), buffer);
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image[0][1], 2);
}

// attach adopts the vector's storage as external, so `outside` must outlive `adopted`. Assigning
// an external image shares the pointer rather than copying, and a later assignment from an owned
// image allocates again.
TEST(CYImage, ExternalBuffersAreSharedAndNeverFreed) {
    std::vector<unsigned char> outside(4, 5);
    CYImage adopted;
    adopted.attach(2, 2, outside.data());
    EXPECT_TRUE(adopted.IsExternal());
    {
        CYImage sharer(8, 8, nullptr);
        sharer = adopted;
        EXPECT_EQ(sharer.GetBuffer(), outside.data());
        // Taking an owned image back gives the sharer a buffer of its own.
        const CYImage owned(2, 2, nullptr);
        sharer = owned;
        EXPECT_NE(sharer.GetBuffer(), outside.data());
        EXPECT_FALSE(sharer.IsExternal());
    }
    adopted.attach(2, 2, nullptr);  // a null buffer changes nothing
    EXPECT_EQ(adopted.GetBuffer(), outside.data());
    EXPECT_EQ(outside[0], 5);
}

// 2 x 8 keeps the 16-pixel buffer, yet the null source still zero-fills it over the earlier 3s; 3
// x 3 has a new count and is filled with 200.
TEST(CYImage, CreateReusesTheBufferForTheSamePixelCount) {
    CYImage image(4, 4, nullptr);
    image.SetData(3);
    unsigned char* buffer = image.GetBuffer();
    ASSERT_EQ(image.Create(2, 8, static_cast<const unsigned char*>(nullptr)), 1);
    EXPECT_EQ(image.GetBuffer(), buffer);
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image[7][1], 0);  // zero-filled
    ASSERT_EQ(image.Create(3, 3, static_cast<unsigned char>(200)), 1);
    EXPECT_EQ(image.Mean(), 200);
}

// Worked: 2 / 4 = 0.5 rounds up to 1, while 1 / 3 rounds down to 0.
TEST(CYImage, MeanRoundsHalfUp) {
    const unsigned char pixels[4] = {0, 1, 0, 1};
    EXPECT_EQ(CYImage(4, 1, pixels).Mean(), 1);
    const unsigned char third[3] = {0, 0, 1};
    EXPECT_EQ(CYImage(3, 1, third).Mean(), 0);
}

// Two of four pixels are exactly 255, so 0.5; 254 does not count.
TEST(CYImage, WhiteRatioCountsOnlyExactWhite) {
    const unsigned char pixels[4] = {255, 254, 255, 0};
    EXPECT_DOUBLE_EQ(CYImage(4, 1, pixels).GetWhiteRatio(), 0.5);
}

// Row 3 and column -1 lie outside a 3 x 3 image and are ignored. Threshold(9) sends a pixel equal
// to 9 to 0, and the 200 at row 1, column 2 to 255.
TEST(CYImage, FillAndThresholdStayInside) {
    CYImage image(3, 3, nullptr);
    image.FillRow(1, 9);
    image.FillColumn(2, 200);
    image.FillRow(3, 1);
    image.FillColumn(-1, 1);
    EXPECT_EQ(image[1][0], 9);
    EXPECT_EQ(image[0][2], 200);
    EXPECT_EQ(image[2][0], 0);
    image.Threshold(9);
    EXPECT_EQ(image[1][0], 0);
    EXPECT_EQ(image[1][2], 255);
}

// The rest of results must match, byte for byte, a value-initialised record whose white_ratio is
// 100.
TEST(frame_info, DefaultFrameIsTwoBlackFramesWithFullWhiteRatio) {
    const palm_share::frame_info frame;
    for (const CYImage* image : {static_cast<const CYImage*>(&frame.first), static_cast<const CYImage*>(&frame.second)}) {
        ASSERT_TRUE(image->IsValid());
        EXPECT_EQ(image->GetWidth(), 640);
        EXPECT_EQ(image->GetHeight(), 480);
        EXPECT_EQ(image->Mean(), 0);
        EXPECT_EQ(image->GetWhiteRatio(), 0.0);
    }
    EXPECT_EQ(frame.results.white_ratio, 100.0);
    palm_struct::_crop_results zero{};
    zero.white_ratio = 100.0;
    EXPECT_EQ(std::memcmp(&frame.results, &zero, sizeof zero), 0);
}

// Copying a frame copies the pixels into new buffers and copies the results.
TEST(frame_info, CopiesImagesDeeply) {
    palm_share::frame_info a;
    a.first.SetData(7);
    a.results.rotate_angle = 0.5;
    palm_share::frame_info b(a);
    EXPECT_NE(b.first.GetBuffer(), a.first.GetBuffer());
    EXPECT_EQ(b.first.Mean(), 7);
    EXPECT_EQ(b.results.rotate_angle, 0.5);
}

}  // namespace
