// Displaced copies of a 1:N probe code and the counting kernels over them. The
// feature matcher compares bit (r, c) of its first code with bit (r + dy, c + dx)
// of its second; here the first code (the probe) is moved instead: row r + dy of
// copy (dy, dx) holds row r of the probe shifted by dx columns, and its mask
// keeps the columns and rows that exist in both. Counts are integers, so every
// kernel gives the same counts; the distance then follows the matcher's degree-2
// rule (unshifted count times the single-precision reciprocal of 3072, limited
// to 1.0; every other count divided by its overlap; the smallest value wins).
#include "match/shifted_probe.h"

#include <algorithm>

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

}  // namespace

shifted_probe::shifted_probe(const palm_feature::single_feature& probe) : active(fastest())
{
    const std::uint32_t* a = probe.code;
    for (int i = 0; i < DISPLACEMENTS; ++i) {
        const int distance = i == 0 ? 0 : 1 + (i - 1) / 8;
        const int step = i == 0 ? 0 : (i - 1) % 8;
        const int dy = UNIT_STEPS[step][0] * distance;
        const int dx = UNIT_STEPS[step][1] * distance;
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
    }
}

float shifted_probe::distance_with(kernel k, const palm_feature::single_feature& other) const
{
    counts_t counts;
#ifdef PALM_PROBE_X86
    if (k == kernel::avx512 && supported(kernel::avx512)) {
        count_avx512(shifted, mask, other.code, counts);
        return distance_from_counts(counts);
    }
    if (k == kernel::popcnt && supported(kernel::popcnt)) {
        count_popcnt(shifted, mask, other.code, counts);
        return distance_from_counts(counts);
    }
#endif
    (void)k;
    count_portable(shifted, mask, other.code, counts);
    return distance_from_counts(counts);
}

bool shifted_probe::supported(kernel k)
{
    switch (k) {
    case kernel::portable: return true;
#ifdef PALM_PROBE_X86
    case kernel::popcnt: return __builtin_cpu_supports("popcnt");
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
                               : supported(kernel::popcnt) ? kernel::popcnt
                                                           : kernel::portable;
    return best;
}
