// Feature matcher: mismatch counts for the 25 displacements, then the distance.
//
// The counts are integers, so any kernel that counts the same bits gives the
// same distance; only the final single-precision step decides rounding, and it
// is shared by all kernels. That step keeps the historical form: the unshifted
// count and the distance-3 counts of the light and heavy searches are scaled by
// precomputed single-precision reciprocals, every other count is divided by its
// overlap.
//
// The vector kernels compare whole row blocks: the second code is laid out with
// zero rows above and below each plane, and a precomputed mask per displacement
// keeps only the rows and columns both codes share, so a displaced block needs
// no special cases at the plane edges.
#include "algorithm/feature_match.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PALM_MATCH_X86 1
#endif

namespace palm_algorithm {

namespace {

constexpr int PLANES = 3;
constexpr int ROWS = 32;
constexpr int DISPLACEMENTS = 25;

// Number of compared bits per displacement: 3 * (32 - |dy|) * (32 - |dx|).
constexpr int g_piOverlapSize[DISPLACEMENTS] = {3072, 2976, 2883, 2976, 2883, 2976, 2883, 2976, 2883,
                                                2880, 2700, 2880, 2700, 2880, 2700, 2880, 2700,
                                                2784, 2523, 2784, 2523, 2784, 2523, 2784, 2523};

constexpr float INV_OVERLAP_UNSHIFTED = 1.0f / 3072.0f;
constexpr float INV_OVERLAP_AXIAL_3 = 1.0f / 2784.0f;
constexpr float INV_OVERLAP_DIAGONAL_3 = 1.0f / 2523.0f;

struct displacement {
    int dy;
    int dx;
};

// Index 0 is unshifted; index 1 + 8 * (d - 1) + t is step t at distance d.
constexpr displacement make_displacement(int index) {
    constexpr int unit[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    if (index == 0) return {0, 0};
    const int d = 1 + (index - 1) / 8;
    const int t = (index - 1) % 8;
    return {unit[t][0] * d, unit[t][1] * d};
}

struct displacement_table {
    displacement at[DISPLACEMENTS];
    constexpr displacement_table() : at() {
        for (int i = 0; i < DISPLACEMENTS; ++i) at[i] = make_displacement(i);
    }
};
constexpr displacement_table g_displacements;

// Displacement sets of the three searches, as indices into the table above.
constexpr int LIGHT_SET[] = {0, 18, 20, 22, 24};
constexpr int HEAVY_SET[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 21, 23};
constexpr int ALL_SET[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// The row of `b` shifted so that its column c + dx lands on column c, and the
// mask of the columns both codes share.
constexpr uint32_t shift_row(uint32_t w, int dx) { return dx < 0 ? w >> -dx : (dx > 0 ? w << dx : w); }
constexpr uint32_t column_mask(int dx) { return dx < 0 ? 0xFFFFFFFFu >> -dx : (dx > 0 ? 0xFFFFFFFFu << dx : 0xFFFFFFFFu); }

using count_kernel = void (*)(const CPalmMatch& matcher, const uint32_t* a, const uint32_t* b, const int* set,
                              int set_size, int* counts);

// The reference form: two lookups in the 16-bit bit-count table per word.
void count_table(const CPalmMatch& matcher, const uint32_t* a, const uint32_t* b, const int* set, int set_size,
                 int* counts) {
    const unsigned char* bit_count = matcher.bit_count;
    for (int s = 0; s < set_size; ++s) {
        const displacement d = g_displacements.at[set[s]];
        const uint32_t mask = column_mask(d.dx);
        const int first_row = std::max(0, -d.dy);
        const int last_row = std::min(ROWS - 1, ROWS - 1 - d.dy);
        int count = 0;
        for (int p = 0; p < PLANES; ++p) {
            const uint32_t* pa = a + ROWS * p;
            const uint32_t* pb = b + ROWS * p;
            for (int r = first_row; r <= last_row; ++r) {
                const uint32_t w = (pa[r] ^ shift_row(pb[r + d.dy], d.dx)) & mask;
                count += bit_count[w & 0xFFFF] + bit_count[w >> 16];
            }
        }
        counts[set[s]] = count;
    }
}

#ifdef PALM_MATCH_X86
#define PALM_TARGET(t) __attribute__((target(t)))
#else
#define PALM_TARGET(t)
#endif

PALM_TARGET("popcnt")
void count_scalar(const CPalmMatch&, const uint32_t* a, const uint32_t* b, const int* set, int set_size,
                  int* counts) {
    for (int s = 0; s < set_size; ++s) {
        const displacement d = g_displacements.at[set[s]];
        const uint32_t mask = column_mask(d.dx);
        const int first_row = std::max(0, -d.dy);
        const int last_row = std::min(ROWS - 1, ROWS - 1 - d.dy);
        int count = 0;
        for (int p = 0; p < PLANES; ++p) {
            const uint32_t* pa = a + ROWS * p;
            const uint32_t* pb = b + ROWS * p;
            for (int r = first_row; r <= last_row; ++r)
                count += __builtin_popcount((pa[r] ^ shift_row(pb[r + d.dy], d.dx)) & mask);
        }
        counts[set[s]] = count;
    }
}

#ifdef PALM_MATCH_X86

// Each plane of the second code padded with 3 zero rows before and 5 after, so
// that a block displaced by up to 3 rows can be loaded whole; the masks below
// drop the rows without a partner.
constexpr int PAD_BEFORE = 3;
constexpr int PADDED_ROWS = 40;

struct alignas(64) padded_code {
    uint32_t word[PLANES * PADDED_ROWS];
};

void pad_code(const uint32_t* b, padded_code& out) {
    std::memset(out.word, 0, sizeof out.word);
    for (int p = 0; p < PLANES; ++p) std::memcpy(&out.word[PADDED_ROWS * p + PAD_BEFORE], b + ROWS * p, ROWS * 4);
}

// Per displacement and row of `a`: the columns both codes share, or nothing
// when the partner row of `b` does not exist.
struct alignas(64) displacement_masks {
    uint32_t word[DISPLACEMENTS][ROWS];
    constexpr displacement_masks() : word() {
        for (int i = 0; i < DISPLACEMENTS; ++i) {
            const displacement d = make_displacement(i);
            for (int r = 0; r < ROWS; ++r) word[i][r] = (r + d.dy >= 0 && r + d.dy < ROWS) ? column_mask(d.dx) : 0u;
        }
    }
};
constexpr displacement_masks g_masks;

PALM_TARGET("avx2")
inline __m256i shift_rows_avx2(__m256i v, int dx) {
    if (dx < 0) return _mm256_srl_epi32(v, _mm_cvtsi32_si128(-dx));
    if (dx > 0) return _mm256_sll_epi32(v, _mm_cvtsi32_si128(dx));
    return v;
}

// Popcount of every byte by nibble lookup; the byte counts are accumulated and
// summed once per displacement (12 blocks of at most 8 per byte fit a byte).
PALM_TARGET("avx2")
void count_avx2(const CPalmMatch&, const uint32_t* a, const uint32_t* b, const int* set, int set_size,
                int* counts) {
    padded_code pb;
    pad_code(b, pb);
    const __m256i nibble_count = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2,
                                                  2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    for (int s = 0; s < set_size; ++s) {
        const displacement d = g_displacements.at[set[s]];
        __m256i bytes = _mm256_setzero_si256();
        for (int r0 = 0; r0 < ROWS; r0 += 8) {
            const int offset = PAD_BEFORE + r0 + d.dy;
            const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(&g_masks.word[set[s]][r0]));
            for (int p = 0; p < PLANES; ++p) {
                const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + ROWS * p + r0));
                const __m256i vb = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(&pb.word[PADDED_ROWS * p + offset]));
                const __m256i diff = _mm256_and_si256(_mm256_xor_si256(va, shift_rows_avx2(vb, d.dx)), mask);
                const __m256i lo = _mm256_and_si256(diff, low_nibble);
                const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(diff, 4), low_nibble);
                bytes = _mm256_add_epi8(bytes, _mm256_add_epi8(_mm256_shuffle_epi8(nibble_count, lo),
                                                               _mm256_shuffle_epi8(nibble_count, hi)));
            }
        }
        const __m256i sums = _mm256_sad_epu8(bytes, _mm256_setzero_si256());
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        // Each 64-bit lane holds a count far below 2^32: its low 32 bits are
        // the count, read the same way on 32-bit targets.
        counts[set[s]] = _mm_cvtsi128_si32(half) + _mm_extract_epi32(half, 2);
    }
}

