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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// ---- Fixed point ------------------------------------------------------------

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

// Scratch rows and line states of the filters, grown to the largest plane seen
// and reused afterwards.
struct filter_workspace {
    std::vector<int32_t> row_in;     // a copy of the row being filtered
    std::vector<int32_t> row_out;    // per-column values of the current row
    std::vector<int32_t> forward;    // forward pass of a 1-D line, 3 entries of lead-in
    std::vector<int32_t> lines[3];   // per-line values of the three previous rows
    std::vector<int32_t> last_row_u; // steady-state values of the last row
    std::vector<int32_t> column_y;   // forward pass of the column filter, all rows

    void prepare(int width, int height) {
        const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
        const size_t longest = std::max(w, h);
        grow(row_in, w + 2);
        grow(row_out, w + 2);
        grow(forward, longest + 6);
        // A tilted line moves at most 0.533 columns per row.
        for (auto& l : lines) grow(l, w + h + 4);
        grow(last_row_u, w);
        grow(column_y, w * (h + 3));
    }

private:
    static void grow(std::vector<int32_t>& v, size_t n) {
        if (v.size() < n) v.resize(n);
    }
};

bool valid_plane_args(const int* src, const int* dst, int width, int height, int k) {
    return src && dst && width > 0 && height > 0 && k >= 0 && k < 6;
}

// ---- Recursive Gaussian on one line ------------------------------------------------

// Boundary values of the backward pass (Triggs and Sdika) from the last three
// forward values y_{n-1}, y_{n-2}, y_{n-3} and the last input x_{n-1}.
struct boundary {
    int32_t z0, z1, z2;  // z_{n-1}, z_n, z_{n+1}
};

inline boundary boundary_values(const coefficients& c, int32_t y1, int32_t y2, int32_t y3, int32_t u) {
    const int32_t v = rmul(c.Bc, u);
    const int32_t d0 = y1 - u, d1 = y2 - u, d2 = y3 - u;
    const int* m = c.M;
    return {rmul(c.B, rmul(m[0], d0) + rmul(m[1], d1) + rmul(m[2], d2) + v),
            rmul(c.B, rmul(m[3], d0) + rmul(m[4], d1) + rmul(m[5], d2) + v),
            rmul(c.B, rmul(m[6], d0) + rmul(m[7], d1) + rmul(m[8], d2) + v)};
}

inline int32_t steady_state(const coefficients& c, int32_t x) { return rmul(c.Bc, rmul(c.B, x)); }

// Filters n samples at x[0], x[stride], ... into out (same layout; may be x).
void iir_line(const int32_t* x, int32_t* out, int n, int stride, const coefficients& c, int32_t* y) {
    // y[3 + i] is the forward value of sample i; y[0..2] its lead-in.
    y[0] = y[1] = y[2] = x[0];
    for (int i = 0; i < n; ++i) {
        const int32_t* p = &y[3 + i];
        y[3 + i] = rmul(c.B, x[i * stride]) + rmul(c.a1, p[-1]) + rmul(c.a2, p[-2]) + rmul(c.a3, p[-3]);
    }
    const int32_t u = steady_state(c, x[(n - 1) * stride]);
    const boundary b = boundary_values(c, y[3 + n - 1], y[3 + n - 2], y[3 + n - 3], u);
    int32_t z1 = b.z0, z2 = b.z1, z3 = b.z2;  // z_{i+1}, z_{i+2}, z_{i+3}
    out[(n - 1) * stride] = b.z0;
    for (int i = n - 2; i >= 0; --i) {
        const int32_t z = rmul(c.B, y[3 + i]) + rmul(c.a1, z1) + rmul(c.a2, z2) + rmul(c.a3, z3);
        out[i * stride] = z;
        z3 = z2;
        z2 = z1;
        z1 = z;
    }
}

void xline_filter(const int32_t* src, int32_t* dst, int width, int height, int k, filter_workspace& ws) {
    const coefficients c = coefficients_of(k, pass::xline);
    for (int r = 0; r < height; ++r)
        iir_line(src + static_cast<size_t>(r) * width, dst + static_cast<size_t>(r) * width, width, 1, c,
                 ws.forward.data());
}

