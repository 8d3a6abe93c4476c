// Feature extractor: fixed-point anisotropic Gaussian filtering and the
// competitive orientation code.
//
// Every filter value is a signed 32-bit integer. Coefficients are in units of
// 1/4096 and each coefficient product is rounded on its own, R(v) = (v + 2048)
// >> 12, before the products are summed. The products are 32-bit with
// wrap-around (large boundary coefficients meet large differences), formed in
// unsigned arithmetic by one helper so that nothing is undefined.
//
// The recursive Gaussian is the third-order filter of Young, van Vliet and van
// Ginkel with the boundary values of Triggs and Sdika; the tilted pass follows
// Geusebroek, Smeulders and van de Weijer, interpolating between neighbouring
// columns of each row. The integer coefficient tables below are the ones every
// code in the field was made with; they must not be recomputed.
#include "algorithm/feature_extract.h"
#include "algorithm/thread_storage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// ---- Fixed point ------------------------------------------------------------

inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// R(c * v): the 32-bit product rounded to units of 4096 (halves upward).
inline int32_t rmul(int32_t c, int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(wrap_mul(c, v)) + 2048u) >> 12;
}

// ---- Coefficient tables -------------------------------------------------------

// One recursive Gaussian: feedback a1..a3, input gain B, reciprocal steady-state
// gain Bc and the 3 x 3 boundary matrix M (row by row).
struct recursion_set {
    int a1, a2, a3, B, Bc;
    int M[9];
};

//                              a1     a2    a3    B    Bc      m0 ... m8
constexpr recursion_set SET_P = {9084, -6879, 1781, 110, 152330,
                                 {454755, -565242, 192766, 443256, -570972, 197766, 412026, -546660, 192766}};  // 5.0
constexpr recursion_set SET_Q = {6934, -4139, 880, 422, 39803,
                                 {52991, -40854, 10492, 48853, -43058, 11380, 39644, -37988, 10492}};  // 3.0
constexpr recursion_set SET_R = {8407, -5946, 1454, 182, 92113,
                                 {200962, -219069, 68632, 193382, -223115, 71322, 173779, -209422, 68632}};  // 4.1603
constexpr recursion_set SET_S = {7796, -5161, 1194, 267, 62899,
                                 {108981, -104100, 30117, 103324, -107189, 31765, 89468, -98412, 30117}};  // 3.6056
constexpr recursion_set SET_T = {7349, -4618, 1024, 342, 49120,
                                 {73654, -63242, 17219, 68905, -65822, 18406, 57805, -59282, 17219}};  // 3.2733
constexpr recursion_set SET_U = {8777, -6449, 1628, 140, 119811,
                                 {307602, -360938, 118500, 298212, -365795, 122231, 273234, -347281, 118500}};  // 4.5826

// Per orientation: the x-line set, then the set of the column or tilted pass.
constexpr recursion_set ORIENTATION_SETS[6][2] = {{SET_P, SET_Q}, {SET_R, SET_S}, {SET_T, SET_U},
                                                  {SET_Q, SET_P}, {SET_T, SET_U}, {SET_R, SET_S}};

constexpr bool same_set(const recursion_set& a, const recursion_set& b) {
    if (a.a1 != b.a1 || a.a2 != b.a2 || a.a3 != b.a3 || a.B != b.B || a.Bc != b.Bc) return false;
    for (int m = 0; m < 9; ++m)
        if (a.M[m] != b.M[m]) return false;
    return true;
}
static_assert(same_set(ORIENTATION_SETS[4][0], ORIENTATION_SETS[2][0]) &&
                  same_set(ORIENTATION_SETS[5][0], ORIENTATION_SETS[1][0]),
              "the extractor reuses the x-line output of orientations 1 and 2 for 5 and 4");

