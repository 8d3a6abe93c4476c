// The palm view windows under Wine, as a control's pane uses them: frames
// handed over from a worker thread and drawn into the back buffer (layout,
// bands, the upside-down image, the placement guide), the grey camera image,
// the notifications turned into window messages, and the frame hand-over's
// dropping and release rules.
#include "windows/palm_views.h"

#include <windows.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include "windows/tests/support/com_test_support.h"

namespace {

constexpr int image_w = 640;
constexpr int image_h = 480;
constexpr DWORD pane_style = WS_CHILD | WS_VISIBLE | SS_NOTIFY;
// How long a check waits for a worker that must return on its own: only a
// worker left blocked takes it up, never a slow host.
constexpr auto worker_return_limit = std::chrono::seconds(20);

// Handles this thread's messages until `done` or the deadline.
bool pump_until(const std::function<bool()>& done, DWORD limit_ms = 5000) {
    return palm_test::pump_until(done, limit_ms);
}

// A top-level window that records the messages the views post to their parent.
struct parent_window {
    static std::vector<std::tuple<UINT, WPARAM, LPARAM>>& received() {
        static std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages;
        return messages;
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message >= WM_USER + 100 && message <= WM_USER + 110) {
            received().emplace_back(message, wparam, lparam);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    parent_window(int width, int height) {
        static const ATOM registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = &parent_window::procedure;
            c.hInstance = GetModuleHandleW(nullptr);
            c.lpszClassName = L"palm_views_test_parent";
            return RegisterClassW(&c);
        }();
        (void)registered;
        received().clear();
        RECT frame{0, 0, width, height};
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        window = CreateWindowExW(0, L"palm_views_test_parent", L"views", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~parent_window() { DestroyWindow(window); }
    HWND window = nullptr;
};

// A view as a pane derives it, reaching the protected frame pieces, recording
// the window-thread handlers and able to act inside the frame handling.
class probe_view : public palm_UI::virtual_interactive_view {
public:
    std::vector<std::tuple<int, WPARAM, LPARAM>> handled;
    std::function<void()> during_frame;
    int frames_handled = 0;

    LRESULT on_stage(WPARAM wparam, LPARAM lparam) override {
        handled.emplace_back(101, wparam, lparam);
        return 0;
    }
    LRESULT on_progress(WPARAM wparam, LPARAM lparam) override {
        handled.emplace_back(103, wparam, lparam);
        return 0;
    }
    void on_frame_attached(bool present) override {
        ++frames_handled;
        if (during_frame) {
            during_frame();
        }
        virtual_interactive_view::on_frame_attached(present);
    }
    std::mutex& mutex() { return frame_mutex(); }
    palm_share::frame_info& copy() { return frame_copy(); }
    const CCEDIB& camera() { return camera_image(); }
};

// Handles everything posted to this thread so far, and what its handlers
// passed on to the parent in turn: waits twice for a marker posted behind it.
constexpr UINT marker_message = WM_USER + 110;
bool drain(const parent_window& parent) {
    for (int round = 0; round < 2; ++round) {
        PostMessageW(parent.window, marker_message, 0, 0);
        auto& received = parent_window::received();
        const auto marker = [&] {
            for (auto it = received.begin(); it != received.end(); ++it) {
                if (std::get<0>(*it) == marker_message) {
                    return it;
                }
            }
            return received.end();
        };
        if (!pump_until([&] { return marker() != received.end(); })) {
            return false;
        }
        received.erase(marker());
    }
    return true;
}

bool create_view(probe_view& view, HWND parent, int width, int height) {
    return view.create(parent, L"virtual palm view", pane_style, RECT{0, 0, width, height}, 209);
}

// A view made and sized for frames of the camera's size.
bool open_view(probe_view& view, HWND parent, int width, int height) {
    return create_view(view, parent, width, height) && view.init(image_w, image_h);
}

// Calls `attach` on a worker thread, as the workflow does, while this (the
// window) thread handles the frame message.
bool attach_from_worker(probe_view& view, palm_share::frame_info* frame) {
    return palm_test::run_on_worker([&] { view.attach(frame); });
}

unsigned char pattern(int x, int y) { return static_cast<unsigned char>(16 + (x + 3 * y) % 224); }

palm_share::frame_info pattern_frame() {
    palm_share::frame_info frame;
    for (int y = 0; y < image_h; ++y) {
        for (int x = 0; x < image_w; ++x) {
            frame.first[y][x] = pattern(x, y);
        }
    }
    return frame;
}

COLORREF pixel(const probe_view& view, int x, int y) { return GetPixel(view.back_buffer().dc(), x, y); }
COLORREF grey(unsigned char v) { return RGB(v, v, v); }

TEST(palm_view_drawing, WideClientShowsTheImageUpsideDownBetweenBlackBands) {
    parent_window parent(960, 480);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 960, 480));
    palm_share::frame_info frame = pattern_frame();
    ASSERT_TRUE(attach_from_worker(view, &frame));
    ASSERT_EQ(view.frames_handled, 1);
    ASSERT_EQ(view.back_buffer().width(), 960);

