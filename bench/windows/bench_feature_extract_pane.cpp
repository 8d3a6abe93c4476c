// The feature control's display pane per frame on its window thread: the
// feature extraction, the composition of the 640 x 480 picture with the scaled
// draw into the window's back buffer (at 640 x 480, 1:1, and at 960 x 720,
// scaled), and the wait of the workflow worker for one frame hand-over (all of
// it, as the worker sees it). Each is shown as a share of the sensor's frame
// period (15 frames per second), measured in this run: below 1 the control
// keeps up with the sensor on one core. Windows build only (run under wine64).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "simulation/synthetic_palm.h"
#include "windows/feature_extract/palm_display_pane.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double sensor_frame_ms = 1000.0 / 15.0;
constexpr int frames = 30;

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

LRESULT CALLBACK parent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

// The median of per-frame times, in milliseconds.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A pane that times its own steps on the window thread.
class timed_pane : public palm_display_pane {
public:
    std::vector<double> frame_ms;   // the whole frame message: extraction, compose, draw
    std::vector<double> refresh_ms;  // compose and scaled draw only

    void on_frame_attached(bool present) override {
        const auto began = clock_type::now();
        palm_display_pane::on_frame_attached(present);
        frame_ms.push_back(ms(clock_type::now() - began));
    }
    void refresh() override {
        const auto began = clock_type::now();
        palm_display_pane::refresh();
        refresh_ms.push_back(ms(clock_type::now() - began));
    }
};

void run(int width, int height, const std::vector<palm_share::frame_info>& palms) {
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND parent = CreateWindowExW(0, L"bench_pane_parent", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    timed_pane pane;
    pane.create(parent, L"virtual palm view", 0x50000100, RECT{0, 0, width, height}, 209);
    pane.init(640, 480);
    // A ring of the real size with transparency, as the control draws.
    auto ring = std::make_shared<Gdiplus::Bitmap>(361, 358, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(ring.get());
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        Gdiplus::Pen pen(Gdiplus::Color(230, 40, 140, 255), 12.0f);
        g.DrawEllipse(&pen, 10, 10, 340, 337);
    }
    pane.set_images(ring, nullptr, nullptr);

    std::vector<double> hand_over_ms;
    for (int i = 0; i < frames; ++i) {
        palm_share::frame_info copy = palms[static_cast<size_t>(i) % palms.size()];
        std::atomic<bool> done{false};
        double waited = 0;
        std::thread worker([&] {
            const auto began = clock_type::now();
            pane.attach(&copy);
            waited = ms(clock_type::now() - began);
            done = true;
        });
        while (!done) {
            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
        }
        worker.join();
        hand_over_ms.push_back(waited);
    }
    const double whole = median(pane.frame_ms);
    const double draw = median(pane.refresh_ms);
    const double hand_over = median(hand_over_ms);
    std::printf("%4d x %3d: extraction %6.2f ms, compose and draw %6.2f ms, worker's wait per hand-over %6.2f ms\n",
                width, height, whole - draw, draw, hand_over);
    std::printf("            share of the sensor's frame period: window thread %.2f, worker's wait %.2f\n",
                whole / sensor_frame_ms, hand_over / sensor_frame_ms);
    std::printf("            features made: %s\n", pane.template_string().size() == 1032 ? "yes" : "no");
    pane.destroy();
    DestroyWindow(parent);
}

}  // namespace

int main() {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    WNDCLASSW c{};
    c.lpfnWndProc = &parent_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"bench_pane_parent";
    RegisterClassW(&c);

    // A few poses of one palm, as a hand held over the sensor moves.
    std::vector<palm_share::frame_info> palms;
    for (int k = 0; k < 3; ++k) {
        palm_sim::palm_pose pose;
        pose.centre_x += 2 * k;
        palm_share::image_pair pair;
        palm_sim::render_palm(7, pose, static_cast<std::uint32_t>(k), palm_sim::whole_hand(), pair);
        palm_share::frame_info frame;
        frame.first = pair.first;
        frame.second = pair.second;
        palms.push_back(frame);
    }
    std::printf("display pane, median of %d frames (sensor frame period %.1f ms)\n", frames, sensor_frame_ms);
    run(640, 480, palms);
    run(960, 720, palms);
    Gdiplus::GdiplusShutdown(token);
    return 0;
}
