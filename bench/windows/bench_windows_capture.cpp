// The Windows capture's frame path against the simulated sensor at two bytes
// per pixel: frames per second the capture thread sustains when the sensor
// sends as fast as it can, as a multiple of the sensor's 15 frames per second,
// and the cost of the de-interleave per frame against a plain copy of the same
// bytes, both measured in this run. Windows build only (run under wine64).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "data_capture/palm_data_capture_win.h"
#include "data_capture/timing.h"
#include "simulation/simulated_sensor.h"
#include "simulation/simulated_usb_transport_win.h"

int main() {
    using clock = std::chrono::steady_clock;
    constexpr double SENSOR_FPS = 15.0;
    constexpr int FRAMES = 200;

    palm_sim::simulated_sensor::settings settings;
    settings.frame_period = std::chrono::microseconds(0);
    settings.render_variants = 1;
    auto sensor = std::make_shared<palm_sim::simulated_sensor>(settings);
    sensor->add_node(palm_sim::make_sensor_node("0A1B2C3D4E5F6071"));
    sensor->wait_scene_rendered(std::chrono::seconds(10));
    palm_data_capture::set_usb_transport(palm_sim::make_simulated_usb_transport(sensor));

    double fps = 0;
    {
        palm_data_capture::data_capture capture(palm_data_capture::DEFAULT_DEVICE_KEY);
        if (!capture.create(640, 480)) {
            std::puts("capture did not start");
            return 1;
        }
        palm_share::frame_info frame;
        while (!capture.get_latest_frame(frame)) {
        }
        const std::uint64_t first = sensor->frames_served(0);
        const auto start = clock::now();
        while (sensor->frames_served(0) < first + FRAMES) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fps = FRAMES / std::chrono::duration<double>(clock::now() - start).count();
    }

    const int pixels = 640 * 480;
    std::vector<unsigned char> block(4 * pixels, 0x5A), visible(pixels), nir(pixels), copy(4 * pixels);
    auto time_per_frame = [&](auto&& body) {
        const auto start = clock::now();
        for (int i = 0; i < FRAMES; ++i) body(i);
        return std::chrono::duration<double, std::micro>(clock::now() - start).count() / FRAMES;
    };
    const double deinterleave_us = time_per_frame([&](int i) {
        block[i % 64] = static_cast<unsigned char>(i);
        palm_data_capture::deinterleave_frame(block.data(), 2, 640, 480, visible.data(), nir.data());
    });
    const double copy_us = time_per_frame([&](int i) {
        block[i % 64] = static_cast<unsigned char>(i);
        std::memcpy(copy.data(), block.data(), block.size());
    });

    std::printf("capture thread: %.1f frames/s at 2 bytes per pixel = %.1f x the sensor's %.0f frames/s\n", fps,
                fps / SENSOR_FPS, SENSOR_FPS);
    std::printf("de-interleave: %.0f us per frame = %.2f x a plain copy of the frame block (%.0f us), %.2f%% of a "
                "frame period\n",
                deinterleave_us, deinterleave_us / copy_us, copy_us, deinterleave_us / (1e6 / SENSOR_FPS) * 100);
    palm_data_capture::set_usb_transport(nullptr);
    return fps > 3 * SENSOR_FPS ? 0 : 1;
}
