// Benchmarks of the matching library on a large gallery (100,000 users with
// 25-cell templates by default; PALM_BENCH_USERS changes it). First a report,
// every figure against a reference measured in the same run:
// - the read bandwidth of one thread and of one thread per allowed processor,
//   read with the widest loads the processor has (and, beside it, with 64-bit
//   loads) from a block of a code arena, laid out as the coarse codes are, and
//   each 1:N counting kernel's time per distance on codes in the cache;
// - storing: push and assign of 10,000, 100,000 and 200,000 users (5-cell
//   templates: an assignment copies the same five coarse codes as for 25
//   cells), the removal of all of them from the partition, and their deletion
//   one by one (delete_template, in random order, each user a member; thread
//   CPU time), with a deletion's time at 200,000 users against that at 10,000;
//   and the store's bytes per template against the raw code bytes;
// - 1:N with a one-cell probe, sequential and parallel, for each kernel: the
//   time per request and its ratios to the memory floor (bytes the coarse pass
//   reads / read bandwidth) and to the compute floor (distances x the kernel's
//   in-cache time per distance, divided over the workers); the first and the
//   second request after loading.
// Then writes under 1:N load (Google Benchmark): push_template while two
// threads identify back to back on one partition, ms per write (mean and
// worst) and the worst write's ratio to the mean request time under the same
// load (about 1 when a write waits only for the request under way).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/template_string.h"
#include "match/code_arena.h"
#include "match/func.h"
#include "match/shifted_probe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr int CELLS = 25;
constexpr int SCALE_CELLS = 5;
constexpr int CODE_BYTES = 384;
constexpr int COARSE_CELLS = 5;
constexpr int FINE_USERS = 50;
constexpr int REPEATS = 3;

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

// Bytes the allocator has handed out and not had back (with its own headers
// and padding), so that memory freed by an earlier step is not counted.
std::size_t allocated_bytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of this thread: the sequential figures and their floors hold on a
// loaded machine.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// ---- references ----------------------------------------------------------

// The memory floor is read with the widest loads the processor has, chosen at
// run time as the counting kernels are (512 bits with AVX-512, 256 with AVX2,
// else 64): narrower loads read less per cycle and would make the floor look
// lower than the kernels can come.
enum class load_width { bits_64, bits_256, bits_512 };

// Words of 64 bits that each loop step reads: every width's loop reads whole steps.
constexpr std::size_t STEP_WORDS = 32;

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) std::uint64_t read_words_512(const std::uint64_t* p, std::size_t n)
{
    // Four independent sums: the loop is bound by the loads, not the XORs.
    __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t i = 0; i + STEP_WORDS <= n; i += STEP_WORDS) {
        s0 = _mm512_xor_si512(s0, _mm512_load_si512(p + i));
        s1 = _mm512_xor_si512(s1, _mm512_load_si512(p + i + 8));
        s2 = _mm512_xor_si512(s2, _mm512_load_si512(p + i + 16));
        s3 = _mm512_xor_si512(s3, _mm512_load_si512(p + i + 24));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_xor_si512(_mm512_xor_si512(s0, s1), _mm512_xor_si512(s2, s3)));
    return lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ lanes[4] ^ lanes[5] ^ lanes[6] ^ lanes[7];
}

__attribute__((target("avx2"))) std::uint64_t read_words_256(const std::uint64_t* p, std::size_t n)
{
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t i = 0; i + STEP_WORDS <= n; i += STEP_WORDS)
        for (std::size_t j = 0; j < STEP_WORDS; j += 16) {
            const auto* q = reinterpret_cast<const __m256i*>(p + i + j);
            s0 = _mm256_xor_si256(s0, _mm256_load_si256(q));
            s1 = _mm256_xor_si256(s1, _mm256_load_si256(q + 1));
            s2 = _mm256_xor_si256(s2, _mm256_load_si256(q + 2));
            s3 = _mm256_xor_si256(s3, _mm256_load_si256(q + 3));
        }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_xor_si256(_mm256_xor_si256(s0, s1),
                                                                          _mm256_xor_si256(s2, s3)));
    return lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
}