// The three flat tables the filters read: 14 coefficients per orientation laid
// out (a3, a2, a1, B, a1, a2, a3) per set, 2 Bc and 18 M entries.
struct coefficient_tables {
    int g_piFilterCoef[84];
    int g_piBCoef[12];
    int g_piMCoef[108];
    constexpr coefficient_tables() : g_piFilterCoef(), g_piBCoef(), g_piMCoef() {
        for (int k = 0; k < 6; ++k)
            for (int s = 0; s < 2; ++s) {
                const recursion_set& set = ORIENTATION_SETS[k][s];
                int* f = &g_piFilterCoef[14 * k + 7 * s];
                f[0] = set.a3, f[1] = set.a2, f[2] = set.a1, f[3] = set.B, f[4] = set.a1, f[5] = set.a2, f[6] = set.a3;
                g_piBCoef[2 * k + s] = set.Bc;
                for (int m = 0; m < 9; ++m) g_piMCoef[18 * k + 9 * s + m] = set.M[m];
            }
    }
};
constexpr coefficient_tables TABLES;

struct coefficients {
    int32_t a1, a2, a3, B, Bc;
    const int* M;
};

enum class pass { xline = 0, second = 1 };

coefficients coefficients_of(int k, pass which) {
    const int s = static_cast<int>(which);
    const int* f = &TABLES.g_piFilterCoef[14 * k + 7 * s];
    return {f[2], f[1], f[0], f[3], TABLES.g_piBCoef[2 * k + s], &TABLES.g_piMCoef[18 * k + 9 * s]};
}

// Derivative directions (k - 3) * 30 degrees, in units of 1/2048.
constexpr int32_t SIN_P[6] = {-2048, -1773, -1024, 0, 1024, 1773};
constexpr int32_t COS_P[6] = {0, 1024, 1773, 2048, 1773, 1024};

// Tilted-line slopes for sigma_u 5, sigma_v 3 at 30k degrees; orientation 0
// uses the column pass. Orientation 3 is a hair below zero on purpose: it takes
// the rightward branch with a zero column offset.
constexpr float TILT_SLOPE[6] = {0.0f, 0.53293902f, 0.32991400f, -1.0e-7f, -0.32991400f, -0.53293902f};

// ---- Work storage ----------------------------------------------------------

// Scratch rows, line states and planes of the filters, grown to the largest
// plane seen and reused afterwards.
struct filter_workspace {
    std::vector<int32_t> row_a;       // row buffers of width + 2 (one entry before, one after)
    std::vector<int32_t> row_b;
    std::vector<int32_t> lines[3];    // per-line values of the three previous rows
    std::vector<int32_t> last_row_u;  // steady-state values of the tilted pass's last row
    std::vector<int32_t> column_y;    // forward rows of the column pass, after 3 lead-in rows
    std::vector<int32_t> transposed;  // the x-line pass runs as a column pass on the transpose
    std::vector<int32_t> transposed_work;

    void prepare(int width, int height) {
        const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
        const size_t longest = std::max(w, h);
        grow(row_a, longest + 2);
        grow(row_b, longest + 2);
        // A tilted line moves at most 0.533 columns per row.
        for (auto& l : lines) grow(l, w + h + 4);
        grow(last_row_u, w);
        grow(column_y, longest * (longest + 3));
        grow(transposed, w * h);
        grow(transposed_work, w * h);
    }

private:
    static void grow(std::vector<int32_t>& v, size_t n) {
        if (v.size() < n) v.resize(n);
    }
};

bool valid_plane_args(const int* src, const int* dst, int width, int height, int k) {
    return src && dst && width > 0 && height > 0 && k >= 0 && k < 6;
}

// ---- Row kernels -----------------------------------------------------------
//
// Every pass is built from two row operations, run across a whole row so that
// the columns are computed side by side: a sum of rounded coefficient
// products, and the rounded weighted pair of central differences of the
// derivative. The vector forms do the same integer operations lane by lane
// (wrapping multiply, add 2048, arithmetic shift, add), so their results are
// identical to the plain forms.

struct term {
    int32_t coef;
    const int32_t* row;
};

template <int N>
void rsum_plain(int32_t* out, size_t n, const term (&t)[N]) {
    for (size_t j = 0; j < n; ++j) {
        int32_t sum = 0;
        for (int i = 0; i < N; ++i) sum += rmul(t[i].coef, t[i].row[j]);
        out[j] = sum;
    }
}

