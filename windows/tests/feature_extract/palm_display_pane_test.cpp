// The feature control's display pane on its own under Wine, with pictures made
// here: the ring drawn in its own size at (139, 61), empty pictures skipped,
// the messages to the control for a feature and for a missing frame, and the
// process-wide login processor outliving a pane that goes.
#include "windows/feature_extract/palm_display_pane.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "simulation/synthetic_palm.h"
#include "windows/tests/support/com_test_support.h"

namespace {

// Handles this thread's messages until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, DWORD limit_ms = 5000) {
    return palm_test::pump_until(done, limit_ms);
}

// The control's stand-in window: counts the pane's two messages.
struct control_window {
    static int& feature_ready() {
        static int n = 0;
        return n;
    }
    static int& palm_out() {
        static int n = 0;
        return n;
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == palm_display_pane::feature_ready_message) {
            ++feature_ready();
            return 0;
        }
        if (message == palm_display_pane::palm_out_message) {
            ++palm_out();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    control_window() {
        static const ATOM registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = &control_window::procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.lpszClassName = L"pane_test_control";
            return RegisterClassW(&c);
        }();
        (void)registered;
        feature_ready() = 0;
        palm_out() = 0;
        RECT frame{0, 0, 640, 480};
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExW(0, L"pane_test_control", L"control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~control_window() { DestroyWindow(window); }
    HWND window = nullptr;
};

bool create_pane(palm_display_pane& pane, const control_window& control) {
    return pane.create(control.window, L"virtual palm view", 0x50000100, RECT{0, 0, 640, 480}, 209) &&
           pane.init(640, 480);
}

// The workflow's hand-over, from a worker thread while this thread pumps.
bool attach_from_worker(palm_display_pane& pane, palm_share::frame_info* frame) {
    return palm_test::run_on_worker([&] { pane.attach(frame); });
}

// A 361 x 358 ring picture that is clear but for opaque red corners.
std::shared_ptr<Gdiplus::Bitmap> corner_ring() {
    auto ring = std::make_shared<Gdiplus::Bitmap>(361, 358, PixelFormat32bppARGB);
    Gdiplus::Graphics(ring.get()).Clear(Gdiplus::Color(0, 0, 0, 0));
    ring->SetPixel(0, 0, Gdiplus::Color(255, 255, 0, 0));
    ring->SetPixel(360, 357, Gdiplus::Color(255, 255, 0, 0));
    return ring;
}

COLORREF pixel(palm_display_pane& pane, int x, int y) { return GetPixel(pane.back_buffer().dc(), x, y); }

TEST(display_pane, RingInItsOwnSizeCentredAtTheSameSpotAndNoFeatureFromAnEmptyFrame) {
    control_window control;
    palm_display_pane pane;
    ASSERT_TRUE(create_pane(pane, control));
    pane.set_images(corner_ring(), nullptr, nullptr);
    palm_share::frame_info empty_frame;  // black: no palm, so no feature
    ASSERT_TRUE(attach_from_worker(pane, &empty_frame));
    const COLORREF red = RGB(255, 0, 0);
    EXPECT_EQ(pixel(pane, 139, 61), red);
    EXPECT_EQ(pixel(pane, 139 + 360, 61 + 357), red);
    EXPECT_EQ(pixel(pane, 138, 61), RGB(0, 0, 0));
    EXPECT_EQ(pixel(pane, 140, 61), RGB(0, 0, 0));
    EXPECT_EQ(pixel(pane, 139, 62), RGB(0, 0, 0));
    EXPECT_EQ(control_window::feature_ready(), 0) << "no feature, no message";
    EXPECT_TRUE(pane.template_string().empty());
    EXPECT_TRUE(pane.template_digest().empty());
}

TEST(display_pane, EmptyPicturesAreSkippedAndAMissingFramePostsPalmOutOnce) {
    control_window control;
    palm_display_pane pane;
    ASSERT_TRUE(create_pane(pane, control));
    // What the loader gives for a resource it could not load, and a picture
    // object GDI+ could not make.
    auto broken = std::make_shared<Gdiplus::Bitmap>(static_cast<HBITMAP>(nullptr), static_cast<HPALETTE>(nullptr));
    pane.set_images(nullptr, nullptr, broken);
    palm_share::frame_info empty_frame;
    ASSERT_TRUE(attach_from_worker(pane, &empty_frame));
    EXPECT_EQ(pixel(pane, 320, 240), RGB(0, 0, 0));
    ASSERT_TRUE(attach_from_worker(pane, nullptr));
    EXPECT_TRUE(pump_until([] { return control_window::palm_out() >= 1; }));
    ASSERT_TRUE(attach_from_worker(pane, &empty_frame));  // the queue has passed the posted message
    EXPECT_EQ(control_window::palm_out(), 1);
    EXPECT_EQ(pane.last_status(), 0) << "nothing drawn from a picture that is not there";
}

// A palm as the sensor shows one: features come from it.
palm_share::frame_info palm_frame() {
    palm_share::image_pair pair;
    palm_sim::render_palm(7, palm_sim::palm_pose{}, 0, palm_sim::whole_hand(), pair);
    palm_share::frame_info frame;
    frame.first = pair.first;
    frame.second = pair.second;
    return frame;
}

TEST(display_pane, TheSharedLoginProcessorOutlivesAPaneThatGoes) {
    control_window control;
    auto first = std::make_unique<palm_display_pane>();
    palm_display_pane second;
    ASSERT_TRUE(create_pane(*first, control));
    first.reset();
    ASSERT_TRUE(create_pane(second, control));
    palm_share::frame_info frame = palm_frame();
    ASSERT_TRUE(attach_from_worker(second, &frame));
    EXPECT_EQ(control_window::feature_ready(), 1);
    EXPECT_EQ(second.template_string().size(), 1032u);
    EXPECT_EQ(second.template_digest().size(), 32u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const palm_test::gdiplus_session gdiplus;
    return RUN_ALL_TESTS();
}