PALM_TARGET("avx512f,avx512vpopcntdq")
inline __m512i shift_rows_avx512(__m512i v, int dx) {
    // The zero-masked forms: the plain ones trip a false uninitialised-value
    // warning inside the compiler's own headers.
    if (dx < 0) return _mm512_maskz_srl_epi32(0xFFFF, v, _mm_cvtsi32_si128(-dx));
    if (dx > 0) return _mm512_maskz_sll_epi32(0xFFFF, v, _mm_cvtsi32_si128(dx));
    return v;
}

// Sum of the sixteen 32-bit lanes (the zero-masked extract keeps the
// compiler's headers free of a false uninitialised-value warning).
PALM_TARGET("avx512f,avx512vpopcntdq")
inline int sum_lanes_avx512(__m512i v) {
    const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    __m128i quarter = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0x4E));
    quarter = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1));
    return _mm_cvtsi128_si32(quarter);
}

PALM_TARGET("avx512f,avx512vpopcntdq")
void count_avx512(const CPalmMatch&, const uint32_t* a, const uint32_t* b, const int* set, int set_size,
                  int* counts) {
    padded_code pb;
    pad_code(b, pb);
    __m512i va[PLANES][2];
    for (int p = 0; p < PLANES; ++p)
        for (int h = 0; h < 2; ++h) va[p][h] = _mm512_loadu_si512(a + ROWS * p + 16 * h);
    for (int s = 0; s < set_size; ++s) {
        const displacement d = g_displacements.at[set[s]];
        __m512i total = _mm512_setzero_si512();
        for (int h = 0; h < 2; ++h) {
            const int offset = PAD_BEFORE + 16 * h + d.dy;
            const __m512i mask = _mm512_load_si512(&g_masks.word[set[s]][16 * h]);
            for (int p = 0; p < PLANES; ++p) {
                const __m512i vb = _mm512_loadu_si512(&pb.word[PADDED_ROWS * p + offset]);
                // (a ^ b) & mask in one instruction.
                const __m512i diff = _mm512_ternarylogic_epi32(va[p][h], shift_rows_avx512(vb, d.dx), mask, 0x28);
                total = _mm512_add_epi32(total, _mm512_popcnt_epi32(diff));
            }
        }
        counts[set[s]] = sum_lanes_avx512(total);
    }
}