// out = R(s * (a - b)) + R(c * (r - l)) per column.
void rdiff_plain(int32_t* out, size_t n, int32_t s, const int32_t* a, const int32_t* b, int32_t c,
                 const int32_t* r, const int32_t* l) {
    for (size_t j = 0; j < n; ++j) out[j] = rmul(s, wrap_sub(a[j], b[j])) + rmul(c, wrap_sub(r[j], l[j]));
}

#if defined(__x86_64__) || defined(__i386__)
#define PALM_FILTER_X86 1

template <int N>
__attribute__((target("avx2"))) void rsum_avx2(int32_t* out, size_t n, const term (&t)[N]) {
    const __m256i half = _mm256_set1_epi32(2048);
    __m256i coef[N];
    for (int i = 0; i < N; ++i) coef[i] = _mm256_set1_epi32(t[i].coef);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m256i sum = _mm256_setzero_si256();
        for (int i = 0; i < N; ++i) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t[i].row + j));
            const __m256i p = _mm256_mullo_epi32(coef[i], v);
            sum = _mm256_add_epi32(sum, _mm256_srai_epi32(_mm256_add_epi32(p, half), 12));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), sum);
    }
    for (; j < n; ++j) {
        int32_t sum = 0;
        for (int i = 0; i < N; ++i) sum += rmul(t[i].coef, t[i].row[j]);
        out[j] = sum;
    }
}

__attribute__((target("avx2"))) void rdiff_avx2(int32_t* out, size_t n, int32_t s, const int32_t* a,
                                                const int32_t* b, int32_t c, const int32_t* r, const int32_t* l) {
    const __m256i half = _mm256_set1_epi32(2048);
    const __m256i vs = _mm256_set1_epi32(s), vc = _mm256_set1_epi32(c);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j));
        const __m256i vl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j));
        const __m256i across = _mm256_mullo_epi32(vs, _mm256_sub_epi32(va, vb));
        const __m256i along = _mm256_mullo_epi32(vc, _mm256_sub_epi32(vr, vl));
        const __m256i sum = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(across, half), 12),
                                             _mm256_srai_epi32(_mm256_add_epi32(along, half), 12));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), sum);
    }
    rdiff_plain(out + j, n - j, s, a + j, b + j, c, r + j, l + j);
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool cpu_has_avx2() { return false; }
#endif

std::atomic<bool>& vector_rows_flag() {
    static std::atomic<bool> enabled(cpu_has_avx2());
    return enabled;
}

inline bool vector_rows() { return vector_rows_flag().load(std::memory_order_relaxed); }

template <int N>
inline void rsum(int32_t* out, size_t n, const term (&t)[N]) {
#ifdef PALM_FILTER_X86
    if (vector_rows()) return rsum_avx2<N>(out, n, t);
#endif
    rsum_plain<N>(out, n, t);
}

inline void rdiff(int32_t* out, size_t n, int32_t s, const int32_t* a, const int32_t* b, int32_t c,
                  const int32_t* r, const int32_t* l) {
#ifdef PALM_FILTER_X86
    if (vector_rows()) return rdiff_avx2(out, n, s, a, b, c, r, l);
#endif
    rdiff_plain(out, n, s, a, b, c, r, l);
}

// ---- Recursive Gaussian ----------------------------------------------------------------

// Boundary values of the backward pass (Triggs and Sdika) from the last three
// forward values y_{n-1}, y_{n-2}, y_{n-3} and the steady state u of the last
// input.
struct boundary {
    int32_t z0, z1, z2;  // z_{n-1}, z_n, z_{n+1}
};

inline boundary boundary_values(const coefficients& c, int32_t y1, int32_t y2, int32_t y3, int32_t u) {
    const int32_t v = rmul(c.Bc, u);
    const int32_t d0 = wrap_sub(y1, u), d1 = wrap_sub(y2, u), d2 = wrap_sub(y3, u);
    const int* m = c.M;
    return {rmul(c.B, rmul(m[0], d0) + rmul(m[1], d1) + rmul(m[2], d2) + v),
            rmul(c.B, rmul(m[3], d0) + rmul(m[4], d1) + rmul(m[5], d2) + v),
            rmul(c.B, rmul(m[6], d0) + rmul(m[7], d1) + rmul(m[8], d2) + v)};
}