#endif

std::uint64_t read_words_64(const std::uint64_t* p, std::size_t n)
{
    // Eight independent sums: the loop is bound by the loads, not the adds.
    std::uint64_t s[8] = {};
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) s[k] += p[i + k];
    return s[0] ^ s[1] ^ s[2] ^ s[3] ^ s[4] ^ s[5] ^ s[6] ^ s[7];
}

load_width widest_loads()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx512f")) return load_width::bits_512;
    if (__builtin_cpu_supports("avx2")) return load_width::bits_256;
#endif
    return load_width::bits_64;
}

const char* load_width_name(load_width w)
{
    switch (w) {
    case load_width::bits_512: return "512-bit AVX-512 loads";
    case load_width::bits_256: return "256-bit AVX2 loads";
    case load_width::bits_64: return "64-bit scalar loads";
    }
    return "?";
}

std::uint64_t read_words(load_width w, const std::uint64_t* p, std::size_t n)
{
    switch (w) {
#if defined(__x86_64__) || defined(__i386__)
    case load_width::bits_512: return read_words_512(p, n);
    case load_width::bits_256: return read_words_256(p, n);
#endif
    default: return read_words_64(p, n);
    }
}

// Read bandwidth in bytes per second of `threads` threads reading their own
// slices of a buffer far larger than the caches at once with loads of width
// `w` (best of three).
double read_bandwidth(unsigned threads, load_width w)
{
    // The buffer is a block of a code arena, the memory the coarse pass reads:
    // aligned to and advised for huge pages as the partitions' codes are, so
    // that the floor is not read through smaller pages than the codes sit in.
    constexpr std::size_t CODES = (std::size_t{512} << 20) / sizeof(code_words);
    code_arena arena;
    std::uint64_t* buffer = nullptr;
    try {
        buffer = reinterpret_cast<std::uint64_t*>(arena.allocate(CODES));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const std::size_t words = CODES * sizeof(code_words) / 8;
    for (std::size_t i = 0; i < words; ++i) buffer[i] = i;
    const std::size_t share = words / threads / STEP_WORDS * STEP_WORDS;
    double best = 0;
    for (int round = 0; round < REPEATS; ++round) {
        std::atomic<std::uint64_t> sink{0};
        std::atomic<unsigned> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (unsigned t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                ++ready;
                while (!go) std::this_thread::yield();
                sink += read_words(w, buffer + t * share, share);
            });
        while (ready < threads) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go = true;
        for (std::thread& r : readers) r.join();
        const double seconds = seconds_since(start);
        benchmark::DoNotOptimize(sink.load());
        best = std::max(best, static_cast<double>(share * threads * 8) / seconds);
    }
    return best;
}

const char* kernel_name(shifted_probe::kernel k)
{
    switch (k) {
    case shifted_probe::kernel::portable: return "portable";
    case shifted_probe::kernel::popcnt: return "popcnt";
    case shifted_probe::kernel::avx2: return "avx2";
    case shifted_probe::kernel::avx512: return "avx512";
    }
    return "?";
}

// Seconds per distance of one probe against 64 codes held in the cache
// (thread CPU time, best of three runs of at least 0.2 s each).
double in_cache_seconds_per_distance(shifted_probe::kernel k)
{
    constexpr int CODES = 64;
    std::vector<code_words> codes(CODES);
    std::uint64_t seed = 42;
    for (code_words& c : codes)
        for (std::uint32_t& w : c.words) w = static_cast<std::uint32_t>(splitmix(seed));
    const auto probe = std::make_unique<shifted_probe>(codes[0].words);
    double best = 1e9;
    for (int round = 0; round < REPEATS; ++round) {
        long passes = 16;
        for (;;) {
            const double start = thread_seconds();
            float sum = 0;
            for (long p = 0; p < passes; ++p)
                for (const code_words& c : codes) sum += probe->distance_with(k, c.words);
            benchmark::DoNotOptimize(sum);
            const double took = thread_seconds() - start;
            if (took >= 0.2) {
                best = std::min(best, took / static_cast<double>(passes * CODES));
                break;
            }
            passes *= 2;
        }
    }
    return best;
}