    // Image row y at window row 479 - y, column x at 160 + x (1:1 in (160, 0, 800, 480)).
    for (int y : {0, 1, 100, 300, 459}) {
        for (int x : {0, 1, 320, 639}) {
            EXPECT_EQ(pixel(view, 160 + x, 479 - y), grey(pattern(x, y))) << x << "," << y;
        }
    }
    for (int x : {0, 80, 159, 800, 900, 959}) {
        for (int y : {0, 240, 479}) {
            EXPECT_EQ(pixel(view, x, y), RGB(0, 0, 0)) << "band at " << x << "," << y;
        }
    }
}

TEST(palm_view_drawing, BeforeInitTheViewIsBlack) {
    parent_window parent(640, 480);
    probe_view view;
    ASSERT_TRUE(create_view(view, parent.window, 640, 480));
    palm_share::frame_info frame = pattern_frame();
    ASSERT_TRUE(attach_from_worker(view, &frame));
    ASSERT_EQ(view.frames_handled, 1);
    ASSERT_NE(view.back_buffer().dc(), nullptr);
    for (int y : {0, 10, 240, 479}) {
        for (int x : {0, 320, 639}) {
            EXPECT_EQ(pixel(view, x, y), RGB(0, 0, 0)) << x << "," << y;
        }
    }
}

// Region corners whose mean is (320, 240) in rows counted from the bottom.
void set_region(palm_struct::_crop_results& results, int offset_x, int offset_y) {
    const palm_struct::_point<int> corners[4] = {{200, 140}, {440, 140}, {200, 340}, {440, 340}};
    for (int i = 0; i < 4; ++i) {
        results.vl.raw.corners[i] = corners[i];
    }
    results.center_offset = {offset_x, offset_y};
}

TEST(palm_view_drawing, GuideCircleOnlyWithinHalfAnImageOfTheCentre) {
    struct row {
        const char* name;
        int ox, oy;
        bool drawn;
    };
    const row rows[] = {
        {"x offset of half the width", 320, 0, true},  {"x offset past half the width", 321, 0, false},
        {"negative x offset at the limit", -320, 0, true}, {"negative x offset past it", -321, 0, false},
        {"y offset of half the height", 0, 240, true}, {"y offset past half the height", 0, 241, false},
    };
    parent_window parent(640, 480);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 640, 480));
    const COLORREF yellow = RGB(255, 255, 0);
    for (const row& r : rows) {
        palm_share::frame_info frame;  // black image
        set_region(frame.results, r.ox, r.oy);
        ASSERT_TRUE(attach_from_worker(view, &frame)) << r.name;
        // The circle of diameter 200 about (320, 240), pen 8 wide (its left,
        // top and bottom; Wine leaves a gap where its path starts, on the right).
        EXPECT_EQ(pixel(view, 220, 240) == yellow, r.drawn) << r.name;
        EXPECT_EQ(pixel(view, 320, 340) == yellow, r.drawn) << r.name;
        EXPECT_EQ(pixel(view, 320, 140) == yellow, r.drawn) << r.name;
        EXPECT_EQ(pixel(view, 320, 240), RGB(0, 0, 0)) << "an outline only: " << r.name;
    }
}

