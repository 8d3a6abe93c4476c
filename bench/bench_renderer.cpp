// Cost of rendering one synthetic frame pair, as the simulated sensor does for
// every frame it serves, against copying a frame pair (what the capture does
// per frame) measured in the same run. Rendering a known identity should stay
// within a few milliseconds; a new identity also draws its texture once. The
// sensor's per-frame noise runs on every read and must stay well under that.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algorithm/palm_image.h"
#include "simulation/synthetic_palm.h"

namespace {

void render_pairs(benchmark::State& state, palm_sim::calibration_kind kind) {
    palm_sim::render_settings settings;
    settings.calibration = kind;
    palm_share::image_pair pair;
    palm_sim::render_palm(3, palm_sim::palm_pose{}, 0, settings, pair);  // texture and tables built
    std::uint32_t seed = 1;
    for (auto _ : state) {
        palm_sim::render_palm(3, palm_sim::palm_pose{}, seed++, settings, pair);
        benchmark::DoNotOptimize(pair.first.GetBuffer());
    }
}

void BM_RenderPalmPair(benchmark::State& state) { render_pairs(state, palm_sim::calibration_kind::neutral); }
BENCHMARK(BM_RenderPalmPair)->Unit(benchmark::kMillisecond);

void BM_RenderPalmPairDefaultCalibration(benchmark::State& state) {
    render_pairs(state, palm_sim::calibration_kind::builtin_default);
}
BENCHMARK(BM_RenderPalmPairDefaultCalibration)->Unit(benchmark::kMillisecond);

void BM_RenderWholeHandPair(benchmark::State& state) {
    const palm_sim::render_settings settings = palm_sim::whole_hand();
    palm_share::image_pair pair;
    palm_sim::render_palm(3, palm_sim::palm_pose{}, 0, settings, pair);
    std::uint32_t seed = 1;
    for (auto _ : state) {
        palm_sim::render_palm(3, palm_sim::palm_pose{}, seed++, settings, pair);
        benchmark::DoNotOptimize(pair.first.GetBuffer());
    }
}
BENCHMARK(BM_RenderWholeHandPair)->Unit(benchmark::kMillisecond);

// The simulated sensor's per-frame noise over both images of a rendered
// pair, written at two bytes per pixel as the frame is built on every read.
void BM_SensorFrameNoise(benchmark::State& state) {
    palm_share::image_pair pair;
    palm_sim::render_palm(3, palm_sim::palm_pose{}, 0, palm_sim::whole_hand(), pair);
    std::vector<unsigned char> frame(2 * 2 * 640 * 480);
    std::uint64_t seed = 1;
    for (auto _ : state) {
        palm_sim::add_frame_noise(pair.first.GetBuffer(), 640 * 480, 2, seed++, frame.data(), 2);
        palm_sim::add_frame_noise(pair.second.GetBuffer(), 640 * 480, 2, seed++, frame.data() + 2 * 640 * 480, 2);
        benchmark::DoNotOptimize(frame.data());
    }
}
BENCHMARK(BM_SensorFrameNoise)->Unit(benchmark::kMillisecond);

void BM_RenderNewIdentity(benchmark::State& state) {
    palm_share::image_pair pair;
    std::uint32_t identity = 1000000;
    for (auto _ : state) {
        palm_sim::render_palm(identity++, palm_sim::palm_pose{}, 1, palm_sim::render_settings{}, pair);
        benchmark::DoNotOptimize(pair.first.GetBuffer());
    }
}
BENCHMARK(BM_RenderNewIdentity)->Unit(benchmark::kMillisecond);

void BM_ReferenceFramePairCopy(benchmark::State& state) {
    palm_share::image_pair source, target;
    source.first.Create(640, 480, static_cast<unsigned char>(40));
    source.second.Create(640, 480, static_cast<unsigned char>(25));
    for (auto _ : state) {
        target.first = source.first;
        target.second = source.second;
        benchmark::DoNotOptimize(target.first.GetBuffer());
    }
}
BENCHMARK(BM_ReferenceFramePairCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