std::vector<shifted_probe::kernel> kernels_here()
{
    std::vector<shifted_probe::kernel> out;
    for (auto k : {shifted_probe::kernel::portable, shifted_probe::kernel::popcnt, shifted_probe::kernel::avx2,
                   shifted_probe::kernel::avx512})
        if (shifted_probe::supported(k)) out.push_back(k);
    return out;
}

// ---- storing at scale ----------------------------------------------------

// Stores, assigns, removes and deletes `users` users; the seconds per deletion
// (thread CPU time).
double report_scale(unsigned users)
{
    rcg_environment env;
    env.create_partition(1, false);
    double push = 0;
    for (unsigned u = 0; u < users; ++u) {
        const std::string text = random_template_text(u + 1, SCALE_CELLS);
        const std::string name = "user" + std::to_string(u);
        const auto start = std::chrono::steady_clock::now();
        env.push_template(name.c_str(), text.c_str());
        push += seconds_since(start);
    }
    std::vector<std::string> names;
    names.reserve(users);
    for (unsigned u = 0; u < users; ++u) names.push_back("user" + std::to_string(u));
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) env.assign_user_to_partition(1, name.c_str());
    const double assign = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (const std::string& name : names) env.remove_user_from_partition(1, name.c_str());
    const double remove = seconds_since(start);
    // A server deletes the users it no longer keeps, members of a partition,
    // in no particular order.
    for (const std::string& name : names) env.assign_user_to_partition(1, name.c_str());
    std::shuffle(names.begin(), names.end(), std::mt19937(users));
    // Thread CPU time: the ratio of the two sizes holds on a loaded machine.
    const double cpu = thread_seconds();
    for (const std::string& name : names) env.delete_template(name.c_str());
    const double erase = thread_seconds() - cpu;
    std::printf(
        "%7u users (%d cells): push %.3f s (%.2f us/user), assign %.3f s (%.3f us/user), "
        "remove %.3f s (%.3f us/user), delete %.3f s CPU (%.3f us/user)\n",
        users, SCALE_CELLS, push, push / users * 1e6, assign, assign / users * 1e6, remove, remove / users * 1e6, erase,
        erase / users * 1e6);
    if (users >= 200000)
        std::printf("  goal: assign 200,000 users: %.3f s (under 0.5 s): %s\n", assign, assign < 0.5 ? "met" : "NOT met");
    return erase / users;
}

// ---- the gallery ---------------------------------------------------------

struct gallery_state {
    rcg_environment env;
    unsigned users = 0;
    double store_ratio = 0;
    double partition_bytes_per_member = 0;
};

gallery_state& gallery()
{
    static gallery_state* g = [] {
        auto* state = new gallery_state;
        state->users = user_count();
        state->env.create_partition(1, false);
        state->env.create_partition(2, true);
        const std::size_t before = allocated_bytes();
        for (unsigned u = 0; u < state->users; ++u) {
            const std::string text = random_template_text(u + 1, CELLS);
            const std::string name = "user" + std::to_string(u);
            state->env.push_template(name.c_str(), text.c_str());
        }
        const std::size_t stored = allocated_bytes();
        for (unsigned u = 0; u < state->users; ++u) {
            const std::string name = "user" + std::to_string(u);
            state->env.assign_user_to_partition(1, name.c_str());
        }
        const std::size_t assigned = allocated_bytes();
        for (unsigned u = 0; u < state->users; ++u) {
            const std::string name = "user" + std::to_string(u);
            state->env.assign_user_to_partition(2, name.c_str());
        }
        const double raw = static_cast<double>(state->users) * CELLS * 2 * CODE_BYTES;
        state->store_ratio = static_cast<double>(stored - before) / raw;
        state->partition_bytes_per_member = static_cast<double>(assigned - stored) / state->users;
        return state;
    }();
    return *g;
}

