// Placement guide: refusals, the covered rectangle, and where the picture
// lands when it is shifted, turned and scaled.
#include "algorithm/user_interactive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using palm_algorithm::user_interactive;
using palm_share::palm_image;
using palm_struct::_card_rect;
using palm_struct::_crop_results;

namespace {

// Level of the guide's one bright pixel. mark_of counts pixels at exactly this level, so the
// rendered guide must contain no other pixel with this value.
constexpr unsigned char MARK = 200;

// 101 x 101 black picture with one bright pixel 30 to the right of its
// centre: odd sides put the centre on a pixel, so samples fall on pixels.
palm_image marked_picture() {
    palm_image picture(101, 101, nullptr);
    // Row 50, column 80 is 30 to the right of the centre pixel (50, 50). At its own size, centred
    // on the 640 x 480 frame's (320, 240), it should land at (350, 240).
    picture[50][80] = MARK;
    return picture;
}

// Key points 120 apart, no rotation, white ratio 100, no offset.
_crop_results palm_results() {
    _crop_results r{};
    // The fields are zeroed first, then the two key points are set on one row so that they are
    // exactly 120 apart.
    r.nir.raw.key_points[0] = {260, 310};
    r.nir.raw.key_points[1] = {380, 310};
    r.white_ratio = 100;
    r.rotate_angle = 0;
    r.center_offset = {0, 0};
    return r;
}

struct UserInteractiveGuide : ::testing::Test {
    // Every fixture test relies on the guide holding the marked picture with a 640 x 480 output.
    void SetUp() override { ASSERT_EQ(guide.init(marked_picture(), 640, 480), 1); }

    // Position of the single bright pixel of the rendered guide.
    static palm_struct::_point<int> mark_of(const unsigned char* pixels) {
        palm_struct::_point<int> found{-1, -1};
        int count = 0;
        // Scans the output row by row, so index i is pixel (i % 640, i / 640). It keeps the last
        // match and expects exactly one.
        for (int i = 0; i < 640 * 480; ++i)
            if (pixels[i] == MARK) found = {i % 640, i / 640}, ++count;
        EXPECT_EQ(count, 1);
        return found;
    }

    user_interactive guide;
};

void expect_rect(const _card_rect& r, int left, int top, int right, int bottom) {
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

TEST(UserInteractive, InitNeedsAValidPicture) {
    user_interactive guide;
    // An empty picture is refused with 0.
    EXPECT_EQ(guide.init(palm_image(), 640, 480), 0);
    _card_rect rect{1, 2, 3, 4};
    // Without a picture nothing is drawn, but the call is safe.
    EXPECT_EQ(guide.Transform(0, 100, 0, 0, rect), 1);
    // With no picture loaded, Transform still reports 1 but resets the rectangle to zero.
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 0);
    // A later valid init succeeds on the same object.
    EXPECT_EQ(guide.init(marked_picture(), 640, 480), 1);
}

TEST_F(UserInteractiveGuide, RefusesWhatIsNoPalmOrOutOfRange) {
    struct row { const char* shows; int key_gap; double white_ratio; double rotate_angle; bool drawn; };
    // The rows bracket each limit: key points at least 50 apart, a white ratio that rounds into 50
    // to 200, a rotation within plus or minus 90 degrees, and a white ratio that is a number.
    const row rows[] = {
        {"key points 49 apart", 49, 100, 0, false},
        {"key points 50 apart", 50, 100, 0, true},
        {"white ratio 49.4 rounds to 49", 120, 49.4, 0, false},
        {"white ratio 49.5 rounds to 50", 120, 49.5, 0, true},
        {"white ratio 200.5 rounds to 201", 120, 200.5, 0, false},
        {"rotation of pi/2 is 90 degrees", 120, 100, 1.570796326795, true},
        {"rotation of 91 degrees", 120, 100, 91 / 57.29577951307855, false},
        {"rotation of -91 degrees", 120, 100, -91 / 57.29577951307855, false},
        {"white ratio not a number", 120, std::nan(""), 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        _crop_results results = palm_results();
        // The second key point is put straight below the first, so their distance is exactly
        // key_gap.
        results.nir.raw.key_points[1] = {260, 310 + r.key_gap};
        results.white_ratio = r.white_ratio;
        results.rotate_angle = r.rotate_angle;
        _card_rect rect{7, 7, 7, 7};
        unsigned char* pixels = guide.gen_interactive(results, rect);
        EXPECT_EQ(pixels != nullptr, r.drawn);
        // A key-point distance that is too short is refused before the rectangle is written. Any
        // other refusal zeroes it.
        if (r.key_gap < 50) {
            expect_rect(rect, 7, 7, 7, 7);  // nothing touched
        } else if (!r.drawn) {
            expect_rect(rect, 0, 0, 0, 0);
        }
    }
}

TEST_F(UserInteractiveGuide, PictureLandsShiftedTurnedAndScaled) {
    struct row { const char* shows; double rotate_angle; double white_ratio; int dx, dy; int x, y; };
    // The expected mark is the centre plus the offset and the turned, scaled 30-pixel arm. For
    // example, dx 15 and dy 10 give (320 + 15 + 30, 240 - 10): a positive dy moves the guide up.
    // At +90 degrees the arm points up, so the mark is at (320, 210). A white ratio of 200 doubles
    // the arm to 60.
    const row rows[] = {
        {"own size, centred", 0, 100, 0, 0, 320 + 30, 240},
        {"palm right of and below the centre moves the guide right and up", 0, 100, 15, 10, 335 + 30, 230},
        {"turned by 90 degrees", 1.570796326795, 100, 0, 0, 320, 240 - 30},
        {"turned by -90 degrees", -1.570796326795, 100, 0, 0, 320, 240 + 30},
        {"twice the size", 0, 200, 0, 0, 320 + 60, 240},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shows);
        _crop_results results = palm_results();
        results.rotate_angle = r.rotate_angle;
        results.white_ratio = r.white_ratio;
        results.center_offset = {r.dx, r.dy};
        _card_rect rect{};
        const unsigned char* pixels = guide.gen_interactive(results, rect);
        ASSERT_NE(pixels, nullptr);
        const auto mark = mark_of(pixels);
        EXPECT_EQ(mark.x, r.x);
        EXPECT_EQ(mark.y, r.y);
        // Nothing outside the covered rectangle.
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                // The rectangle's right and bottom edges are exclusive.
                if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) {
                    ASSERT_EQ(pixels[y * 640 + x], 0);
                }
            }
        }
    }
}