inline int32_t steady_state(const coefficients& c, int32_t x) { return rmul(c.Bc, rmul(c.B, x)); }

// The recursive Gaussian down every column (x0 is row 0), all columns side by
// side one row at a time. dst may be src.
void column_pass(const int32_t* src, int32_t* dst, int width, int height, const coefficients& c,
                 filter_workspace& ws) {
    const size_t w = static_cast<size_t>(width);
    int32_t* y = ws.column_y.data();  // row i + 3 holds forward row i; rows 0..2 the lead-in
    for (int lead = 0; lead < 3; ++lead) std::memcpy(y + lead * w, src, w * 4);
    for (int i = 0; i < height; ++i) {
        int32_t* yi = y + (i + 3) * w;
        const term t[4] = {{c.B, src + i * w}, {c.a1, yi - w}, {c.a2, yi - 2 * w}, {c.a3, yi - 3 * w}};
        rsum(yi, w, t);
    }
    // z_{n-1} goes to the output; z_n and z_{n+1} into the first two lead-in
    // rows, which the backward pass no longer reads.
    const size_t last = static_cast<size_t>(height - 1);
    int32_t* beyond = y;
    const int32_t* x_last = src + last * w;
    const int32_t* y1 = y + (last + 3) * w;
    const int32_t* y2 = y1 - w;
    const int32_t* y3 = y1 - 2 * w;
    int32_t* z_last = ws.row_a.data();
    for (size_t j = 0; j < w; ++j) {
        const boundary b = boundary_values(c, y1[j], y2[j], y3[j], steady_state(c, x_last[j]));
        z_last[j] = b.z0;
        beyond[j] = b.z1;
        beyond[w + j] = b.z2;
    }
    std::memcpy(dst + last * w, z_last, w * 4);
    auto z_row = [&](int row) -> const int32_t* {
        return row <= height - 1 ? dst + row * w : beyond + (row - height) * w;
    };
    for (int i = height - 2; i >= 0; --i) {
        const term t[4] = {{c.B, y + (i + 3) * w}, {c.a1, z_row(i + 1)}, {c.a2, z_row(i + 2)}, {c.a3, z_row(i + 3)}};
        rsum(dst + i * w, w, t);
    }
}

void transpose(const int32_t* src, int32_t* dst, int width, int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) dst[static_cast<size_t>(x) * height + y] = src[static_cast<size_t>(y) * width + x];
}

// The x-line pass of orientation k on a plane already transposed (each source
// row a column of `transposed`, height x width values).
void xline_from_transposed(const int32_t* transposed, int32_t* dst, int width, int height, int k,
                           filter_workspace& ws) {
    int32_t* work = ws.transposed_work.data();
    column_pass(transposed, work, height, width, coefficients_of(k, pass::xline), ws);
    transpose(work, dst, height, width);
}

void xline_filter(const int32_t* src, int32_t* dst, int width, int height, int k, filter_workspace& ws) {
    transpose(src, ws.transposed.data(), width, height);
    xline_from_transposed(ws.transposed.data(), dst, width, height, k, ws);
}

// ---- Tilted-line pass --------------------------------------------------------------

// Column offset and interpolation weights of one row along a tilted line.
struct row_tilt {
    int s;           // whole columns the line has moved
    int32_t W0, W1;  // weights of the two neighbouring columns, units of 1/4096
    int32_t G0, G1;  // the input gain split by the same weights
};

row_tilt tilt_of_row(int i, float abs_mu, int32_t B) {
    const float offset = static_cast<float>(i) * abs_mu;
    row_tilt t{};
    t.s = static_cast<int>(offset);
    const float f = offset - static_cast<float>(t.s);
    t.W1 = static_cast<int32_t>(f * 4096.0);
    t.W0 = static_cast<int32_t>((1.0f - f) * 4096.0);
    t.G1 = rmul(B, t.W1);
    t.G0 = rmul(B, t.W0);
    return t;
}

