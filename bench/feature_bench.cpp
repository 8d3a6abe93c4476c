// Feature coding and matching benchmarks: `match` per call for every kernel the
// processor runs, with its speed-up over the table form measured in the same
// run; `extract` per region, with the instructions it retires when the kernel
// lets the process count them; decoding a 25-cell template string.
#include <benchmark/benchmark.h>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algorithm/feature_extract.h"
#include "bench/bench_support.h"
#include "algorithm/feature_match.h"
#include "algorithm/template_string.h"

namespace {

using palm_algorithm::CPalmMatch;
using palm_algorithm::i_feature_match;
using palm_algorithm::match_kernel;
using palm_feature::single_feature;

// CPU time of this thread, so that ratios hold on a loaded machine.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole seconds plus nanoseconds as a fraction: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The same seed always yields the same codes, so every kernel and every run sees identical input.
std::vector<single_feature> random_features(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<single_feature> out(static_cast<size_t>(n));
    for (auto& f : out)
        for (int w = 0; w < single_feature::CODE_WORDS; ++w) f.code[w] = static_cast<uint32_t>(rng());
    return out;
}

// The static_cast assumes the shared instance is a CPalmMatch; match_with lets the caller pick the
// kernel instead of the dispatched one.
const CPalmMatch& matcher() { return static_cast<const CPalmMatch&>(*palm_algorithm::get_feature_match_inst()); }

// Seconds per call of `kernel` over the probe pairs, `calls` calls.
double seconds_per_match(match_kernel kernel, const std::vector<single_feature>& probes, int calls) {
    float sink = 0.0f;
    const double start = thread_seconds();
    // Each probe is matched against the next, wrapping at the end: with 64 probes, call 63 pairs
    // probe 63 with probe 0. Scores accumulate in sink so the calls cannot be dropped.
    for (int i = 0; i < calls; ++i)
        sink += matcher().match_with(kernel, probes[i % probes.size()], probes[(i + 1) % probes.size()],
                                     i_feature_match::MATCH_ALL);
    benchmark::DoNotOptimize(sink);
    return (thread_seconds() - start) / calls;
}

void BM_Match(benchmark::State& state, match_kernel kernel) {
    // A kernel the processor cannot run is reported as skipped with an error, not timed.
    if (!CPalmMatch::kernel_supported(kernel)) {
        state.SkipWithError("processor lacks this kernel");
        return;
    }
    const auto probes = random_features(64, 5);
    size_t i = 0;
    // Own timing uses the thread CPU clock, like the table reference below, and i counts
    // iterations, so own is seconds per call.
    const double start = thread_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            matcher().match_with(kernel, probes[i % 64], probes[(i + 7) % 64], i_feature_match::MATCH_ALL));
        ++i;
    }
    const double own = (thread_seconds() - start) / static_cast<double>(i);
    // The table kernel is timed afterwards on the same probes; table 200 ns against own 50 ns
    // gives a speed-up of 4, and the table capture itself reads about 1.
    const double table = seconds_per_match(match_kernel::table, probes, 20000);
    state.counters["speedup_vs_table"] = table / own;
}
BENCHMARK_CAPTURE(BM_Match, table, match_kernel::table);
BENCHMARK_CAPTURE(BM_Match, scalar, match_kernel::scalar);
BENCHMARK_CAPTURE(BM_Match, avx2, match_kernel::avx2);
BENCHMARK_CAPTURE(BM_Match, avx512, match_kernel::avx512);

// The dispatched entry point every caller uses.
void BM_MatchDispatched(benchmark::State& state) {
    // Seed 6 and the same i, i+7 pairing; the speed-up reported is that of whichever kernel match
    // dispatches to.
    const auto probes = random_features(64, 6);
    size_t i = 0;
    const double start = thread_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(palm_algorithm::get_feature_match_inst()->match(probes[i % 64], probes[(i + 7) % 64],
                                                                                 i_feature_match::MATCH_ALL));
        ++i;
    }
    const double own = (thread_seconds() - start) / static_cast<double>(i);
    state.counters["speedup_vs_table"] = seconds_per_match(match_kernel::table, probes, 20000) / own;
}
BENCHMARK(BM_MatchDispatched);

using palm_bench::instruction_counter;

palm_share::palm_image textured_region(unsigned seed) {
    std::mt19937 rng(seed);
    palm_share::palm_image image(110, 110, nullptr);
    // Pixels stay within 100 to 155: a diagonal pattern x*y mod 37 (0 to 36) plus noise rng() mod
    // 20 (0 to 19).
    for (int y = 0; y < 110; ++y)
        for (int x = 0; x < 110; ++x) image[y][x] = static_cast<unsigned char>(100 + (x * y) % 37 + rng() % 20);
    return image;
}

void BM_Extract(benchmark::State& state) {
    const palm_share::palm_image region = textured_region(3);
    single_feature code;
    auto* extractor = palm_algorithm::get_extractor_inst();
    extractor->extract(region, code);  // makes this thread's planes
    for (auto _ : state) {
        extractor->extract(region, code);
        benchmark::DoNotOptimize(code.code[0]);
    }
    // Instructions are counted separately after the timed loop, over 20 more extractions: 40
    // million retired gives 2 million per region; a non-positive count sets no counter.
    instruction_counter counter;
    if (counter.available()) {
        constexpr int runs = 20;
        counter.start();
        for (int i = 0; i < runs; ++i) extractor->extract(region, code);
        const long long instructions = counter.stop();
        if (instructions > 0) state.counters["instructions_per_region"] = static_cast<double>(instructions) / runs;
    } else {
        state.SetLabel("no hardware counters here: instructions not measured");
    }
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMicrosecond);

void BM_DecodeTemplateString25(benchmark::State& state) {
    palm_feature::user_palm_feature t;
    auto features = random_features(50, 9);
    for (int i = 0; i < 25; ++i) t.add({features[2 * i], features[2 * i + 1]});
    std::string text, digest;
    // Encoding happens once before the loop, so only unpack_feature is timed.
    crypt_feature(t, text, digest);
    palm_feature::user_palm_feature back;
    for (auto _ : state) benchmark::DoNotOptimize(unpack_feature(text.c_str(), back));
    // Bytes are iterations times the encoded length, so the report shows decode throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeTemplateString25)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