#endif  // PALM_MATCH_X86

bool cpu_has(match_kernel kernel) {
#ifdef PALM_MATCH_X86
    __builtin_cpu_init();
    switch (kernel) {
    case match_kernel::table: return true;
    case match_kernel::scalar: return __builtin_cpu_supports("popcnt");
    case match_kernel::avx2: return __builtin_cpu_supports("avx2");
    case match_kernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    }
    return false;
#else
    return kernel == match_kernel::table || kernel == match_kernel::scalar;
#endif
}

count_kernel kernel_function(match_kernel kernel) {
    if (!cpu_has(kernel)) return count_table;
    switch (kernel) {
    case match_kernel::scalar: return count_scalar;
#ifdef PALM_MATCH_X86
    case match_kernel::avx2: return count_avx2;
    case match_kernel::avx512: return count_avx512;
#endif
    default: return count_table;
    }
}

match_kernel choose_kernel() {
    for (match_kernel k : {match_kernel::avx512, match_kernel::avx2, match_kernel::scalar})
        if (cpu_has(k)) return k;
    return match_kernel::table;
}

// Chosen once; reading it afterwards needs no synchronisation.
count_kernel active_count_kernel() {
    static const count_kernel chosen = kernel_function(choose_kernel());
    return chosen;
}

float light_distance(const int* counts) {
    float best = std::min(static_cast<float>(counts[0]) * INV_OVERLAP_UNSHIFTED, 1.0f);
    for (int i : {18, 20, 22, 24}) best = std::min(best, static_cast<float>(counts[i]) * INV_OVERLAP_DIAGONAL_3);
    return best;
}