// In-place recursive Gaussian along the lines of slope mu (columns per row).
// Line states are indexed by line: for mu > 0 column j of row i is line j + s,
// for mu <= 0 line j - s, stored at j - s + s_max.
void tline_filter(int32_t* plane, int width, int height, const coefficients& c, float mu, filter_workspace& ws) {
    const bool leftward = mu > 0.0f;  // lines move left as rows go down
    const float abs_mu = std::fabs(mu);
    const int s_max = tilt_of_row(height - 1, abs_mu, c.B).s;
    auto line_index = [&](int j, int s) { return leftward ? j + s : j - s + s_max; };
    int32_t* L1 = ws.lines[0].data();  // row i - 1 (forward) or r + 1 (backward)
    int32_t* L2 = ws.lines[1].data();
    int32_t* L3 = ws.lines[2].data();
    int32_t* value = ws.row_a.data() + 1;  // value[-1] and value[width] exist
    const size_t w = static_cast<size_t>(width);
    const size_t last_col = w - 1;

    // Row 0 starts every line; it is output unchanged.
    for (int j = 0; j < width; ++j) {
        const int idx = line_index(j, 0);
        L1[idx] = L2[idx] = L3[idx] = plane[j];
    }
    int32_t* last = plane + static_cast<size_t>(height - 1) * w;
    for (int j = 0; j < width; ++j) ws.last_row_u[j] = steady_state(c, last[j]);

    int s_prev = 0;
    for (int i = 1; i < height; ++i) {
        const row_tilt t = tilt_of_row(i, abs_mu, c.B);
        // Lines entering at the far edge continue the edge line's history.
        for (int s = s_prev + 1; s <= t.s; ++s) {
            const int from = leftward ? line_index(width - 1, s - 1) : line_index(0, s - 1);
            const int to = leftward ? line_index(width - 1, s) : line_index(0, s);
            L1[to] = L1[from], L2[to] = L2[from], L3[to] = L3[from];
        }
        s_prev = t.s;
        int32_t* x = plane + static_cast<size_t>(i) * w;
        const int base = line_index(0, t.s);
        const int32_t *y1 = L1 + base, *y2 = L2 + base, *y3 = L3 + base;
        const int32_t gj = leftward ? t.G0 : t.G1;     // weight of x(i, j)
        const int32_t gleft = leftward ? t.G1 : t.G0;  // weight of x(i, j - 1)
        const int32_t history = rmul(c.a1, y1[0]) + rmul(c.a2, y2[0]) + rmul(c.a3, y3[0]);
        value[-1] = rmul(c.B, x[0]) + history;
        value[0] = rmul(gj, x[0]) + rmul(gleft, x[0]) + history;
        const term forward[5] = {{gj, x + 1}, {gleft, x}, {c.a1, y1 + 1}, {c.a2, y2 + 1}, {c.a3, y3 + 1}};
        rsum(value + 1, w - 1, forward);
        const int32_t wj = leftward ? t.W1 : t.W0;     // weight of value(j)
        const int32_t wleft = leftward ? t.W0 : t.W1;  // weight of value(j - 1)
        const term interpolate[2] = {{wj, value}, {wleft, value - 1}};
        rsum(x, w, interpolate);
        // The row's values become the lines' newest; the oldest buffer is reused.
        std::swap(L3, L2);
        std::swap(L2, L1);
        std::memcpy(L1 + base, value, w * 4);
    }

    // Boundary values at the last row, per column and its line; the last row
    // is output without interpolation.
    {
        const int base = line_index(0, s_prev);
        for (int j = 0; j < width; ++j) {
            const int idx = base + j;
            const boundary b = boundary_values(c, L1[idx], L2[idx], L3[idx], ws.last_row_u[j]);
            last[j] = b.z0;
            L1[idx] = b.z0, L2[idx] = b.z1, L3[idx] = b.z2;
        }
    }

    // Backward pass on the forward output, rows from the bottom up.
    for (int r = height - 2; r >= 0; --r) {
        const row_tilt t = tilt_of_row(r, abs_mu, c.B);
        // Lines entering at the near edge as the offset shrinks.
        for (int s = s_prev - 1; s >= t.s; --s) {
            const int from = leftward ? line_index(0, s + 1) : line_index(width - 1, s + 1);
            const int to = leftward ? line_index(0, s) : line_index(width - 1, s);
            L1[to] = L1[from], L2[to] = L2[from], L3[to] = L3[from];
        }
        s_prev = t.s;
        int32_t* x = plane + static_cast<size_t>(r) * w;
        const int base = line_index(0, t.s);
        const int32_t *z1 = L1 + base, *z2 = L2 + base, *z3 = L3 + base;
        const int32_t gright = leftward ? t.G0 : t.G1;  // weight of x(r, c + 1)
        const int32_t gc = leftward ? t.G1 : t.G0;      // weight of x(r, c)
        const int32_t history = rmul(c.a1, z1[last_col]) + rmul(c.a2, z2[last_col]) + rmul(c.a3, z3[last_col]);
        value[w] = rmul(c.B, x[last_col]) + history;
        value[last_col] = rmul(gright, x[last_col]) + rmul(gc, x[last_col]) + history;
        const term backward[5] = {{gright, x + 1}, {gc, x}, {c.a1, z1}, {c.a2, z2}, {c.a3, z3}};
        rsum(value, w - 1, backward);
        const int32_t wc = leftward ? t.W0 : t.W1;      // weight of value(c)
        const int32_t wright = leftward ? t.W1 : t.W0;  // weight of value(c + 1)
        const term interpolate[2] = {{wc, value}, {wright, value + 1}};
        rsum(x, w, interpolate);
        std::swap(L3, L2);
        std::swap(L2, L1);
        std::memcpy(L1 + base, value, w * 4);
    }
}

