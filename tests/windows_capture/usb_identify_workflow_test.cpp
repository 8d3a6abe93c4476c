// The identify workflow on the platform's USB capture over the simulated
// sensor: the road the controls take. Rendered palm frames reach the host's
// callback in the order the sensor sent them, and a shut-down stops the
// worker and the capture cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "data_capture/palm_data_capture.h"
#include "modules/workflow/workflow_environment.h"
#include "simulation/synthetic_palm.h"
#include "tests/windows_capture/usb_sensor_scope.h"

namespace {

using palm_sim::sim_event;

constexpr auto EVENT_WAIT = std::chrono::seconds(10);

// Records each frame's stamp and whether its near-infrared image is exactly
// the one expected; counts frames that come after the stop returned.
class palm_host : public palm_workflow::i_workflow_callback {
public:
    explicit palm_host(const palm_share::palm_image& expected_nir) : expected_nir_(expected_nir) {}

    bool init(int, int) override { return true; }
    void attach(palm_share::frame_info* frame) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopped_) ++late_;
        if (frame) {
            stamps_.push_back(palm_test::frame_stamp(frame->first));
            if (!same_image(frame->second, expected_nir_)) ++mismatched_;
        }
        changed_.notify_all();
    }
    int notify(unsigned, int, int) override { return 0; }

    bool wait_frames(std::size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, EVENT_WAIT, [&] { return stamps_.size() >= count; });
    }
    void mark_stopped() {
        std::lock_guard<std::mutex> guard(lock_);
        stopped_ = true;
    }
    std::vector<std::uint32_t> stamps() {
        std::lock_guard<std::mutex> guard(lock_);
        return stamps_;
    }
    int mismatched() {
        std::lock_guard<std::mutex> guard(lock_);
        return mismatched_;
    }
    int late() {
        std::lock_guard<std::mutex> guard(lock_);
        return late_;
    }

private:
    static bool same_image(const palm_share::palm_image& a, const palm_share::palm_image& b) {
        if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
        for (int y = 0; y < a.GetHeight(); ++y)
            for (int x = 0; x < a.GetWidth(); ++x)
                if (a[y][x] != b[y][x]) return false;
        return true;
    }

    const palm_share::palm_image& expected_nir_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint32_t> stamps_;
    int mismatched_ = 0;
    int late_ = 0;
    bool stopped_ = false;
};

TEST(UsbIdentifyWorkflow, RenderedPalmFramesReachTheHostAndTheStopIsClean) {
    // One noise-free rendering per scene, so every frame's near-infrared image
    // is exactly the renderer's (the variant is drawn one pixel up and left).
    palm_sim::simulated_sensor::settings settings = palm_test::fast_sensor_settings();
    settings.render_variants = 1;
    settings.rendering.nir_noise = 0;
    settings.rendering.vl_noise = 0;
    palm_test::usb_sensor_scope sensor(settings);
    palm_sim::palm_scene scene;
    scene.palm_on = true;
    scene.identity = 7;
    sensor->place_palm(scene);
    ASSERT_TRUE(sensor->wait_scene_rendered(EVENT_WAIT));

    palm_sim::render_settings clean = settings.rendering;
    palm_sim::palm_pose pose = scene.pose;
    pose.centre_x -= 1;
    pose.centre_y -= 1;
    palm_share::image_pair expected;
    palm_sim::render_palm(scene.identity, pose, 0, clean, expected);

    const std::filesystem::path data_path =
        std::filesystem::temp_directory_path() / ("palm_usb_identify_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(data_path);
    palm_host host(expected.second);
    {
        palm_workflow::workflow_environment env("", data_path.string());
        ASSERT_TRUE(env.start_up());
        ASSERT_TRUE(env.create_identify_workflow(0, &host));
        ASSERT_TRUE(host.wait_frames(5));
        env.shut_down();
        host.mark_stopped();
        EXPECT_EQ(palm_data_capture::find_instance(""), nullptr);
    }
    const std::uint64_t after_stop = sensor->last_sequence();

    const std::vector<std::uint32_t> stamps = host.stamps();
    EXPECT_EQ(host.mismatched(), 0) << "of " << stamps.size() << " frames";
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]) << "frame " << i;
    EXPECT_EQ(host.late(), 0) << "no frame after the stop returned";
    // The stop switched the camera off and closed the device: nothing moves
    // on the bus after it.
    const auto camera_off = sensor.events_after(0, [](const sim_event& e) {
        return e.kind == sim_event::usb_control && e.setup.request == 0x62 && e.setup.value == 0;
    });
    EXPECT_FALSE(camera_off.empty());
    EXPECT_TRUE(sensor.events_after(after_stop, [](const sim_event& e) {
        return e.kind == sim_event::usb_control || e.kind == sim_event::usb_bulk_begin;
    }).empty());
    std::filesystem::remove_all(data_path);
}

}  // namespace
