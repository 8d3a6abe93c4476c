// The frame record native hosts receive: both images copied at their own size,
// the crop results copied byte for byte, and the record independent of the
// workflow's frame, which the worker reuses for the next frame.
#include "bridges/frame_hand_over.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modules/common/jni_utilities.h"

namespace {

// Byte i of the first image is i*7 and of the second i*13+1, both cut to 8 bits (i=37 gives 259,
// stored as 3), so a copy that shifts or truncates shows in memcmp.
palm_share::frame_info numbered_frame(int first_width, int first_height, int second_width, int second_height) {
    palm_share::frame_info frame;
    frame.first.Create(first_width, first_height, static_cast<unsigned char>(0));
    frame.second.Create(second_width, second_height, static_cast<unsigned char>(0));
    for (int i = 0; i < frame.first.GetSize(); ++i) frame.first.GetBuffer()[i] = static_cast<unsigned char>(i * 7);
    for (int i = 0; i < frame.second.GetSize(); ++i)
        frame.second.GetBuffer()[i] = static_cast<unsigned char>(i * 13 + 1);
    int value = 1;
    for (auto* info : {&frame.results.nir.normal, &frame.results.nir.raw, &frame.results.vl.normal,
                       &frame.results.vl.raw}) {
        // Brace initialisers run left to right, so x takes value and y the negated value after the
        // increment; the first point is {1, -2}, and each x is the point's 1-based place in the
        // order nir.normal, nir.raw, vl.normal, vl.raw, key points before corners.
        for (auto& p : info->key_points) p = {value++, -value};
        for (auto& p : info->corners) p = {value++, -value};
    }
    frame.results.white_ratio = 42.5;
    frame.results.rotate_angle = -0.125;
    frame.results.center_offset = {-17, 23};
    return frame;
}

struct size_case {
    const char* shows;
    int first_width, first_height, second_width, second_height;
};

const size_case SIZE_CASES[] = {
    {"sensor frame", 640, 480, 640, 480},
    {"smaller frame copies only its own pixels", 320, 240, 320, 240},
    {"images of different sizes keep each its own", 64, 48, 16, 12},
};

TEST(frame_hand_over, copies_each_image_at_its_own_size_and_the_crop_results_bytewise) {
    for (const size_case& c : SIZE_CASES) {
        SCOPED_TRACE(c.shows);
        palm_share::frame_info frame = numbered_frame(c.first_width, c.first_height, c.second_width, c.second_height);
        auto record = palm_bridge::make_frame_info_lumatex(frame);
        ASSERT_TRUE(record);
        EXPECT_EQ(c.first_width, record->first_width);
        EXPECT_EQ(c.first_height, record->first_height);
        EXPECT_EQ(c.second_width, record->second_width);
        EXPECT_EQ(c.second_height, record->second_height);
        // The length is the source image's own GetSize, so each image is compared over its own
        // size, not the other's.
        EXPECT_EQ(0, std::memcmp(record->first_image, frame.first.GetBuffer(), frame.first.GetSize()));
        EXPECT_EQ(0, std::memcmp(record->second_image, frame.second.GetBuffer(), frame.second.GetSize()));
        // Compares the crop results as raw bytes over sizeof(frame.results), which holds only
        // while the record's crop type has the same layout as the workflow's.
        EXPECT_EQ(0, std::memcmp(&record->crop_results, &frame.results, sizeof(frame.results)));
        // The named fields agree with the byte copy.
        EXPECT_EQ(1, record->crop_results.nir.normal.key_points[0].x);
        // By the numbering in numbered_frame, 24 is the x of the twenty-fourth point filled.
        EXPECT_EQ(24, record->crop_results.vl.raw.corners[3].x);
        EXPECT_EQ(42.5, record->crop_results.white_ratio);
        EXPECT_EQ(-0.125, record->crop_results.rotate_angle);
        EXPECT_EQ(-17, record->crop_results.center_offset.x);
        EXPECT_EQ(23, record->crop_results.center_offset.y);
    }
}

TEST(frame_hand_over, record_owns_its_copy) {
    palm_share::frame_info frame = numbered_frame(640, 480, 640, 480);
    auto record = palm_bridge::make_frame_info_lumatex(frame);
    ASSERT_TRUE(record);
    // Pixel 100 holds 100*7 = 700, stored as 188; the source is then overwritten, so the record
    // still holding 188 and 42.5 shows it shares no storage with the frame.
    const unsigned char before = record->first_image[100];
    frame.first.SetData(0);
    frame.second.SetData(0);
    frame.results.white_ratio = 0.0;
    EXPECT_EQ(before, record->first_image[100]);
    EXPECT_EQ(42.5, record->crop_results.white_ratio);
    EXPECT_NE(record->first_image, frame.first.GetBuffer());
}

TEST(frame_hand_over, frame_without_images_gives_empty_buffers) {
    // Zero sizes skip the pixel loops while the crop results are still filled; the test expects
    // null image pointers and zero dimensions, not empty allocations.
    palm_share::frame_info bare = numbered_frame(0, 0, 0, 0);
    auto record = palm_bridge::make_frame_info_lumatex(bare);
    ASSERT_TRUE(record);
    EXPECT_EQ(nullptr, record->first_image);
    EXPECT_EQ(nullptr, record->second_image);
    EXPECT_EQ(0, record->first_width);
    EXPECT_EQ(0, record->second_height);
}

// With a null environment or string, js2s gives an empty string and str2jstring gives null, so
// neither reaches a JNI function.
TEST(java_strings, null_environment_or_string_converts_without_a_java_call) {
    EXPECT_EQ("", cx_string::js2s(nullptr, nullptr));
    EXPECT_EQ(nullptr, cx_string::str2jstring(nullptr, "text"));
}

}  // namespace