// ---- Directional derivative --------------------------------------------------------

// Central difference along the orientation's direction, halved: the sines and
// cosines are in 1/2048 and R divides by 4096. Edge pixels are repeated.
void derivative_filter(const int32_t* src, int32_t* dst, int width, int height, int k, filter_workspace& ws) {
    const int32_t s = SIN_P[k], c = COS_P[k];
    const size_t w = static_cast<size_t>(width);
    int32_t* above = ws.row_a.data();   // row y - 1 as it was before filtering
    int32_t* current = ws.row_b.data();  // row y as it was before filtering
    std::memcpy(above, src, w * 4);
    auto edge = [&](const int32_t* below, size_t x) {
        const int32_t right = current[x + 1 < w ? x + 1 : x];
        const int32_t left = current[x > 0 ? x - 1 : 0];
        return rmul(s, wrap_sub(above[x], below[x])) + rmul(c, wrap_sub(right, left));
    };
    for (int y = 0; y < height; ++y) {
        std::memcpy(current, src + y * w, w * 4);
        const int32_t* below = y + 1 < height ? src + (y + 1) * w : current;
        int32_t* out = dst + y * w;
        out[0] = edge(below, 0);
        if (w > 2) rdiff(out + 1, w - 2, s, above + 1, below + 1, c, current + 2, current);
        if (w > 1) out[w - 1] = edge(below, w - 1);
        std::swap(above, current);
    }
}

// The column or tilted pass of orientation k and the derivatives, in place on
// the x-line output.
void second_pass_and_derivatives(int32_t* plane, int width, int height, int k, int order_v, int order_u,
                                 filter_workspace& ws) {
    if (k == 0)
        column_pass(plane, plane, width, height, coefficients_of(k, pass::second), ws);
    else
        tline_filter(plane, width, height, coefficients_of(k, pass::second), TILT_SLOPE[k], ws);
    // Derivatives along the filter are never requested; they repeat the
    // across-filter derivative.
    for (int i = 0; i < order_v + order_u; ++i) derivative_filter(plane, plane, width, height, k, ws);
}

