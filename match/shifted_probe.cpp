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

#if defined(__x86_64__) || defined(__i386__)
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
// The AVX2 kernel's counts, four displacements of one group to a chunk: the
// dx = 0 group takes two chunks, each other group one, the last place of a
// chunk that a group does not fill stays 0.
constexpr int AVX2_SLOTS = 32;

constexpr std::array<int, 8> make_first_chunks()
{
    std::array<int, 8> first{};
    for (int g = 0; g < 7; ++g) first[g + 1] = first[g] + (DX_GROUPS[g].count + 3) / 4;
    return first;
}
constexpr std::array<int, 8> FIRST_CHUNK = make_first_chunks();
static_assert(FIRST_CHUNK[7] * 4 == AVX2_SLOTS, "the chunks fill the slots");

struct avx2_slot_table {
    float overlap[AVX2_SLOTS];
    std::int32_t unused[AVX2_SLOTS];  // all ones where no displacement counts
    std::int32_t unshifted[AVX2_SLOTS];
};

constexpr avx2_slot_table make_avx2_slots()
{
    avx2_slot_table t{};
    for (int i = 0; i < AVX2_SLOTS; ++i) {
        t.overlap[i] = 1;
        t.unused[i] = -1;
    }
    for (int g = 0; g < 7; ++g)
        for (int n = 0; n < DX_GROUPS[g].count; ++n) {
            const int slot = 4 * FIRST_CHUNK[g] + n;
            const int d = DX_GROUPS[g].displacement[n];
            t.overlap[slot] = static_cast<float>(OVERLAP[d]);
            t.unused[slot] = 0;
            t.unshifted[slot] = d == 0 ? -1 : 0;
        }
    return t;
}
alignas(32) constexpr avx2_slot_table AVX2_SLOT_TABLE = make_avx2_slots();

// Four displacements' sums of absolute differences (four quarters each) to
// their four counts.
PALM_PROBE_TARGET("avx2")
inline __m128i chunk_counts(__m256i a, __m256i b, __m256i c, __m256i d)
{
    // Each quarter is below 2^16: two displacements share a quarter.
    const __m256i ab = _mm256_or_si256(a, _mm256_slli_epi64(b, 32));
    const __m256i cd = _mm256_or_si256(c, _mm256_slli_epi64(d, 32));
    const __m256i t = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
    return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

// One group's displacements are constants here, so that the sums stay in
// registers.
template <int G>
PALM_PROBE_TARGET("avx2")
void count_avx2_group(const std::uint8_t (*low)[shifted_probe::BYTES], const std::uint8_t (*high)[shifted_probe::BYTES],
                      const std::uint32_t* b, std::int32_t* slots)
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
    __m256i quarters[8];
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n)
        quarters[n] = n < N ? _mm256_sad_epu8(sum[n < N ? n : 0], _mm256_setzero_si256()) : _mm256_setzero_si256();
    std::int32_t* chunk = slots + 4 * FIRST_CHUNK[G];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk),
                     chunk_counts(quarters[0], quarters[1], quarters[2], quarters[3]));
    if constexpr (N > 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + 4),
                         chunk_counts(quarters[4], quarters[5], quarters[6], quarters[7]));
}

PALM_PROBE_TARGET("avx2")
float distance_avx2(const std::uint8_t (*low)[shifted_probe::BYTES], const std::uint8_t (*high)[shifted_probe::BYTES],
                    const std::uint32_t* b)
{
    alignas(32) std::int32_t slots[AVX2_SLOTS];
    count_avx2_group<0>(low, high, b, slots);
    count_avx2_group<1>(low, high, b, slots);
    count_avx2_group<2>(low, high, b, slots);
    count_avx2_group<3>(low, high, b, slots);
    count_avx2_group<4>(low, high, b, slots);
    count_avx2_group<5>(low, high, b, slots);
    count_avx2_group<6>(low, high, b, slots);
    // As the matcher: the unshifted count times the reciprocal, limited to
    // 1.0, and every other count divided by its overlap; unused places give 1.0.
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 reciprocal = _mm256_set1_ps(INV_OVERLAP_UNSHIFTED);
    __m256 best = one;
    for (int i = 0; i < AVX2_SLOTS; i += 8) {
        const __m256 counts = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(slots + i)));
        __m256 d = _mm256_div_ps(counts, _mm256_load_ps(AVX2_SLOT_TABLE.overlap + i));
        const __m256 unshifted = _mm256_min_ps(_mm256_mul_ps(counts, reciprocal), one);
        d = _mm256_blendv_ps(d, unshifted,
                             _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(AVX2_SLOT_TABLE.unshifted + i))));
        d = _mm256_blendv_ps(d, one,
                             _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(AVX2_SLOT_TABLE.unused + i))));
        best = _mm256_min_ps(best, d);
    }
    __m128 n = _mm_min_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
    n = _mm_min_ps(n, _mm_movehl_ps(n, n));
    n = _mm_min_ss(n, _mm_shuffle_ps(n, n, 1));
    return _mm_cvtss_f32(n);
}

