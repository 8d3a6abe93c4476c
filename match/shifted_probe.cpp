// Displaced copies of a 1:N probe code and the counting kernels over them. The
// feature matcher compares bit (r, c) of its first code with bit (r + dy, c + dx)
// of its second; here the first code (the probe) is moved instead: row r + dy of
// copy (dy, dx) holds row r of the probe shifted by dx columns, and its mask
// keeps the columns and rows that exist in both. Counts are integers, so every
// kernel gives the same counts; the distance then follows the matcher's degree-2
// rule (unshifted count times the single-precision reciprocal of 3072, limited
// to 1.0; every other count divided by its overlap; the smallest value wins).
// The AVX2 kernel counts bits with a 16-entry table look-up per four bits (the
// processors without VPOPCNTDQ are most servers in use).
#include "match/shifted_probe.h"

#include <algorithm>
#include <array>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#define PALM_PROBE_X86 1
#define PALM_PROBE_TARGET(t) __attribute__((target(t)))
#endif

namespace {

constexpr int PLANES = 3;
constexpr int ROWS = 32;

// The matcher's displacement order: index 0 unshifted, 1 + 8 (d - 1) + t is
// step t at distance d.
constexpr int UNIT_STEPS[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};

constexpr int OVERLAP[shifted_probe::DISPLACEMENTS] = {3072, 2976, 2883, 2976, 2883, 2976, 2883, 2976, 2883,
                                                       2880, 2700, 2880, 2700, 2880, 2700, 2880, 2700,
                                                       2784, 2523, 2784, 2523, 2784, 2523, 2784, 2523};
constexpr float INV_OVERLAP_UNSHIFTED = 1.0f / 3072.0f;

using counts_t = int[shifted_probe::DISPLACEMENTS];

constexpr int step_of(int i) { return i == 0 ? 0 : (i - 1) % 8; }
constexpr int reach_of(int i) { return i == 0 ? 0 : 1 + (i - 1) / 8; }
constexpr int dy_of(int i) { return UNIT_STEPS[step_of(i)][0] * reach_of(i); }
constexpr int dx_of(int i) { return UNIT_STEPS[step_of(i)][1] * reach_of(i); }

float distance_from_counts(const counts_t& counts)
{
    float best = std::min(static_cast<float>(counts[0]) * INV_OVERLAP_UNSHIFTED, 1.0f);
    for (int i = 1; i < shifted_probe::DISPLACEMENTS; ++i)
        best = std::min(best, static_cast<float>(counts[i]) / static_cast<float>(OVERLAP[i]));
    return best;
}

void count_portable(const std::uint32_t (*shifted)[shifted_probe::WORDS],
                    const std::uint32_t (*mask)[shifted_probe::WORDS], const std::uint32_t* b, counts_t& counts)
{
    for (int d = 0; d < shifted_probe::DISPLACEMENTS; ++d) {
        int sum = 0;
        for (int w = 0; w < shifted_probe::WORDS; ++w) sum += __builtin_popcount((shifted[d][w] ^ b[w]) & mask[d][w]);
        counts[d] = sum;
    }
}

#ifdef PALM_PROBE_X86
PALM_PROBE_TARGET("popcnt")
void count_popcnt(const std::uint32_t (*shifted)[shifted_probe::WORDS],
                  const std::uint32_t (*mask)[shifted_probe::WORDS], const std::uint32_t* b, counts_t& counts)
{
    for (int d = 0; d < shifted_probe::DISPLACEMENTS; ++d) {
        int sum = 0;
        for (int w = 0; w < shifted_probe::WORDS; ++w) sum += __builtin_popcount((shifted[d][w] ^ b[w]) & mask[d][w]);
        counts[d] = sum;
    }
}

// The displacements grouped by their horizontal step dx (-3 to 3): the
// gallery code's nibbles depend only on dx, so a group reads them once per
// vector and keeps one sum per displacement in a register.
struct dx_group {
    int dx;
    int count;
    int displacement[7];
};

constexpr std::array<dx_group, 7> make_dx_groups()
{
    std::array<dx_group, 7> groups{};
    for (int k = 0; k < 7; ++k) groups[k].dx = k - 3;
    for (int i = 0; i < shifted_probe::DISPLACEMENTS; ++i) {
        dx_group& g = groups[dx_of(i) + 3];
        g.displacement[g.count++] = i;
    }
    return groups;
}
constexpr std::array<dx_group, 7> DX_GROUPS = make_dx_groups();
static_assert(DX_GROUPS[3].count == 7 && DX_GROUPS[0].count == 3, "7 unshifted-column displacements, 3 per other dx");

// The probe's nibbles carry bit 7 on the rows left out, so the look-up gives 0
// there. The columns a horizontal displacement leaves out lie in the high four
// bits of the word's top byte (dx > 0) or the low four of its bottom byte
// (dx < 0): they are cleared in the gallery code's nibbles instead of masking
// every word of every displacement.
// One group's displacements are constants here, so that the sums stay in
// registers.
template <int G>
PALM_PROBE_TARGET("avx2")
void count_avx2_group(const std::uint8_t (*low)[shifted_probe::BYTES], const std::uint8_t (*high)[shifted_probe::BYTES],
                      const std::uint32_t* b, counts_t& counts)
{
    constexpr dx_group g = DX_GROUPS[G];
    constexpr int N = g.count;
    constexpr int VECTORS = shifted_probe::BYTES / 32;
    const __m256i bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                          2, 3, 2, 3, 3, 4);
    const std::uint32_t low_kept = (g.dx < 0 ? 0xFFFFFFFFu << -g.dx : 0xFFFFFFFFu) & 0x0F0F0F0Fu;
    const std::uint32_t high_kept = ((g.dx > 0 ? 0xFFFFFFFFu >> g.dx : 0xFFFFFFFFu) >> 4) & 0x0F0F0F0Fu;
    const __m256i keep_low = _mm256_set1_epi32(static_cast<int>(low_kept));
    const __m256i keep_high = _mm256_set1_epi32(static_cast<int>(high_kept));
    // At most 8 per byte and vector: 96 after 12 vectors, no overflow.
    __m256i sum[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) sum[n] = _mm256_setzero_si256();
    for (int v = 0; v < VECTORS; ++v) {
        const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b) + v);
        const __m256i bl = _mm256_and_si256(word, keep_low);
        const __m256i bh = _mm256_and_si256(_mm256_srli_epi16(word, 4), keep_high);
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const int d = g.displacement[n];
            const __m256i l = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(low[d]) + v), bl);
            const __m256i h = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(high[d]) + v), bh);
            sum[n] = _mm256_add_epi8(sum[n], _mm256_shuffle_epi8(bits, l));
            sum[n] = _mm256_add_epi8(sum[n], _mm256_shuffle_epi8(bits, h));
        }
    }
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) {
        const __m256i quads = _mm256_sad_epu8(sum[n], _mm256_setzero_si256());
        const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(quads), _mm256_extracti128_si256(quads, 1));
        counts[g.displacement[n]] = static_cast<int>(_mm_cvtsi128_si64(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
    }
}

