// Layout, overlay, guide, busy box and notification rules of the palm views.
// Expected values are worked out by hand from the drawing rules, in window
// pixels of a 640 x 480 camera image.
#include "windows/view_rules.h"

#include <gtest/gtest.h>

#include <cstring>

using palm_UI::view_rect;

namespace {

// Size of the camera image that the rules scale into the window.
constexpr int image_w = 640;
constexpr int image_h = 480;

TEST(view_layout, ImageKeepsItsAspectCentredInTheArea) {
    struct row {
        const char* name;
        view_rect area;
        view_rect image;
        float scale;
    };
    // The image is centred in the area with its aspect kept. For 960 by 480 the scale is 1 and
    // each side band is (960 - 640) / 2 = 160 wide. For 961 both offsets truncate to 160, which
    // leaves 641 columns, and the scale follows that width: 641 / 640.
    const row rows[] = {
        {"twice as wide: bands left and right", {0, 0, 960, 480}, {160, 0, 800, 480}, 1.f},
        {"exact size", {0, 0, 640, 480}, {0, 0, 640, 480}, 1.f},
        {"tall: bands above and below", {0, 0, 640, 960}, {0, 240, 640, 720}, 1.f},
        {"doubled", {0, 0, 1280, 960}, {0, 0, 1280, 960}, 2.f},
        {"area inside margins", {10, 20, 330, 260}, {10, 20, 330, 260}, 0.5f},
        {"odd width truncates both offsets", {0, 0, 961, 480}, {160, 0, 801, 480}, 641.f / 640.f},
    };
    for (const row& r : rows) {
        const auto placement = palm_UI::place_image(r.area, image_w, image_h);
        ASSERT_TRUE(placement) << r.name;
        EXPECT_EQ(placement->image, r.image) << r.name;
        EXPECT_FLOAT_EQ(placement->scale, r.scale) << r.name;
    }
}

TEST(view_layout, BandsCoverTheAreaOutsideTheImage) {
    const view_rect area{0, 0, 960, 480};
    // Bands are ordered above, below, left, right. A 960-wide area has bands only at the sides,
    // 0..160 and 800..960, and the bands above and below are empty.
    const auto bands = palm_UI::black_bands(area, palm_UI::place_image(area, image_w, image_h));
    EXPECT_TRUE(bands[0].empty());
    EXPECT_TRUE(bands[1].empty());
    EXPECT_EQ(bands[2], (view_rect{0, 0, 160, 480}));
    EXPECT_EQ(bands[3], (view_rect{800, 0, 960, 480}));

    const view_rect tall{0, 0, 640, 960};
    const auto tall_bands = palm_UI::black_bands(tall, palm_UI::place_image(tall, image_w, image_h));
    EXPECT_EQ(tall_bands[0], (view_rect{0, 0, 640, 240}));
    EXPECT_EQ(tall_bands[1], (view_rect{0, 720, 640, 960}));
}

TEST(view_layout, WithoutAnImageSizeTheWholeAreaIsBlack) {
    const view_rect area{0, 0, 960, 480};
    struct row {
        const char* name;
        view_rect area;
        int w, h;
    };
    const row rows[] = {
        {"before init", area, 0, 0},
        {"zero height", area, 640, 0},
        {"no room left by the margins", {100, 0, 100, 480}, 640, 480},
    };
    // With no placement, band 0 covers the whole area. A zero image size or an area with no width
    // gives no placement.
    for (const row& r : rows) {
        const auto placement = palm_UI::place_image(r.area, r.w, r.h);
        EXPECT_FALSE(placement) << r.name;
        const auto bands = palm_UI::black_bands(r.area, placement);
        EXPECT_EQ(bands[0], r.area) << r.name;
    }
}

TEST(view_layout, TextAndPromptLines) {
    const view_rect d{160, 0, 800, 480};
    // The text line starts one pixel down and ends one pixel short of the right edge, at 799.
    EXPECT_EQ(palm_UI::text_line_rect(d), (view_rect{160, 1, 799, 20}));
    // An empty text is replaced by the three numbers as zero-padded hh:mm:ss; any non-empty text
    // is shown as given.
    EXPECT_EQ(palm_UI::text_line("", 9, 5, 7), "09:05:07");
    EXPECT_EQ(palm_UI::text_line("ready", 9, 5, 7), "ready");
    // Three lines of 25 pixels centred on 240: from 240 - 37.
    EXPECT_EQ(palm_UI::prompt_line_rect(d, 3, 0), (view_rect{160, 203, 800, 228}));
    EXPECT_EQ(palm_UI::prompt_line_rect(d, 3, 2), (view_rect{160, 253, 800, 278}));
    EXPECT_EQ(palm_UI::prompt_line_rect(d, 2, 1), (view_rect{160, 240, 800, 265}));
}

// The whole crop result is zeroed before the given corners are written, so any corner not listed
// reads (0, 0).
palm_struct::_crop_results crops_with_corners(std::initializer_list<palm_struct::_point<int>> corners) {
    palm_struct::_crop_results r;
    std::memset(&r, 0, sizeof r);
    int i = 0;
    for (const auto& c : corners) {
        r.vl.raw.corners[i++] = c;
    }
    return r;
}

TEST(view_overlay, CornerMarksPointInwardsAtTheBoxCorners) {
    const auto placement = palm_UI::place_image({0, 0, 960, 480}, image_w, image_h);
    ASSERT_TRUE(placement);
    // Raw rows grow downwards; the image is shown upside down, so row 50
    // lands at window row 480 - 50 - 1 = 429 and row 300 at 179.
    const auto crops = crops_with_corners({{100, 50}, {300, 60}, {110, 300}, {290, 280}});
    const auto marks = palm_UI::corner_marks(crops.vl.raw.corners, *placement, image_w, image_h);
    // Bounding box (260, 179)-(460, 429).
    const std::vector<view_rect> expected = {
        {257, 176, 263, 182}, {260, 176, 276, 182}, {257, 179, 263, 195},  // top left
        {457, 176, 463, 182}, {444, 176, 460, 182}, {457, 179, 463, 195},  // top right
        {257, 426, 263, 432}, {260, 426, 276, 432}, {257, 413, 263, 429},  // bottom left
        {457, 426, 463, 432}, {444, 426, 460, 432}, {457, 413, 463, 429},  // bottom right
    };
    // Each corner gets a 6 by 6 square centred on it, then a 16-pixel arm along the row and
    // another along the column, both running into the box. Four corners give twelve rectangles,
    // and raw x 100 lands at 160 + 100 = 260.
    EXPECT_EQ(marks, expected);
}

TEST(view_overlay, AnyMissingCornerDrawsNoMarks) {
    const auto placement = palm_UI::place_image({0, 0, 640, 480}, image_w, image_h);
    ASSERT_TRUE(placement);
    struct row {
        const char* name;
        palm_struct::_point<int> corner;
    };
    // A corner at (0, 0) counts as never written. An x below 0 or at 640 or more, or a row at 480
    // or more, lies outside the image.
    const row rows[] = {
        {"never written", {0, 0}},
        {"left of the image", {-4, 200}},
        {"below the image", {200, 480}},
        {"right of the image", {640, 200}},
    };
    for (const row& r : rows) {
        const auto crops = crops_with_corners({{100, 50}, {300, 60}, r.corner, {290, 280}});
        EXPECT_TRUE(palm_UI::corner_marks(crops.vl.raw.corners, *placement, image_w, image_h).empty()) << r.name;
    }
    // The corners lie on the image's edges and still count; (0, 1) is used instead of (0, 0)
    // because (0, 0) would count as unwritten.
    const auto edge = crops_with_corners({{0, 1}, {639, 0}, {0, 479}, {639, 479}});
    EXPECT_EQ(palm_UI::corner_marks(edge.vl.raw.corners, *placement, image_w, image_h).size(), 12u);
}

TEST(view_overlay, GuideFollowsTheRegionCentreWithinHalfAnImage) {
    struct row {
        const char* name;
        palm_struct::_point<int> offset;
        std::initializer_list<palm_struct::_point<int>> corners;
        bool drawn;
        palm_UI::guide_circle circle;
    };
    // Corners (100,100) (300,100) (100,300) (300,300): centre x 200, and
    // counted from the bottom (480 - y) / 4 per corner: 95 + 95 + 45 + 45 = 280.
    const std::initializer_list<palm_struct::_point<int>> square = {{100, 100}, {300, 100}, {100, 300}, {300, 300}};
    // The circle is 200 across with its corner 100 up and left of the centre: the square gives
    // (200 - 100, 280 - 100) = (100, 180). The offset may reach half the image, 320 across or 240
    // down, with either sign. A centre sum of 0 draws nothing. Rows of 476 give quarters of (480 -
    // 476) / 4 = 1, so the centre is (100, 4) and the circle starts at (0, -96).
    const row rows[] = {
        {"centred", {0, 0}, square, true, {100, 180, 200, 200}},
        {"offset x 320 is still half the width", {320, 0}, square, true, {100, 180, 200, 200}},
        {"offset x 321", {321, 0}, square, false, {}},
        {"offset x -321", {-321, 0}, square, false, {}},
        {"offset y 240", {0, -240}, square, true, {100, 180, 200, 200}},
        {"offset y 241", {0, 241}, square, false, {}},
        {"offset unset", {-10000, -10000}, square, false, {}},
        // Each quarter is truncated on its own: 3 / 4 is 0 four times.
        {"x quarters truncate to 0", {0, 0}, {{3, 100}, {3, 100}, {3, 100}, {3, 100}}, false, {}},
        {"rows counted from the bottom reach 0", {0, 0}, {{100, 479}, {100, 479}, {100, 479}, {100, 479}}, false, {}},
        {"rows 476 give one per quarter", {0, 0}, {{100, 476}, {100, 476}, {100, 476}, {100, 476}}, true,
         {0, -96, 200, 200}},
    };
    for (const row& r : rows) {
        auto crops = crops_with_corners(r.corners);
        crops.center_offset = r.offset;
        const auto circle = palm_UI::placement_guide(crops, image_w, image_h);
        ASSERT_EQ(circle.has_value(), r.drawn) << r.name;
        if (r.drawn) {
            EXPECT_EQ(*circle, r.circle) << r.name;
        }
    }
}

TEST(view_busy_box, BarAcrossTheMiddleWithTheTickSegment) {
    const view_rect d{160, 0, 800, 480};
    // Inset 640 / 6 = 106 left and right, 40 % of 480 = 192 top and bottom;
    // segment 428 / 10 = 42 wide.
    const auto at3 = palm_UI::place_progress_box(d, 3);
    EXPECT_EQ(at3.box, (view_rect{266, 192, 694, 288}));
    EXPECT_EQ(at3.segment, (view_rect{392, 192, 434, 288}));
    // At tick 0 the segment starts at the box's left edge, 266; tick 3 moves it 3 * 42 = 126 to
    // the right, to 392.
    EXPECT_EQ(palm_UI::place_progress_box(d, 0).segment, (view_rect{266, 192, 308, 288}));
    // 40 % of 5 rows is 2: a bar of one row.
    EXPECT_EQ(palm_UI::place_progress_box({0, 0, 6, 5}, 0).box, (view_rect{1, 2, 5, 3}));

    // The tick runs from 0 to 9 and wraps to 0, while the blank count climbs to 120 and stays
    // there.
    EXPECT_EQ(palm_UI::next_tick(0), 1);
    EXPECT_EQ(palm_UI::next_tick(9), 0);
    EXPECT_EQ(palm_UI::next_blank_count(119), 120);
    EXPECT_EQ(palm_UI::next_blank_count(120), 120);
}

TEST(view_notify, EachCodeBecomesItsPostedMessage) {
    constexpr unsigned wm_user = 0x0400;
    struct row {
        unsigned code;
        bool posted;
        palm_UI::posted_message message;
    };
    // Codes 0, 5 and 6 post WM_USER + 102 with both arguments unchanged, and 3 and 4 post + 101
    // and + 103. Code 2 posts + 104 with its second argument replaced by 2. Codes 1 and 7 and
    // anything above post nothing.
    const row rows[] = {
        {0, true, {wm_user + 102, 7, -9}}, {1, false, {}},
        {2, true, {wm_user + 104, 7, 2}},  {3, true, {wm_user + 101, 7, -9}},
        {4, true, {wm_user + 103, 7, -9}}, {5, true, {wm_user + 102, 7, -9}},
        {6, true, {wm_user + 102, 7, -9}}, {7, false, {}},
        {0xFFFFFFFFu, false, {}},
    };
    for (const row& r : rows) {
        const auto message = palm_UI::notify_message(r.code, 7, -9);
        ASSERT_EQ(message.has_value(), r.posted) << "code " << r.code;
        if (r.posted) {
            EXPECT_EQ(*message, r.message) << "code " << r.code;
        }
    }
    // Frames use their own message, WM_USER + 105, apart from the notification codes.
    EXPECT_EQ(palm_UI::frame_message, wm_user + 105);
}

TEST(view_pictures, CentredPictures) {
    // Both offsets truncate: (640 - 361) / 2 = 139 and (480 - 358) / 2 = 61.
    const auto ring = palm_UI::centred_origin(640, 480, 361, 358);
    EXPECT_EQ(ring.x, 139);
    EXPECT_EQ(ring.y, 61);
    const auto dial = palm_UI::centred_origin(640, 480, 354, 354);
    EXPECT_EQ(dial.x, 143);
    EXPECT_EQ(dial.y, 63);
}

}  // namespace