float heavy_distance(const int* counts) {
    float best = 1.0f;
    for (int i = 1; i <= 16; ++i)
        best = std::min(best, static_cast<float>(counts[i]) / static_cast<float>(g_piOverlapSize[i]));
    for (int i : {17, 19, 21, 23}) best = std::min(best, static_cast<float>(counts[i]) * INV_OVERLAP_AXIAL_3);
    return best;
}

float all_distance(const int* counts) {
    float best = std::min(static_cast<float>(counts[0]) * INV_OVERLAP_UNSHIFTED, 1.0f);
    for (int i = 1; i < DISPLACEMENTS; ++i)
        best = std::min(best, static_cast<float>(counts[i]) / static_cast<float>(g_piOverlapSize[i]));
    return best;
}

float distance_with(count_kernel kernel, const CPalmMatch& matcher, const palm_feature::single_feature& a,
                    const palm_feature::single_feature& b, i_feature_match::Match_Degree degree) {
    int counts[DISPLACEMENTS] = {};
    switch (degree) {
    case i_feature_match::MATCH_LIGHT:
        kernel(matcher, a.code, b.code, LIGHT_SET, static_cast<int>(std::size(LIGHT_SET)), counts);
        return light_distance(counts);
    case i_feature_match::MATCH_HEAVY:
        kernel(matcher, a.code, b.code, HEAVY_SET, static_cast<int>(std::size(HEAVY_SET)), counts);
        return heavy_distance(counts);
    case i_feature_match::MATCH_ALL:
        kernel(matcher, a.code, b.code, ALL_SET, static_cast<int>(std::size(ALL_SET)), counts);
        return all_distance(counts);
    }
    return 1.0f;
}

}  // namespace

CPalmMatch::CPalmMatch() {
    bit_count[0] = 0;
    for (int i = 1; i < 65536; ++i) bit_count[i] = static_cast<unsigned char>(bit_count[i >> 1] + (i & 1));
}

float CPalmMatch::match(const palm_feature::single_feature& a, const palm_feature::single_feature& b,
                        Match_Degree degree) const {
    return distance_with(active_count_kernel(), *this, a, b, degree);
}

float CPalmMatch::Match_Light(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const {
    return distance_with(active_count_kernel(), *this, a, b, MATCH_LIGHT);
}

float CPalmMatch::Match_Heavy(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const {
    return distance_with(active_count_kernel(), *this, a, b, MATCH_HEAVY);
}

float CPalmMatch::Match_All(const palm_feature::single_feature& a, const palm_feature::single_feature& b) const {
    return distance_with(active_count_kernel(), *this, a, b, MATCH_ALL);
}

float CPalmMatch::match_with(match_kernel kernel, const palm_feature::single_feature& a,
                             const palm_feature::single_feature& b, Match_Degree degree) const {
    return distance_with(kernel_function(kernel), *this, a, b, degree);
}

bool CPalmMatch::kernel_supported(match_kernel kernel) { return cpu_has(kernel); }

match_kernel CPalmMatch::active_kernel() {
    static const match_kernel chosen = choose_kernel();
    return chosen;
}

i_feature_match* get_feature_match_inst() {
    static CPalmMatch g_match_inst;
    return &g_match_inst;
}

void release_feature_match_inst() {}

}  // namespace palm_algorithm