struct request_time {
    double wall_s;
    double thread_s;
};

request_time one_request(gallery_state& g, int partition, const std::string& probe)
{
    const double cpu = thread_seconds();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(g.env.match_1vN(partition, probe.c_str(), nullptr));
    return {seconds_since(start), thread_seconds() - cpu};
}

void report_one_to_n()
{
    const unsigned allowed = allowed_processors();
    std::printf("\n== references ==\n");
    const load_width widest = widest_loads();
    const double bandwidth_1 = read_bandwidth(1, widest);
    const double bandwidth_n = read_bandwidth(allowed, widest);
    std::printf("read bandwidth with %s (the memory floors below): %.1f GB/s on 1 thread, %.1f GB/s on %u "
                "threads (the allowed processors)\n",
                load_width_name(widest), bandwidth_1 * 1e-9, bandwidth_n * 1e-9, allowed);
    if (widest != load_width::bits_64)
        std::printf("  with %s: %.1f GB/s on 1 thread, %.1f GB/s on %u threads\n",
                    load_width_name(load_width::bits_64), read_bandwidth(1, load_width::bits_64) * 1e-9,
                    read_bandwidth(allowed, load_width::bits_64) * 1e-9, allowed);
    std::vector<std::pair<shifted_probe::kernel, double>> per_distance;
    for (auto k : kernels_here()) {
        per_distance.emplace_back(k, in_cache_seconds_per_distance(k));
        std::printf("kernel %-8s in cache: %.1f ns per distance (one code, 25 displacements)\n", kernel_name(k),
                    per_distance.back().second * 1e9);
    }
    double avx2 = 0, avx512 = 0;
    for (const auto& [k, s] : per_distance) {
        if (k == shifted_probe::kernel::avx2) avx2 = s;
        if (k == shifted_probe::kernel::avx512) avx512 = s;
    }
    if (avx2 > 0 && avx512 > 0)
        std::printf("  goal: avx2 within 2x of avx512 per distance: %.2fx, %s\n", avx2 / avx512,
                    avx2 <= 2 * avx512 ? "met" : "NOT met");

    std::printf("\n== storing ==\n");
    const double delete_small = report_scale(10000);
    report_scale(100000);
    const double delete_large = report_scale(200000);
    std::printf("  goal: deletion at 200,000 users / at 10,000: %.2f (at most 2): %s\n", delete_large / delete_small,
                delete_large <= 2 * delete_small ? "met" : "NOT met");
    gallery_state& g = gallery();
    std::printf("gallery: %u users x %d cells; store %.3f x the raw code bytes (goal at most 1.10: %s); "
                "a partition %.0f bytes per member (its coarse codes are %d)\n",
                g.users, CELLS, g.store_ratio, g.store_ratio <= 1.10 ? "met" : "NOT met",
                g.partition_bytes_per_member, COARSE_CELLS * CODE_BYTES);

    const std::string probe = random_template_text(0xfeed, 1);
    std::printf("\n== 1:N, one-cell probe, %u members ==\n", g.users);
    const request_time first_seq = one_request(g, 1, probe), second_seq = one_request(g, 1, probe);
    const request_time first_par = one_request(g, 2, probe), second_par = one_request(g, 2, probe);
    std::printf("after loading: sequential first %.1f ms, second %.1f ms; parallel first %.1f ms, second %.1f ms\n",
                first_seq.wall_s * 1e3, second_seq.wall_s * 1e3, first_par.wall_s * 1e3, second_par.wall_s * 1e3);
    // After a rest: what the first request pays for idle processors waking,
    // rather than for anything the search meets for the first time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const request_time rested_seq = one_request(g, 1, probe);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const request_time rested_par = one_request(g, 2, probe);
    std::printf("after 1 s idle: sequential %.1f ms, parallel %.1f ms\n", rested_seq.wall_s * 1e3,
                rested_par.wall_s * 1e3);
    const double first_to_second_seq = first_seq.wall_s / second_seq.wall_s;
    const double first_to_second_par = first_par.wall_s / second_par.wall_s;
    std::printf("  goal: first / second request after loading: sequential %.2f, parallel %.2f (each at most 1.1): %s\n",
                first_to_second_seq, first_to_second_par,
                first_to_second_seq <= 1.1 && first_to_second_par <= 1.1 ? "met" : "NOT met");

    // What the coarse pass reads: the coarse codes and one slot per member.
    const double bytes = static_cast<double>(g.users) * (COARSE_CELLS * CODE_BYTES + sizeof(member_slot));
    const double distances = static_cast<double>(g.users) * COARSE_CELLS + FINE_USERS * (CELLS - COARSE_CELLS);
    const unsigned workers = std::min(allowed, (g.users + 9) / 10);
    const shifted_probe::kernel fastest = shifted_probe::fastest();
    for (const auto& [k, per] : per_distance) {
        shifted_probe::use_kernel(k);
        request_time seq{1e9, 1e9}, par{1e9, 1e9};
        // The portable kernel takes seconds per request: one run of each.
        const int runs = k == shifted_probe::kernel::portable ? 1 : REPEATS;
        for (int r = 0; r < runs; ++r) {
            const request_time s = one_request(g, 1, probe);
            seq = {std::min(seq.wall_s, s.wall_s), std::min(seq.thread_s, s.thread_s)};
            const request_time p = one_request(g, 2, probe);
            par = {std::min(par.wall_s, p.wall_s), std::min(par.thread_s, p.thread_s)};
        }
        const double memory_1 = bytes / bandwidth_1, memory_n = bytes / bandwidth_n;
        const double compute_1 = distances * per, compute_n = compute_1 / workers;
        std::printf("kernel %-8s sequential %8.1f ms (thread CPU %8.1f ms): %5.2f x memory floor (%.1f ms), "
                    "%5.2f x compute floor (%.1f ms)\n",
                    kernel_name(k), seq.wall_s * 1e3, seq.thread_s * 1e3, seq.thread_s / memory_1, memory_1 * 1e3,
                    seq.thread_s / compute_1, compute_1 * 1e3);
        std::printf("kernel %-8s parallel   %8.1f ms on %u workers: %5.2f x memory floor (%.1f ms), "
                    "%5.2f x compute floor (%.1f ms)\n",
                    kernel_name(k), par.wall_s * 1e3, workers, par.wall_s / memory_n, memory_n * 1e3,
                    par.wall_s / compute_n, compute_n * 1e3);
        if (k == fastest) {
            const double seq_ratio = seq.thread_s / compute_1;
            const double par_ratio = par.wall_s / std::max(memory_n, compute_n);
            std::printf("  goal: %s sequential: %.2f x compute floor (at most 1.2): %s\n", kernel_name(k), seq_ratio,
                        seq_ratio <= 1.2 ? "met" : "NOT met");
            std::printf("  goal: %s parallel on %u workers: %.2f x the larger of memory floor and compute floor per "
                        "worker (at most 1.5): %s\n",
                        kernel_name(k), workers, par_ratio, par_ratio <= 1.5 ? "met" : "NOT met");
        }
    }
    shifted_probe::use_kernel(fastest);
    std::printf("\n");
    std::fflush(stdout);
}

// ---- writes under load ---------------------------------------------------

constexpr int LOAD_THREADS = 2;
constexpr int WRITES_UNDER_LOAD = 10;
// A write pending this long counts as starved; the load then stops, so that
// the run ends.
constexpr double STARVED_S = 10.0;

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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    report_one_to_n();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
