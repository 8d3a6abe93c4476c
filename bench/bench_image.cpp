// Image storage benchmarks: the frame copy a capture performs per frame, against
// a plain memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "algorithm/palm_image.h"

namespace {

void BM_SetBuffer(benchmark::State& state) {
    std::vector<unsigned char> source(640 * 480, 17);
    palm_share::CYImage image(640, 480, nullptr);
    for (auto _ : state) {
        image.Set_Buffer(source.data());
        benchmark::DoNotOptimize(image.GetBuffer());
    }
}
BENCHMARK(BM_SetBuffer);

void BM_ReferenceMemcpy(benchmark::State& state) {
    std::vector<unsigned char> source(640 * 480, 17), target(640 * 480);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(BM_ReferenceMemcpy);

}  // namespace

BENCHMARK_MAIN();