PALM_PROBE_TARGET("avx2")
void count_avx2(const std::uint8_t (*low)[shifted_probe::BYTES], const std::uint8_t (*high)[shifted_probe::BYTES],
                const std::uint32_t* b, counts_t& counts)
{
    count_avx2_group<0>(low, high, b, counts);
    count_avx2_group<1>(low, high, b, counts);
    count_avx2_group<2>(low, high, b, counts);
    count_avx2_group<3>(low, high, b, counts);
    count_avx2_group<4>(low, high, b, counts);
    count_avx2_group<5>(low, high, b, counts);
    count_avx2_group<6>(low, high, b, counts);
}

// GCC 12's own reduction intrinsic reads a deliberately undefined register and
// warns about it inside its header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
PALM_PROBE_TARGET("avx512f,avx512vpopcntdq")
void count_avx512(const std::uint32_t (*shifted)[shifted_probe::WORDS],
                  const std::uint32_t (*mask)[shifted_probe::WORDS], const std::uint32_t* b, counts_t& counts)
{
    constexpr int BLOCKS = shifted_probe::WORDS / 16;
    __m512i code[BLOCKS];
    for (int k = 0; k < BLOCKS; ++k) code[k] = _mm512_loadu_si512(b + 16 * k);
    for (int d = 0; d < shifted_probe::DISPLACEMENTS; ++d) {
        __m512i sum = _mm512_set1_epi32(0);
        for (int k = 0; k < BLOCKS; ++k) {
            const __m512i p = _mm512_load_si512(shifted[d] + 16 * k);
            const __m512i m = _mm512_load_si512(mask[d] + 16 * k);
            // (p ^ code) & m in one instruction.
            const __m512i x = _mm512_ternarylogic_epi32(p, code[k], m, 0x28);
            sum = _mm512_add_epi32(sum, _mm512_popcnt_epi32(x));
        }
        counts[d] = _mm512_reduce_add_epi32(sum);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Made on first use: the processor's features are known by then.
std::atomic<shifted_probe::kernel>& new_probe_kernel()
{
    static std::atomic<shifted_probe::kernel> chosen{shifted_probe::fastest()};
    return chosen;
}

}  // namespace

shifted_probe::shifted_probe(const std::uint32_t* a) : active(new_probe_kernel().load(std::memory_order_relaxed))
{
    for (int i = 0; i < DISPLACEMENTS; ++i) {
        const int dy = dy_of(i);
        const int dx = dx_of(i);
        const std::uint32_t columns = dx > 0 ? 0xFFFFFFFFu >> dx : (dx < 0 ? 0xFFFFFFFFu << -dx : 0xFFFFFFFFu);
        for (int p = 0; p < PLANES; ++p)
            for (int row = 0; row < ROWS; ++row) {
                // Row `row` of the other code meets row `row - dy` of the probe;
                // probe column c - dx lands on column c (bit 31 - c).
                const int from = row - dy;
                const int w = p * ROWS + row;
                if (from < 0 || from >= ROWS) {
                    shifted[i][w] = 0;
                    mask[i][w] = 0;
                    continue;
                }
                const std::uint32_t source = a[p * ROWS + from];
                shifted[i][w] = dx > 0 ? source >> dx : (dx < 0 ? source << -dx : source);
                mask[i][w] = columns;
            }
        constexpr std::uint8_t LEFT_OUT = 0x80;
        for (int w = 0; w < WORDS; ++w)
            for (int byte = 0; byte < 4; ++byte) {
                const std::uint8_t value = static_cast<std::uint8_t>(shifted[i][w] >> (8 * byte));
                const std::uint8_t left_out = mask[i][w] == 0 ? LEFT_OUT : 0;
                // Bytes in memory order: the words are little-endian.
                low_nibbles[i][4 * w + byte] = static_cast<std::uint8_t>((value & 0x0F) | left_out);
                high_nibbles[i][4 * w + byte] = static_cast<std::uint8_t>((value >> 4) | left_out);
            }
    }
}

float shifted_probe::distance_with(kernel k, const std::uint32_t* other) const
{
    counts_t counts;
#ifdef PALM_PROBE_X86
    if (k == kernel::avx512 && supported(kernel::avx512)) {
        count_avx512(shifted, mask, other, counts);
        return distance_from_counts(counts);
    }
    if (k == kernel::avx2 && supported(kernel::avx2)) {
        count_avx2(low_nibbles, high_nibbles, other, counts);
        return distance_from_counts(counts);
    }
    if (k == kernel::popcnt && supported(kernel::popcnt)) {
        count_popcnt(shifted, mask, other, counts);
        return distance_from_counts(counts);
    }
#endif
    (void)k;
    count_portable(shifted, mask, other, counts);
    return distance_from_counts(counts);
}

bool shifted_probe::supported(kernel k)
{
    switch (k) {
    case kernel::portable: return true;
#ifdef PALM_PROBE_X86
    case kernel::popcnt: return __builtin_cpu_supports("popcnt");
    case kernel::avx2: return __builtin_cpu_supports("avx2");
    case kernel::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
#else
    default: return false;
#endif
    }
    return false;
}

shifted_probe::kernel shifted_probe::fastest()
{
    static const kernel best = supported(kernel::avx512) ? kernel::avx512
                               : supported(kernel::avx2)   ? kernel::avx2
                               : supported(kernel::popcnt) ? kernel::popcnt
                                                           : kernel::portable;
    return best;
}

bool shifted_probe::use_kernel(kernel k)
{
    if (!supported(k)) return false;
    new_probe_kernel().store(k, std::memory_order_relaxed);
    return true;
}

shifted_probe::kernel shifted_probe::kernel_for_new_probes()
{
    return new_probe_kernel().load(std::memory_order_relaxed);
}
