// Benchmarks of the matching library on a large gallery (100,000 users with
// 25-cell templates by default; PALM_BENCH_USERS changes it):
// - storing: push_template of every user, its time per user over the first and
//   the last tenth (a ratio near 1 means linear in N) and the resident memory
//   of the store against the raw code bytes;
// - 1:N with a one-cell probe, in a sequential and in a parallel partition: ms
//   per probe and the ratio to the memory floor, the bytes the coarse pass must
//   read divided by the copy bandwidth measured in the same run;
// - writes under 1:N load: push_template while two threads identify back to
//   back on one partition, ms per write (mean and worst) and the worst write's
//   ratio to the mean request time under the same load (about 1 when a write
//   waits only for the request under way).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/feature_match.h"
#include "algorithm/template_string.h"
#include "match/func.h"
#include "match/shifted_probe.h"

namespace {

constexpr int CELLS = 25;
constexpr int CODE_BYTES = 384;
constexpr int COARSE_CELLS = 5;

unsigned user_count()
{
    const char* text = std::getenv("PALM_BENCH_USERS");
    const long n = text ? std::atol(text) : 100000;
    return n > 0 ? static_cast<unsigned>(n) : 100000u;
}

std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The template string of `cells` random cells.
std::string random_template_text(std::uint64_t seed, int cells)
{
    std::vector<unsigned char> buffer(4 + 768 * cells);
    buffer[0] = static_cast<unsigned char>(cells);
    for (std::size_t i = 4; i < buffer.size(); i += 8) {
        const std::uint64_t v = splitmix(seed);
        std::memcpy(&buffer[i], &v, std::min<std::size_t>(8, buffer.size() - i));
    }
    return encode_template_buffer(buffer.data(), static_cast<int>(buffer.size()));
}

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Copy bandwidth in bytes per second over a buffer far larger than the caches.
double copy_bandwidth()
{
    const std::size_t bytes = 256u << 20;
    std::vector<char> from(bytes, 1), to(bytes, 2);
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A copy reads and writes every byte once.
        best = std::max(best, 2.0 * bytes / seconds);
    }
    return best;
}

struct gallery_state {
    rcg_environment env;
    unsigned users = 0;
    double push_seconds = 0;
    double first_tenth_us = 0;
    double last_tenth_us = 0;
    double memory_ratio = 0;
};

gallery_state& gallery()
{
    static gallery_state* g = [] {
        auto* state = new gallery_state;
        state->users = user_count();
        const unsigned tenth = std::max(1u, state->users / 10);
        state->env.create_partition(1, false);
        state->env.create_partition(2, true);
        const std::size_t before = resident_bytes();
        double first = 0, last = 0;
        for (unsigned u = 0; u < state->users; ++u) {
            const std::string text = random_template_text(u + 1, CELLS);
            const std::string name = "user" + std::to_string(u);
            const auto start = std::chrono::steady_clock::now();
            state->env.push_template(name.c_str(), text.c_str());
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state->push_seconds += s;
            if (u < tenth) first += s;
            if (u >= state->users - tenth) last += s;
        }
        const std::size_t after = resident_bytes();
        for (unsigned u = 0; u < state->users; ++u) {
            const std::string name = "user" + std::to_string(u);
            state->env.assign_user_to_partition(1, name.c_str());
            state->env.assign_user_to_partition(2, name.c_str());
        }
        state->first_tenth_us = first / tenth * 1e6;
        state->last_tenth_us = last / tenth * 1e6;
        const double raw = static_cast<double>(state->users) * CELLS * 2 * CODE_BYTES;
        state->memory_ratio = static_cast<double>(after - before) / raw;
        return state;
    }();
    return *g;
}

void BM_push_template(benchmark::State& state)
{
    gallery_state& g = gallery();
    for (auto _ : state) benchmark::DoNotOptimize(g.users);
    state.counters["users"] = g.users;
    state.counters["push_s_total"] = g.push_seconds;
    state.counters["us_per_user_first_tenth"] = g.first_tenth_us;
    state.counters["us_per_user_last_tenth"] = g.last_tenth_us;
    state.counters["last_to_first_ratio"] = g.last_tenth_us / g.first_tenth_us;
    state.counters["store_memory_to_raw_ratio"] = g.memory_ratio;
}
BENCHMARK(BM_push_template)->Iterations(1)->Unit(benchmark::kMillisecond);

// One print distance of the coarse pass: the displaced probe against the
// matcher's own call, on the same codes.
std::vector<palm_feature::single_feature> random_codes(std::size_t count)
{
    std::vector<palm_feature::single_feature> codes(count);
    std::uint64_t seed = 42;
    for (auto& f : codes)
        for (int w = 0; w < palm_feature::single_feature::CODE_WORDS; ++w)
            f.code[w] = static_cast<std::uint32_t>(splitmix(seed));
    return codes;
}