// GCC 12's own vector intrinsics read deliberately undefined registers and
// warn about it inside its header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The AVX-512 kernel keeps the gallery code in registers. The 25 sums are
// reduced together (a transposing tree of adds gives all counts in two
// vectors), and the distances are formed in vectors: a division rounds the
// same in every lane as alone, and the smallest of exact values does not
// depend on the order of comparing.
PALM_PROBE_TARGET("avx512f")
inline __m512i pair_words(__m512i a, __m512i b)
{
    return _mm512_add_epi32(_mm512_unpacklo_epi32(a, b), _mm512_unpackhi_epi32(a, b));
}
PALM_PROBE_TARGET("avx512f")
inline __m512i pair_quads(__m512i a, __m512i b)
{
    return _mm512_add_epi32(_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b));
}
PALM_PROBE_TARGET("avx512f")
inline __m512i pair_lanes(__m512i a, __m512i b)
{
    return _mm512_add_epi32(_mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm512_shuffle_i32x4(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The distance from the counts of displacements 0-15 (`low`) and 16-24 (the
// first nine lanes of `high`).
PALM_PROBE_TARGET("avx512f")
inline float distance_from_vectors(__m512i low, __m512i high)
{
    alignas(64) static constexpr float OVERLAP_LOW[16] = {3072, 2976, 2883, 2976, 2883, 2976, 2883, 2976,
                                                          2883, 2880, 2700, 2880, 2700, 2880, 2700, 2880};
    alignas(64) static constexpr float OVERLAP_HIGH[16] = {2700, 2784, 2523, 2784, 2523, 2784, 2523, 2784,
                                                           2523, 1, 1, 1, 1, 1, 1, 1};
    static_assert(OVERLAP[16] == 2700 && OVERLAP[24] == 2523, "the overlaps above are the table's");
    const __m512 counts_low = _mm512_cvtepi32_ps(low);
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 d = _mm512_div_ps(counts_low, _mm512_load_ps(OVERLAP_LOW));
    const __m512 unshifted = _mm512_min_ps(_mm512_mul_ps(counts_low, _mm512_set1_ps(INV_OVERLAP_UNSHIFTED)), one);
    d = _mm512_mask_blend_ps(0x0001, d, unshifted);
    // The unused lanes give 1.0, which never is below the unshifted value.
    d = _mm512_min_ps(d, _mm512_mask_div_ps(one, 0x01FF, _mm512_cvtepi32_ps(high), _mm512_load_ps(OVERLAP_HIGH)));
    __m256 m = _mm256_min_ps(_mm512_castps512_ps256(d), _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(d), 1)));
    __m128 n = _mm_min_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    n = _mm_min_ps(n, _mm_movehl_ps(n, n));
    n = _mm_min_ss(n, _mm_shuffle_ps(n, n, 1));
    return _mm_cvtss_f32(n);
}

// The rows and columns a displacement leaves out are masked without reading a
// mask from memory: the columns by a constant of the displacement's dx (the
// probe's own bits there are 0 already), the rows, which lie at the ends of
// a plane, by a lane mask on the sum. The kernel then reads one probe vector
// per block and displacement, where a mask read from memory beside it doubled
// the loads that bound it.
struct avx512_row_masks {
    std::uint16_t lanes[shifted_probe::DISPLACEMENTS][shifted_probe::WORDS / 16];
};

constexpr avx512_row_masks make_avx512_row_masks()
{
    avx512_row_masks t{};
    for (int d = 0; d < shifted_probe::DISPLACEMENTS; ++d)
        for (int k = 0; k < shifted_probe::WORDS / 16; ++k)
            for (int lane = 0; lane < 16; ++lane) {
                const int from = (16 * k + lane) % ROWS - dy_of(d);
                if (from >= 0 && from < ROWS) t.lanes[d][k] = static_cast<std::uint16_t>(t.lanes[d][k] | 1u << lane);
            }
    return t;
}
constexpr avx512_row_masks AVX512_ROW_MASKS = make_avx512_row_masks();

constexpr std::uint32_t columns_kept(int dx)
{
    return dx > 0 ? 0xFFFFFFFFu >> dx : (dx < 0 ? 0xFFFFFFFFu << -dx : 0xFFFFFFFFu);
}

// The 16 lane sums of displacement D (0 past the last displacement).
template <int D>
PALM_PROBE_TARGET("avx512f,avx512vpopcntdq")
inline __m512i displacement_sums(const std::uint32_t (*shifted)[shifted_probe::WORDS], const __m512i* code)
{
    if constexpr (D >= shifted_probe::DISPLACEMENTS) {
        return _mm512_setzero_si512();
    } else {
        constexpr std::uint32_t kept = columns_kept(dx_of(D));
        const __m512i columns = _mm512_set1_epi32(static_cast<int>(kept));
        __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 6
        for (int k = 0; k < shifted_probe::WORDS / 16; ++k) {
            const __m512i p = _mm512_load_si512(shifted[D] + 16 * k);
            const __m512i x = kept == 0xFFFFFFFFu ? _mm512_xor_si512(p, code[k])
                                                  : _mm512_ternarylogic_epi32(p, code[k], columns, 0x28);
            const std::uint16_t rows = AVX512_ROW_MASKS.lanes[D][k];
            sum = rows == 0xFFFF ? _mm512_add_epi32(sum, _mm512_popcnt_epi32(x))
                                 : _mm512_mask_add_epi32(sum, rows, sum, _mm512_popcnt_epi32(x));
        }
        return sum;
    }
}

// Displacements 4G to 4G + 3, their sums paired down to quarters.
template <int G>
PALM_PROBE_TARGET("avx512f,avx512vpopcntdq")
inline __m512i group_quads(const std::uint32_t (*shifted)[shifted_probe::WORDS], const __m512i* code)
{
    return pair_quads(pair_words(displacement_sums<4 * G>(shifted, code), displacement_sums<4 * G + 1>(shifted, code)),
                      pair_words(displacement_sums<4 * G + 2>(shifted, code), displacement_sums<4 * G + 3>(shifted, code)));
}

PALM_PROBE_TARGET("avx512f,avx512vpopcntdq")
float distance_avx512(const std::uint32_t (*shifted)[shifted_probe::WORDS], const std::uint32_t* b)
{
    constexpr int BLOCKS = shifted_probe::WORDS / 16;
    static_assert((shifted_probe::DISPLACEMENTS + 3) / 4 == 7, "seven groups of four");
    __m512i code[BLOCKS];
#pragma GCC unroll 6
    for (int k = 0; k < BLOCKS; ++k) code[k] = _mm512_loadu_si512(b + 16 * k);
    const __m512i low = pair_lanes(pair_lanes(group_quads<0>(shifted, code), group_quads<1>(shifted, code)),
                                   pair_lanes(group_quads<2>(shifted, code), group_quads<3>(shifted, code)));
    const __m512i high = pair_lanes(pair_lanes(group_quads<4>(shifted, code), group_quads<5>(shifted, code)),
                                    pair_lanes(group_quads<6>(shifted, code), _mm512_setzero_si512()));
    return distance_from_vectors(low, high);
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

shifted_probe::shifted_probe(const std::uint32_t* a)
    : active(new_probe_kernel().load(std::memory_order_relaxed)), active_distance(function_of(active))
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

float shifted_probe::portable_distance(const shifted_probe& probe, const std::uint32_t* other)
{
    counts_t counts;
    count_portable(probe.shifted, probe.mask, other, counts);
    return distance_from_counts(counts);
}

#ifdef PALM_PROBE_X86
float shifted_probe::popcnt_distance(const shifted_probe& probe, const std::uint32_t* other)
{
    counts_t counts;
    count_popcnt(probe.shifted, probe.mask, other, counts);
    return distance_from_counts(counts);
}

float shifted_probe::avx2_distance(const shifted_probe& probe, const std::uint32_t* other)
{
    return distance_avx2(probe.low_nibbles, probe.high_nibbles, other);
}

float shifted_probe::avx512_distance(const shifted_probe& probe, const std::uint32_t* other)
{
    return distance_avx512(probe.shifted, other);
}
#endif

shifted_probe::distance_function shifted_probe::function_of(kernel k)
{
    if (!supported(k)) return portable_distance;
    switch (k) {
#ifdef PALM_PROBE_X86
    case kernel::popcnt: return popcnt_distance;
    case kernel::avx2: return avx2_distance;
    case kernel::avx512: return avx512_distance;
#endif
    default: return portable_distance;
    }
}

float shifted_probe::distance_with(kernel k, const std::uint32_t* other) const
{
    return function_of(k)(*this, other);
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