TEST_F(UserInteractiveGuide, CoveredRectangleFollowsTheTurnedBox) {
    _card_rect rect{};
    // The 101-pixel box is centred on (320, 240): 320 - 51 = 269 to 269 + 101 = 370, and likewise
    // 189 to 290 vertically. Here the angle is given in degrees.
    ASSERT_EQ(guide.Transform(0, 100, 0, 0, rect), 1);
    expect_rect(rect, 269, 189, 370, 290);
    ASSERT_EQ(guide.Transform(45, 100, 0, 0, rect), 1);
    // cos 45 = sin 45 = 724 / 1024: (724 * 101 * 2) >> 10 = 142.
    expect_rect(rect, 249, 169, 391, 311);
    // A white ratio of 50 halves the box to 50 pixels: 295 to 345.
    ASSERT_EQ(guide.Transform(0, 50, 0, 0, rect), 1);
    expect_rect(rect, 295, 215, 345, 265);
    // The centre moves to (320 - 300, 240 - 220) = (20, 20). The box would run from -31 to 70, so
    // it is clipped to 0 to 70.
    ASSERT_EQ(guide.Transform(0, 100, -300, 220, rect), 1);  // clipped at the top left
    expect_rect(rect, 0, 0, 70, 70);
    // A far-off centre still returns 1 but leaves an empty rectangle.
    EXPECT_EQ(guide.Transform(0, 100, -10000, -10000, rect), 1);  // offset of a failed localisation
    EXPECT_LE(rect.right, rect.left);
    // An angle beyond 90 degrees or a white ratio above 200 is refused with 0.
    EXPECT_EQ(guide.Transform(91, 100, 0, 0, rect), 0);
    EXPECT_EQ(guide.Transform(0, 201, 0, 0, rect), 0);
}

TEST(UserInteractive, FullFramePictureRectangleAtOwnSize) {
    user_interactive guide;
    // With a full-frame picture, the rectangle is the frame shifted by (dx, -dy) and clipped to
    // 640 x 480.
    ASSERT_EQ(guide.init(palm_image(640, 480, nullptr), 640, 480), 1);
    struct row { int dx, dy; };
    for (const row& r : {row{0, 0}, row{25, 0}, row{-40, 30}, row{100, -60}}) {
        _card_rect rect{};
        ASSERT_EQ(guide.Transform(0, 100, r.dx, r.dy, rect), 1);
        expect_rect(rect, std::max(r.dx, 0), std::max(-r.dy, 0), std::min(r.dx + 640, 640), std::min(480 - r.dy, 480));
    }
}

TEST_F(UserInteractiveGuide, EachThreadRendersIntoItsOwnOutput) {
    _crop_results right = palm_results();
    right.center_offset = {40, 0};
    _card_rect rect{};
    // This thread draws the guide with no offset, so its mark sits at x = 350.
    const unsigned char* mine = guide.gen_interactive(palm_results(), rect);
    ASSERT_NE(mine, nullptr);
    const unsigned char* theirs = nullptr;
    palm_struct::_point<int> their_mark{};
    std::thread other([&] {
        _card_rect r{};
        // The other thread's offset of 40 puts its mark at 320 + 40 + 30 = 390. The comparison
        // below shows that each thread gets its own buffer.
        theirs = guide.gen_interactive(right, r);
        if (theirs) their_mark = mark_of(theirs);
    });
    other.join();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(their_mark.x, 390);
    // This thread's guide is untouched by the other thread's call.
    EXPECT_EQ(mark_of(mine).x, 350);
}

TEST(UserInteractive, ProcessWideInstanceIsOne) {
    // Repeated calls return the same instance, and it is not null.
    EXPECT_EQ(palm_algorithm::get_interactive_inst(), palm_algorithm::get_interactive_inst());
    EXPECT_NE(palm_algorithm::get_interactive_inst(), nullptr);
}

}  // namespace