void BM_distance_matcher(benchmark::State& state)
{
    const auto codes = random_codes(1024);
    const palm_algorithm::i_feature_match& matcher = *palm_algorithm::get_feature_match_inst();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(matcher.match(codes[0], codes[1 + (i++ & 1022)],
                                               palm_algorithm::i_feature_match::MATCH_ALL));
    }
}
BENCHMARK(BM_distance_matcher);

void BM_distance_shifted_probe(benchmark::State& state)
{
    const auto codes = random_codes(1024);
    const auto probe = std::make_unique<shifted_probe>(codes[0]);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(probe->distance(codes[1 + (i++ & 1022)]));
}
BENCHMARK(BM_distance_shifted_probe);

void one_to_n(benchmark::State& state, int partition)
{
    gallery_state& g = gallery();
    const double bandwidth = copy_bandwidth();
    const std::string probe = random_template_text(0xfeed, 1);
    for (auto _ : state) benchmark::DoNotOptimize(g.env.match_1vN(partition, probe.c_str(), nullptr));
    const double floor_s = static_cast<double>(g.users) * COARSE_CELLS * CODE_BYTES / bandwidth;
    state.counters["floor_ms"] = floor_s * 1e3;
    state.counters["copy_GBps"] = bandwidth * 1e-9;
    state.SetLabel(std::to_string(std::thread::hardware_concurrency()) + " processors");
}

void BM_match_1vN_sequential(benchmark::State& state) { one_to_n(state, 1); }
void BM_match_1vN_parallel(benchmark::State& state) { one_to_n(state, 2); }
BENCHMARK(BM_match_1vN_sequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_match_1vN_parallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

constexpr int LOAD_THREADS = 2;
constexpr int WRITES_UNDER_LOAD = 10;
// A write pending this long counts as starved; the load then stops, so that
// the run ends.
constexpr double STARVED_S = 10.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writes_under_load(benchmark::State& state, int partition)
{
    gallery_state& g = gallery();
    const std::string probe = random_template_text(0xfeed, 1);
    const std::string text = random_template_text(0xbeef, CELLS);
    std::atomic<bool> stop{false};
    std::atomic<bool> starved{false};
    std::atomic<bool> write_pending{false};
    std::atomic<int> requests{0};
    std::atomic<double> pending_since{0};
    const auto epoch = std::chrono::steady_clock::now();
    std::vector<std::thread> load;
    for (int t = 0; t < LOAD_THREADS; ++t) {
        load.emplace_back([&] {
            while (!stop) {
                if (write_pending && seconds_since(epoch) - pending_since > STARVED_S) {
                    starved = true;
                    return;
                }
                g.env.match_1vN(partition, probe.c_str(), nullptr);
                ++requests;
            }
        });
    }
    while (requests < LOAD_THREADS) std::this_thread::yield();
    const int requests_before = requests;
    const auto load_start = std::chrono::steady_clock::now();

    double worst = 0;
    int written = 0;
    for (auto _ : state) {
        const std::string name = "written" + std::to_string(partition) + "_" + std::to_string(written++);
        pending_since = seconds_since(epoch);
        write_pending = true;
        const auto start = std::chrono::steady_clock::now();
        g.env.push_template(name.c_str(), text.c_str());
        const double took = seconds_since(start);
        write_pending = false;
        state.SetIterationTime(took);
        worst = std::max(worst, took);
    }
    // Requests on one partition run one after another: the load's time per
    // request is the time one request takes under it.
    const double load_seconds = seconds_since(load_start);
    const int answered = requests - requests_before;
    stop = true;
    for (std::thread& t : load) t.join();
    for (int i = 0; i < written; ++i) {
        const std::string name = "written" + std::to_string(partition) + "_" + std::to_string(i);
        g.env.delete_template(name.c_str());
    }

    const double service_ms = answered > 0 ? load_seconds / answered * 1e3 : 0;
    state.counters["write_ms_worst"] = worst * 1e3;
    state.counters["request_ms"] = service_ms;
    state.counters["worst_write_to_request"] = service_ms > 0 ? worst * 1e3 / service_ms : 0;
    state.counters["starved"] = starved ? 1 : 0;
    state.SetLabel(std::to_string(LOAD_THREADS) + " request threads");
}

void BM_push_under_1vN_load_sequential(benchmark::State& state) { writes_under_load(state, 1); }
void BM_push_under_1vN_load_parallel(benchmark::State& state) { writes_under_load(state, 2); }
BENCHMARK(BM_push_under_1vN_load_sequential)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(WRITES_UNDER_LOAD);
BENCHMARK(BM_push_under_1vN_load_parallel)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(WRITES_UNDER_LOAD);

}  // namespace

// The ratio to the memory floor needs the time per probe, which Google
// Benchmark knows only after the run: a reporter adds it.
class floor_ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> with_ratio = runs;
        for (Run& run : with_ratio) {
            auto floor = run.counters.find("floor_ms");
            if (floor == run.counters.end() || run.iterations == 0) continue;
            const double ms = run.GetAdjustedRealTime();  // in the benchmark's unit, ms
            run.counters["ratio_to_floor"] = ms / floor->second.value;
        }
        ConsoleReporter::ReportRuns(with_ratio);
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    floor_ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