TEST(grey_camera_image, RowsStoredBottomUpAndOnlyImagesOfItsOwnSizeCopied) {
    CCEDIB dib;
    ASSERT_EQ(dib.create(5, 3), 1);
    EXPECT_EQ(dib.stride(), 8) << "rows padded to 32 bits";
    EXPECT_EQ(dib.height(), 3) << "positive height: bottom-up";
    const unsigned char image[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(dib.set_bits(5, 3, 8, image), 1);
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(dib.bits()[row * 8 + x], image[row * 5 + x]);
        }
    }
    // Drawn, bitmap row 0 (image row 0) is the bottom row.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 5, 3);
    HGDIOBJ previous = SelectObject(memory, target);
    ASSERT_EQ(dib.draw(memory, 0, 0, 5, 3), 1);
    EXPECT_EQ(GetPixel(memory, 0, 2), grey(1));
    EXPECT_EQ(GetPixel(memory, 4, 0), grey(15));

    const std::vector<unsigned char> larger(10 * 6, 200);
    EXPECT_EQ(dib.set_bits(10, 6, 8, larger.data()), 0) << "a larger image would run past the bitmap";
    EXPECT_EQ(dib.set_bits(5, 2, 8, larger.data()), 0);
    EXPECT_EQ(dib.set_bits(5, 3, 24, larger.data()), 0);
    EXPECT_EQ(dib.set_bits(5, 3, 8, nullptr), 0);
    EXPECT_EQ(dib.bits()[0], 1) << "left as it was";

    dib.release();
    EXPECT_EQ(dib.draw(memory, 0, 0, 5, 3), 0);
    EXPECT_EQ(dib.set_bits(5, 3, 8, image), 0);
    SelectObject(memory, previous);
    DeleteObject(target);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST(palm_view_messages, NotificationsBecomeTheirWindowMessages) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(create_view(view, parent.window, 320, 240));
    std::thread worker([&] {
        for (unsigned code = 0; code <= 7; ++code) {
            view.notify(code, 0x30000 | static_cast<int>(code), 100 + static_cast<int>(code));
        }
    });
    worker.join();
    // Both windows share this thread's queue: once a message posted after the
    // notifications has arrived, everything they posted has been handled.
    ASSERT_TRUE(drain(parent));
    using view_call = std::tuple<int, WPARAM, LPARAM>;
    EXPECT_EQ(view.handled, (std::vector<view_call>{{101, 0x30003, 103}, {103, 0x30004, 104}}));
    using parent_call = std::tuple<UINT, WPARAM, LPARAM>;
    EXPECT_EQ(parent_window::received(), (std::vector<parent_call>{{WM_USER + 102, 0x30000, 100},
                                                                   {WM_USER + 104, 0x30002, 2},
                                                                   {WM_USER + 102, 0x30005, 105},
                                                                   {WM_USER + 102, 0x30006, 106}}));
}

TEST(palm_view_hand_over, FrameIsDroppedWhileTheWindowHoldsTheFrameMutex) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 320, 240));
    palm_share::frame_info frame = pattern_frame();
    std::atomic<bool> done{false};
    std::thread worker;
    {
        std::lock_guard<std::mutex> busy(view.mutex());
        worker = std::thread([&] {
            view.attach(&frame);
            done = true;
        });
        // The worker returns on its own: it neither waits for the mutex nor
        // sends the frame message to this thread, which is not pumping.
        const auto deadline = std::chrono::steady_clock::now() + worker_return_limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(done) << "the worker waited for the window";
        EXPECT_EQ(view.copy().first[0][5], 0) << "not copied";
    }
    pump_until([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(drain(parent));
    EXPECT_EQ(view.frames_handled, 0) << "no frame message for a dropped frame";
    ASSERT_TRUE(attach_from_worker(view, &frame));
    EXPECT_EQ(view.frames_handled, 1);
    EXPECT_EQ(view.copy().first[0][5], pattern(5, 0));
}

TEST(palm_view_hand_over, NullFrameLeavesADefaultFrameAndKeepsTheImage) {
    parent_window parent(640, 480);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 640, 480));
    palm_share::frame_info frame = pattern_frame();
    set_region(frame.results, 0, 0);
    ASSERT_TRUE(attach_from_worker(view, &frame));
    ASSERT_TRUE(attach_from_worker(view, nullptr));
    EXPECT_EQ(view.frames_handled, 2);
    EXPECT_EQ(view.copy().first[100][100], 0) << "zero-filled images";
    EXPECT_EQ(view.copy().results.vl.raw.corners[1].x, 0) << "default crop results";
    EXPECT_EQ(pixel(view, 100, 479 - 100), grey(pattern(100, 100))) << "the last image stays";
}

// The capture hands over frames whose images borrow its ring buffers, which
// it goes on overwriting.
TEST(palm_view_hand_over, FrameCopyOwnsItsPixels) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 320, 240));
    std::vector<unsigned char> ring(image_w * image_h, 77);
    palm_share::frame_info frame;
    frame.first.attach(image_w, image_h, ring.data());
    ASSERT_TRUE(attach_from_worker(view, &frame));
    std::fill(ring.begin(), ring.end(), 5);
    EXPECT_EQ(view.copy().first[10][10], 77);
    EXPECT_NE(view.copy().first.GetBuffer(), ring.data());
}