void anigauss_into(const int32_t* in, int32_t* out, int width, int height, int k, int order_v, int order_u,
                   filter_workspace& ws) {
    xline_filter(in, out, width, height, k, ws);
    second_pass_and_derivatives(out, width, height, k, order_v, order_u, ws);
}

}  // namespace

namespace palm_share {

bool set_vector_filters(bool enable) {
    return vector_rows_flag().exchange(enable && cpu_has_avx2());
}

void anigauss(const int* in, int* out, int width, int height, int k, int order_v, int order_u) {
    if (!valid_plane_args(in, out, width, height, k) || in == out) return;
    filter_workspace ws;
    ws.prepare(width, height);
    anigauss_into(in, out, width, height, k, order_v, order_u, ws);
}

void f_iir_xline_filter(const int* src, int* dst, int width, int height, int k) {
    if (!valid_plane_args(src, dst, width, height, k)) return;
    filter_workspace ws;
    ws.prepare(width, height);
    xline_filter(src, dst, width, height, k, ws);
}

void f_iir_yline_filter(const int* src, int* dst, int width, int height, int k) {
    if (!valid_plane_args(src, dst, width, height, k)) return;
    filter_workspace ws;
    ws.prepare(width, height);
    column_pass(src, dst, width, height, coefficients_of(k, pass::second), ws);
}

void f_iir_tline_filter(const int* src, int* dst, int width, int height, int k) {
    if (!valid_plane_args(src, dst, width, height, k)) return;
    filter_workspace ws;
    ws.prepare(width, height);
    if (src != dst) std::memcpy(dst, src, static_cast<size_t>(width) * height * 4);
    tline_filter(dst, width, height, coefficients_of(k, pass::second), TILT_SLOPE[k], ws);
}

void f_iir_derivative_filter(const int* src, int* dst, int width, int height, int k) {
    if (!valid_plane_args(src, dst, width, height, k)) return;
    filter_workspace ws;
    ws.prepare(width, height);
    derivative_filter(src, dst, width, height, k, ws);
}

}  // namespace palm_share

namespace palm_algorithm {

namespace {

constexpr int PLANE_WIDTH = CPalmExtract::PADDING_IMG_WIDTH;
constexpr int PLANE_SIZE = CPalmExtract::PADDING_IMG_WIDTH * CPalmExtract::PADDING_IMG_HEIGHT;
constexpr int SAMPLES = 32;
constexpr int SAMPLE_COUNT = SAMPLES * SAMPLES;
constexpr int BORDER_RESPONSE = -100000;

// Bits of the winning orientation in planes 0, 1 and 2: neighbouring
// orientations differ in one bit, orientations 90 degrees apart in three.
constexpr bool ORIENTATION_CODE[6][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}};

// The source plane, the six response planes and the filters' scratch space.
struct extraction_planes {
    int32_t source[PLANE_SIZE];
    int32_t response[CPalmExtract::ORIENT_NUM][PLANE_SIZE];
    filter_workspace workspace;

