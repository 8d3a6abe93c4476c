// Per-frame cost of the imaging main road: pre-check and localisation of one
// rendered 640 x 480 frame pair. Reported against a reference measured in the
// same run (copying the frame pair, as the capture does per frame), and, where
// the kernel grants hardware counters, as instructions per frame against the
// budget of 12 million.
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "algorithm/camera_model.h"
#include "bench/bench_support.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_precheck.h"
#include "simulation/synthetic_palm.h"

namespace {

// Instructions per frame divided by this gives the x_budget counter.
constexpr double INSTRUCTION_BUDGET = 12e6;

using palm_bench::instruction_counter;

struct bench_frames {
    std::vector<palm_share::frame_info> frames;
    bench_frames() {
        // The calibration is installed before rendering, and it stays in place for localise.
        palm_algorithm::set_calib_para(palm_algorithm::builtin_default_calib(), true);
        palm_sim::render_settings settings;
        settings.calibration = palm_sim::calibration_kind::builtin_default;
        // Three poses: centre x 300, 320 and 340, turned by -4, 0 and 4 degrees (4 * (i - 1)).
        const double xs[] = {300, 320, 340};
        for (int i = 0; i < 3; ++i) {
            palm_sim::palm_pose pose;
            pose.centre_x = xs[i];
            pose.rotation_deg = 4.0 * (i - 1);
            frames.emplace_back();
            palm_sim::render_palm(10 + i, pose, 20 + i, settings, frames.back());
        }
    }
};

const bench_frames& frames() {
    // Rendered on first call, which each benchmark makes before its clock starts.
    static const bench_frames f;
    return f;
}

int localise(const palm_share::frame_info& frame) {
    // Copied so each run starts from the frame's stored results and leaves them unchanged.
    palm_struct::_crop_results results = frame.results;
    // Crop runs only when PreCheck returns 0; otherwise -1, which the benchmark reports as an
    // error.
    if (palm_algorithm::get_palm_precheck_inst()->PreCheck(frame.second, results) != 0) return -1;
    std::vector<palm_share::image_pair> regions;
    return palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
}

// Seconds per frame copy (both images), the reference of the ratios.
double frame_copy_seconds() {
    const palm_share::frame_info& source = frames().frames[0];
    palm_share::image_pair target;
    // Made at full size once, so Set_Buffer only copies into existing storage inside the loop.
    target.first.Create(640, 480, static_cast<unsigned char>(0));
    target.second.Create(640, 480, static_cast<unsigned char>(0));
    // Many copies spread the clock's overhead thin.
    constexpr int COPIES = 2000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < COPIES; ++i) {
        target.first.Set_Buffer(source.first.GetBuffer());
        target.second.Set_Buffer(source.second.GetBuffer());
        benchmark::DoNotOptimize(target.first.GetBuffer());
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the repeated copies.
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    return spent.count() / COPIES;
}

void BM_PreCheckAndLocalise(benchmark::State& state) {
    const auto& all = frames().frames;
    // Measured in the same run, before the timed loop, so the ratio compares costs under the same
    // machine conditions.
    const double reference = frame_copy_seconds();
    instruction_counter counter;
    long long instructions = 0;
    size_t n = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Only localise is counted; readings that are not positive are left out of the sum.
        counter.start();
        // Cycles through the three frames: n % 3.
        const int code = localise(all[n % all.size()]);
        const long long spent = counter.stop();
        if (spent > 0) instructions += spent;
        benchmark::DoNotOptimize(code);
        if (code != 0) state.SkipWithError("a bench frame did not localise");
        ++n;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    // n ? n : 1 avoids dividing by zero when no iteration ran.
    const double per_frame = spent.count() / static_cast<double>(n ? n : 1);
    state.counters["x_frame_copy"] = per_frame / reference;
    // The instruction counters are set only when the counter works and at least one frame ran.
    if (counter.available() && n) {
        const double per = static_cast<double>(instructions) / static_cast<double>(n);
        state.counters["instructions"] = per;
        state.counters["x_budget"] = per / INSTRUCTION_BUDGET;
    } else {
        state.SetLabel("no hardware counters here: instructions not measured");
    }
}
BENCHMARK(BM_PreCheckAndLocalise)->Unit(benchmark::kMillisecond);

void BM_PreCheck(benchmark::State& state) {
    const auto& all = frames().frames;
    const double reference = frame_copy_seconds();
    size_t n = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A fresh, zeroed result each iteration; only the second image of each frame is
        // pre-checked.
        palm_struct::_crop_results results{};
        benchmark::DoNotOptimize(palm_algorithm::get_palm_precheck_inst()->PreCheck(all[n % all.size()].second, results));
        ++n;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
    state.counters["x_frame_copy"] = spent.count() / static_cast<double>(n ? n : 1) / reference;
}
BENCHMARK(BM_PreCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