// The column pass, all columns side by side one row at a time, so that the
// inner loops run across a row.
void yline_filter(const int32_t* src, int32_t* dst, int width, int height, const coefficients& c,
                  filter_workspace& ws) {
    const size_t w = static_cast<size_t>(width);
    int32_t* y = ws.column_y.data();  // row i + 3 holds forward row i
    for (int lead = 0; lead < 3; ++lead) std::memcpy(y + lead * w, src, w * 4);
    for (int i = 0; i < height; ++i) {
        const int32_t* x = src + i * w;
        int32_t* yi = y + (i + 3) * w;
        const int32_t *y1 = yi - w, *y2 = yi - 2 * w, *y3 = yi - 3 * w;
        for (size_t j = 0; j < w; ++j)
            yi[j] = rmul(c.B, x[j]) + rmul(c.a1, y1[j]) + rmul(c.a2, y2[j]) + rmul(c.a3, y3[j]);
    }
    // Boundary rows z_{n-1}, z_n, z_{n+1}: z_{n-1} goes to the output, the two
    // beyond it into the first two lead-in rows, which are no longer needed.
    const size_t last = static_cast<size_t>(height - 1);
    int32_t* beyond1 = y;      // z_n
    int32_t* beyond2 = y + w;  // z_{n+1}
    const int32_t* x_last = src + last * w;
    const int32_t* y_last = y + (last + 3) * w;
    for (size_t j = 0; j < w; ++j) {
        const int32_t u = steady_state(c, x_last[j]);
        const boundary b = boundary_values(c, y_last[j], (y_last - w)[j], (y_last - 2 * w)[j], u);
        ws.row_out[j] = b.z0;
        beyond1[j] = b.z1;
        beyond2[j] = b.z2;
    }
    std::memcpy(dst + last * w, ws.row_out.data(), w * 4);
    for (int i = height - 2; i >= 0; --i) {
        const int32_t* yi = y + (i + 3) * w;
        int32_t* zi = dst + i * w;
        const int32_t* z1 = dst + (i + 1) * w;
        const int32_t* z2 = i + 2 <= height - 1 ? dst + (i + 2) * w : beyond1 + (i + 2 - height) * w;
        const int32_t* z3 = i + 3 <= height - 1 ? dst + (i + 3) * w : beyond1 + (i + 3 - height) * w;
        for (size_t j = 0; j < w; ++j)
            zi[j] = rmul(c.B, yi[j]) + rmul(c.a1, z1[j]) + rmul(c.a2, z2[j]) + rmul(c.a3, z3[j]);
    }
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
    int32_t* x = ws.row_in.data();
    int32_t* value = ws.row_out.data() + 1;  // value[-1] and value[width] exist
    const size_t w = static_cast<size_t>(width);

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
        int32_t* row = plane + static_cast<size_t>(i) * w;
        std::memcpy(x, row, w * 4);
        const int base = line_index(0, t.s);
        const int32_t* y1 = L1 + base;
        const int32_t* y2 = L2 + base;
        const int32_t* y3 = L3 + base;
        const int32_t gj = leftward ? t.G0 : t.G1;       // weight of x(i, j)
        const int32_t gleft = leftward ? t.G1 : t.G0;    // weight of x(i, j - 1)
        value[-1] = rmul(c.B, x[0]) + rmul(c.a1, y1[0]) + rmul(c.a2, y2[0]) + rmul(c.a3, y3[0]);
        value[0] = rmul(gj, x[0]) + rmul(gleft, x[0]) + rmul(c.a1, y1[0]) + rmul(c.a2, y2[0]) + rmul(c.a3, y3[0]);
        for (size_t j = 1; j < w; ++j)
            value[j] = rmul(gj, x[j]) + rmul(gleft, x[j - 1]) + rmul(c.a1, y1[j]) + rmul(c.a2, y2[j]) +
                       rmul(c.a3, y3[j]);
        const int32_t wj = leftward ? t.W1 : t.W0;     // weight of value(j)
        const int32_t wleft = leftward ? t.W0 : t.W1;  // weight of value(j - 1)
        for (size_t j = 0; j < w; ++j) row[j] = rmul(wj, value[j]) + rmul(wleft, value[j - 1]);
        // The row's values become the lines' newest; the oldest buffer is reused.
        std::swap(L3, L2);
        std::swap(L2, L1);  // now L2 = row i - 1, L3 = row i - 2, L1 = old row i - 3
        std::memcpy(L1 + base, value, w * 4);
    }

    // Boundary values at the last row, per column and its line.
    const int s_last = s_prev;
    {
        const int base = line_index(0, s_last);
        for (int j = 0; j < width; ++j) {
            const int idx = base + j;
            const boundary b = boundary_values(c, L1[idx], L2[idx], L3[idx], ws.last_row_u[j]);
            last[j] = b.z0;
            L1[idx] = b.z0, L2[idx] = b.z1, L3[idx] = b.z2;
        }
    }

    // Backward pass on the forward output, rows from the bottom up.
    s_prev = s_last;
    for (int r = height - 2; r >= 0; --r) {
        const row_tilt t = tilt_of_row(r, abs_mu, c.B);
        // Lines entering at the near edge as the offset shrinks.
        for (int s = s_prev - 1; s >= t.s; --s) {
            const int from = leftward ? line_index(0, s + 1) : line_index(width - 1, s + 1);
            const int to = leftward ? line_index(0, s) : line_index(width - 1, s);
            L1[to] = L1[from], L2[to] = L2[from], L3[to] = L3[from];
        }
        s_prev = t.s;
        int32_t* row = plane + static_cast<size_t>(r) * w;
        std::memcpy(x, row, w * 4);
        x[w] = x[w - 1];
        const int base = line_index(0, t.s);
        const int32_t* z1 = L1 + base;
        const int32_t* z2 = L2 + base;
        const int32_t* z3 = L3 + base;
        const int32_t gright = leftward ? t.G0 : t.G1;  // weight of x(r, c + 1)
        const int32_t gc = leftward ? t.G1 : t.G0;      // weight of x(r, c)
        const size_t lastc = w - 1;
        value[w] = rmul(c.B, x[lastc]) + rmul(c.a1, z1[lastc]) + rmul(c.a2, z2[lastc]) + rmul(c.a3, z3[lastc]);
        for (size_t j = 0; j < w; ++j)
            value[j] = rmul(gright, x[j + 1]) + rmul(gc, x[j]) + rmul(c.a1, z1[j]) + rmul(c.a2, z2[j]) +
                       rmul(c.a3, z3[j]);
        const int32_t wc = leftward ? t.W0 : t.W1;      // weight of value(c)
        const int32_t wright = leftward ? t.W1 : t.W0;  // weight of value(c + 1)
        for (size_t j = 0; j < w; ++j) row[j] = rmul(wc, value[j]) + rmul(wright, value[j + 1]);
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
    int32_t* above = ws.row_in.data();    // row y - 1 as it was before filtering
    int32_t* current = ws.row_out.data();  // row y as it was before filtering
    std::memcpy(above, src, w * 4);
    for (int y = 0; y < height; ++y) {
        std::memcpy(current, src + y * w, w * 4);
        const int32_t* below = y + 1 < height ? src + (y + 1) * w : current;
        int32_t* out = dst + y * w;
        for (size_t x = 0; x < w; ++x) {
            const int32_t right = current[x + 1 < w ? x + 1 : x];
            const int32_t left = current[x > 0 ? x - 1 : 0];
            out[x] = rmul(s, above[x] - below[x]) + rmul(c, right - left);
        }
        std::swap(above, current);
    }
}

void anigauss_into(const int32_t* in, int32_t* out, int width, int height, int k, int order_v, int order_u,
                   filter_workspace& ws) {
    xline_filter(in, out, width, height, k, ws);
    if (k == 0)
        yline_filter(out, out, width, height, coefficients_of(k, pass::second), ws);
    else
        tline_filter(out, width, height, coefficients_of(k, pass::second), TILT_SLOPE[k], ws);
    // Derivatives along the filter are never requested; they repeat the
    // across-filter derivative.
    for (int i = 0; i < order_v + order_u; ++i) derivative_filter(out, out, width, height, k, ws);
}

}  // namespace

namespace palm_share {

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
    yline_filter(src, dst, width, height, coefficients_of(k, pass::second), ws);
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
    thread_local std::unique_ptr<extraction_planes> planes;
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
    for (int k = 0; k < CPalmExtract::ORIENT_NUM; ++k)
        anigauss_into(planes.source, planes.response[k], PLANE_WIDTH, CPalmExtract::PADDING_IMG_HEIGHT, k,
                      CPalmExtract::ORDER_V, CPalmExtract::ORDER_U, planes.workspace);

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