TEST(palm_view_hand_over, DestroyingTheWindowReleasesAWorkerBlockedInTheFrameMessage) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 320, 240));
    std::atomic<bool> returned{false};
    bool returned_while_handling = false;
    view.during_frame = [&] {
        DestroyWindow(view.window());
        const auto deadline = std::chrono::steady_clock::now() + worker_return_limit;
        while (!returned && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        returned_while_handling = returned;
    };
    palm_share::frame_info frame;
    std::thread worker([&] {
        view.attach(&frame);
        returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(returned_while_handling) << "the worker waited for the handler of a window that is gone";
    EXPECT_EQ(view.window(), nullptr);
}

// A new run's worker calls init while the window thread is copying a frame
// into the camera image and drawing it: the bitmap the window thread uses
// stays whole until that thread itself makes the new one.
TEST(palm_view_threads, AnInitOnTheWorkerLeavesTheBitmapToTheWindowThread) {
    parent_window parent(640, 480);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 640, 480));
    palm_share::frame_info frame = pattern_frame();
    int width_during_frame = 0;
    view.during_frame = [&] {
        ASSERT_TRUE(palm_test::run_on_worker([&] { view.init(320, 240); }));
        width_during_frame = view.camera().width();
    };
    ASSERT_TRUE(attach_from_worker(view, &frame));
    EXPECT_EQ(width_during_frame, image_w) << "the worker replaced the bitmap under the frame's copy";
    for (int y : {0, 240, 479}) {
        for (int x : {0, 320, 639}) {
            EXPECT_EQ(pixel(view, x, 479 - y), grey(pattern(x, y))) << "the frame drawn whole: " << x << "," << y;
        }
    }
    view.during_frame = nullptr;
    palm_share::frame_info next;
    ASSERT_TRUE(attach_from_worker(view, &next));
    EXPECT_EQ(view.camera().width(), 320) << "the window thread took the new size with the next frame";
    EXPECT_EQ(view.image_width(), 320);
}

// The timer's redraw reads the frame copy (the guide's region), which the
// worker writes under the frame mutex: while the worker holds it, a tick
// draws nothing of a copy half written.
TEST(palm_view_threads, ATickDrawsNothingWhileTheWorkerHoldsTheFrame) {
    parent_window parent(640, 480);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 640, 480));
    palm_share::frame_info black;
    ASSERT_TRUE(attach_from_worker(view, &black));
    const COLORREF yellow = RGB(255, 255, 0);
    ASSERT_NE(pixel(view, 220, 240), yellow);

    std::mutex step;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    std::thread worker([&] {
        std::lock_guard<std::mutex> frame_guard(view.mutex());
        set_region(view.copy().results, 0, 0);  // a guide, written under the mutex
        std::unique_lock<std::mutex> guard(step);
        writing = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard(step);
        changed.wait(guard, [&] { return writing; });
    }
    view.handle_timer(palm_UI::timer_id);
    EXPECT_NE(pixel(view, 220, 240), yellow) << "drawn from the copy the worker is writing";
    {
        std::lock_guard<std::mutex> guard(step);
        release = true;
    }
    changed.notify_all();
    worker.join();
    view.handle_timer(palm_UI::timer_id);
    EXPECT_EQ(pixel(view, 220, 240), yellow) << "the next tick draws the copy";
}

// Drawing can throw (an allocation that fails): the view's window procedure
// answers the message, nothing crosses into the host's message loop.
TEST(palm_view_boundary, AnExceptionInTheFrameHandlingStaysInTheWindowProcedure) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(open_view(view, parent.window, 320, 240));
    view.during_frame = [] { throw std::bad_alloc(); };
    palm_share::frame_info frame;
    bool handed_over = false;
    EXPECT_NO_THROW(handed_over = attach_from_worker(view, &frame));
    EXPECT_TRUE(handed_over);
    EXPECT_EQ(view.frames_handled, 1);
    view.during_frame = nullptr;
    EXPECT_TRUE(attach_from_worker(view, &frame)) << "the view goes on with the next frame";
    EXPECT_EQ(view.frames_handled, 2);
}

TEST(palm_view_timer, OnlyItsOwnTimerAdvancesTheTick) {
    parent_window parent(320, 240);
    probe_view view;
    ASSERT_TRUE(create_view(view, parent.window, 320, 240));
    view.handle_timer(99);
    EXPECT_EQ(view.tick(), 0);
    for (int i = 1; i <= 10; ++i) {
        view.handle_timer(100);
        EXPECT_EQ(view.tick(), i % 10);
    }
    view.start_timer();
    EXPECT_TRUE(pump_until([&] { return view.tick() == 2; })) << "WM_TIMER every 200 ms";
    view.stop_timer();
    EXPECT_FALSE(view.timer_running());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const palm_test::gdiplus_session gdiplus;
    return RUN_ALL_TESTS();
}