    extraction_planes() : source(), response() { workspace.prepare(PLANE_WIDTH, CPalmExtract::PADDING_IMG_HEIGHT); }
};

// Each thread keeps its own planes, made on its first extraction, so that
// workers of several devices extract at once and later calls allocate nothing.
extraction_planes& thread_planes() {
    PALM_THREAD_LOCAL(std::unique_ptr<extraction_planes>, planes);
    if (!planes) planes = std::make_unique<extraction_planes>();
    return *planes;
}

bool is_region(const palm_share::CYImage& image) {
    return image.IsValid() && image.GetWidth() == CPalmExtract::SUB_IMG_WIDTH &&
           image.GetHeight() == CPalmExtract::SUB_IMG_HEIGHT;
}

// Filters the region and writes the code; with `responses`, also the winning
// response of every sample at its index.
void code_region(const palm_share::CYImage& image, extraction_planes& planes, palm_feature::single_feature& code,
                 std::vector<std::pair<int, int>>* responses) {
    CPalmExtract::Padding(image, planes.source);
    for (int32_t& v : planes.source) v = (v - 128) * 1024;
    filter_workspace& ws = planes.workspace;
    constexpr int H = CPalmExtract::PADDING_IMG_HEIGHT;
    // Orientations 4 and 5 share the x-line sets of 2 and 1: their x-line
    // output is copied rather than filtered again.
    transpose(planes.source, ws.transposed.data(), PLANE_WIDTH, H);
    for (int k = 0; k < 4; ++k) xline_from_transposed(ws.transposed.data(), planes.response[k], PLANE_WIDTH, H, k, ws);
    std::memcpy(planes.response[4], planes.response[2], sizeof planes.response[2]);
    std::memcpy(planes.response[5], planes.response[1], sizeof planes.response[1]);
    for (int k = 0; k < CPalmExtract::ORIENT_NUM; ++k)
        second_pass_and_derivatives(planes.response[k], PLANE_WIDTH, H, k, CPalmExtract::ORDER_V,
                                    CPalmExtract::ORDER_U, ws);

    code.Clear();
    for (int r = 0; r < SAMPLES; ++r) {
        const int y = CPalmExtract::CODING_START_POS + CPalmExtract::CODING_STEP * r;
        for (int c = 0; c < SAMPLES; ++c) {
            const int at = y * PLANE_WIDTH + CPalmExtract::CODING_START_POS + CPalmExtract::CODING_STEP * c;
            int winner = 0;
            int32_t strongest = planes.response[0][at];
            for (int k = 1; k < CPalmExtract::ORIENT_NUM; ++k)
                if (planes.response[k][at] > strongest) {  // a tie keeps the lower orientation
                    strongest = planes.response[k][at];
                    winner = k;
                }
            for (int p = 0; p < 3; ++p)
                if (ORIENTATION_CODE[winner][p]) code.code[SAMPLES * p + r] |= 1u << (31 - c);
            if (responses) (*responses)[r * SAMPLES + c] = {strongest, r * SAMPLES + c};
        }
    }
}

bool is_border_sample(int index) {
    const int r = index / SAMPLES, c = index % SAMPLES;
    auto border = [](int v) { return v < 2 || v >= SAMPLES - 2; };
    return border(r) || border(c);
}

}  // namespace

void CPalmExtract::Padding(const palm_share::CYImage& image, int* plane) {
    if (!plane || !is_region(image)) return;
    const int w = SUB_IMG_WIDTH, h = SUB_IMG_HEIGHT;
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = image[y];
        int* out = plane + y * PADDING_IMG_WIDTH;
        for (int x = 0; x < w; ++x) out[x] = row[x];
        for (int x = w; x < PADDING_IMG_WIDTH; ++x) out[x] = row[w - 1];
    }
    const unsigned char* last = image[h - 1];
    for (int y = h; y < PADDING_IMG_HEIGHT; ++y) {
        int* out = plane + y * PADDING_IMG_WIDTH;
        for (int x = 0; x < w; ++x) out[x] = last[x];
        for (int x = w; x < PADDING_IMG_WIDTH; ++x) out[x] = last[w - 1];
    }
}

int CPalmExtract::extract(const palm_share::palm_image& image, palm_feature::single_feature& code) {
    if (!is_region(image) || !code.IsValid()) return 0;
    code_region(image, thread_planes(), code, nullptr);
    return 1;
}

int CPalmExtract::extract_test(const palm_share::palm_image& image, palm_feature::single_feature& code,
                               std::vector<std::pair<int, int>>& responses) {
    if (!is_region(image) || !code.IsValid()) return 0;
    if (responses.size() < static_cast<size_t>(SAMPLE_COUNT)) responses.resize(SAMPLE_COUNT);
    auto planes = std::make_unique<extraction_planes>();
    code_region(image, *planes, code, &responses);
    for (int i = 0; i < SAMPLE_COUNT; ++i)
        if (is_border_sample(i)) responses[i].first = BORDER_RESPONSE;
    std::sort(responses.begin(), responses.end(), std::greater<std::pair<int, int>>());
    return 1;
}

i_feature_extractor* get_extractor_inst() {
    static CPalmExtract g_feature_extract_inst;
    return &g_feature_extract_inst;
}

void release_extractor_inst() {}

}  // namespace palm_algorithm
