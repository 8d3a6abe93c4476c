// Image filters and contour helpers of the palm localisation. The hand is a
// bright silhouette on a dark ground in the half-size near-infrared image; these
// operations turn it into a clean two-level silhouette (threshold, SUSAN edge
// removal, morphology, largest region, central region by ray casting) and into an
// outline (contour marking, Moore tracing, polar conversion). Region extraction
// runs them in a fixed order; the pre-check uses the threshold alone.
//
// Work storage kept between calls (the morphology work images) is per thread, so
// two devices can localise at the same time.
#include "algorithm/palm_functions.h"
#include "algorithm/thread_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "algorithm/palm_image.h"

namespace palm_share {

using palm_struct::_point;
using palm_struct::_position;

namespace {

constexpr unsigned char WHITE = 255;
constexpr unsigned char BLACK = 0;

// SUSAN brightness similarity c(d) = round(1024 * exp(-(d / 17)^6)) for
// d = -255 ... 255 at index d + 255, and 12 * c(k - 255) for k = 0 ... 255: the
// twelve corners of the 7 x 7 square outside the circular mask count as black.
struct susan_tables {
    int exp_matrix[511];
    int exp_matrix_12[256];
    susan_tables() {
        for (int d = -255; d <= 255; ++d)
            exp_matrix[d + 255] = static_cast<int>(std::lround(1024.0 * std::exp(-std::pow(d / 17.0, 6.0))));
        for (int k = 0; k < 256; ++k) exp_matrix_12[k] = 12 * exp_matrix[k];
    }
};

const susan_tables& g_susan() {
    static const susan_tables tables;
    return tables;
}

// A sum at or below this (of at most 37 * 1024 + 12 * 1024) marks an edge pixel.
constexpr int SUSAN_EDGE_LIMIT = 28416;

// tan(i degrees) to 4 decimals, i = 0 ... 45: the ray slopes of the central
// region search.
constexpr double g_pfTanTable[46] = {
    0.0000, 0.0175, 0.0349, 0.0524, 0.0699, 0.0875, 0.1051, 0.1228, 0.1405, 0.1584, 0.1763, 0.1944,
    0.2126, 0.2309, 0.2493, 0.2679, 0.2867, 0.3057, 0.3249, 0.3443, 0.3640, 0.3839, 0.4040, 0.4245,
    0.4452, 0.4663, 0.4877, 0.5095, 0.5317, 0.5543, 0.5774, 0.6009, 0.6249, 0.6494, 0.6745, 0.7002,
    0.7265, 0.7536, 0.7813, 0.8098, 0.8391, 0.8693, 0.9004, 0.9325, 0.9657, 1.0000};

// Blackens the first and last row and column. The passes below write every
// interior pixel, so a black border is all that a cleared image adds.
void clear_border(unsigned char* d, int w, int h) {
    std::memset(d, BLACK, w);
    std::memset(d + (h - 1) * w, BLACK, w);
    for (int y = 1; y < h - 1; ++y) {
        d[y * w] = BLACK;
        d[y * w + w - 1] = BLACK;
    }
}

// Per-thread work image of a morphology operation, black-bordered; re-created
// when a call brings another size (a first-call-only size would read past a
// smaller buffer).
palm_image& work_image(palm_image& work, int width, int height) {
    if (!work.IsValid() || work.GetWidth() != width || work.GetHeight() != height)
        work.Create(width, height, static_cast<unsigned char>(BLACK));
    else
        clear_border(work.GetBuffer(), width, height);
    return work;
}

// 3 x 3 erosion (all nine non-zero) or dilation (any of nine equal to 255) of
// `src` into the interior of `dst`; `dst` is black on entry. Done separably, as
// byte minima and maxima that the compiler turns into vector code: a vertical
// pass over three rows into a row buffer, then a horizontal pass.
void erode_3x3(const unsigned char* src, unsigned char* dst, int w, int h) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[w]);
    unsigned char* __restrict column = buffer.get();
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* __restrict a = src + (y - 1) * w;
        const unsigned char* __restrict b = a + w;
        const unsigned char* __restrict c = b + w;
        for (int x = 0; x < w; ++x) column[x] = std::min(std::min(a[x], b[x]), c[x]);
        unsigned char* __restrict out = dst + y * w;
        for (int x = 1; x < w - 1; ++x)
            out[x] = std::min(std::min(column[x - 1], column[x]), column[x + 1]) != 0 ? WHITE : BLACK;
    }
}

void dilate_3x3(const unsigned char* src, unsigned char* dst, int w, int h) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[w]);
    unsigned char* __restrict column = buffer.get();
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* __restrict a = src + (y - 1) * w;
        const unsigned char* __restrict b = a + w;
        const unsigned char* __restrict c = b + w;
        for (int x = 0; x < w; ++x) column[x] = std::max(std::max(a[x], b[x]), c[x]);
        unsigned char* __restrict out = dst + y * w;
        for (int x = 1; x < w - 1; ++x)
            out[x] = std::max(std::max(column[x - 1], column[x]), column[x + 1]) == WHITE ? WHITE : BLACK;
    }
}

// An opening (erosion, then dilation) or a closing (the other order) of the
// image `d` in place: `first` into the thread's work image, `second` back.
using pass_3x3 = void (*)(const unsigned char* src, unsigned char* dst, int w, int h);
void two_passes_3x3(unsigned char* d, int w, int h, pass_3x3 first, pass_3x3 second) {
    PALM_THREAD_LOCAL(palm_image, work);
    palm_image& tmp = work_image(work, w, h);
    first(d, tmp.GetBuffer(), w, h);
    clear_border(d, w, h);
    second(tmp.GetBuffer(), d, w, h);
}

bool inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; }

}  // namespace

unsigned char adaptive_threshold_level(const CYImage& image, int* white_count) {
    if (white_count) *white_count = 0;
    if (!image.IsValid()) return 0;
    const unsigned char* __restrict data = image.GetBuffer();
    const int n = image.GetSize();
    // Four partial histograms: consecutive equal pixels do not wait on one
    // another's counter.
    uint32_t part[4][256] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][data[i]];
        ++part[1][data[i + 1]];
        ++part[2][data[i + 2]];
        ++part[3][data[i + 3]];
    }
    for (; i < n; ++i) ++part[0][data[i]];
    uint32_t hist[256];
    for (int v = 0; v < 256; ++v) hist[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    int lo = 0;
    while (hist[lo] == 0) ++lo;
    int hi = 255;
    while (hist[hi] == 0) --hi;
    uint32_t weighted[256] = {};
    for (int v = lo; v <= hi; ++v) weighted[v] = static_cast<uint32_t>(v) * hist[v];

    unsigned char level = static_cast<unsigned char>((lo + hi) >> 1);
    if (level != 0) {
        constexpr int MAX_REFINEMENTS = 100;
        for (int computed = 1; computed <= MAX_REFINEMENTS; ++computed) {
            unsigned char m1 = 0;
            unsigned char m2 = 0;
            if (level >= lo) {
                uint64_t sum = 0, count = 0;
                for (int v = lo; v <= level; ++v) {
                    sum += weighted[v];
                    count += hist[v];
                }
                m1 = static_cast<unsigned char>(sum / (count + 1));
            }
            if (level + 1 <= hi) {
                uint64_t sum = 0, count = 0;
                for (int v = level + 1; v <= hi; ++v) {
                    sum += weighted[v];
                    count += hist[v];
                }
                m2 = static_cast<unsigned char>(sum / (count + 1));
            }
            // Biased towards the dark class: 10/28 of the sum, not the average.
            const unsigned char next = static_cast<unsigned char>(((m1 + m2) * 10) / 28);
            if (next == level) break;
            // After the last refinement the previous level stays in force.
            if (computed < MAX_REFINEMENTS) level = next;
        }
    }
    if (white_count) {
        int above = 0;
        for (int v = level + 1; v < 256; ++v) above += static_cast<int>(hist[v]);
        *white_count = above;
    }
    return level;
}

void palm_image::AdaptiveThreshold() {
    if (!IsValid()) return;
    const unsigned char level = adaptive_threshold_level(*this, nullptr);
    unsigned char* __restrict d = data;
    const int n = GetSize();
    for (int i = 0; i < n; ++i) d[i] = d[i] > level ? WHITE : BLACK;
}

void palm_image::SusanSmooth(palm_image& mask) const {
    if (!IsValid() || !mask.IsValid()) return;
    const int w = width, h = height;
    if (mask.GetWidth() != w || mask.GetHeight() != h || w <= 6 || h <= 6) return;
    const susan_tables& t = g_susan();
    unsigned char* m = mask.GetBuffer();
    for (int y = 3; y <= h - 4; ++y) {
        const unsigned char* r0 = data + (y - 3) * w;
        const unsigned char* r1 = r0 + w;
        const unsigned char* r2 = r1 + w;
        const unsigned char* r3 = r2 + w;
        const unsigned char* r4 = r3 + w;
        const unsigned char* r5 = r4 + w;
        const unsigned char* r6 = r5 + w;
        unsigned char* mrow = m + y * w;
        for (int x = 3; x <= w - 4; ++x) {
            if (mrow[x] != WHITE) continue;
            const int centre = r3[x];
            // c(p - centre) read as (table - centre)[p].
            const int* c = t.exp_matrix + 255 - centre;
            // The 21 pixels of the three middle rows and the 10 of rows +-2
            // first: every term is at most 1024, so a sum past the limit here
            // already keeps the pixel whatever the rest adds.
            int sum = c[r2[x - 3]] + c[r2[x - 2]] + c[r2[x - 1]] + c[r2[x]] + c[r2[x + 1]] + c[r2[x + 2]] +
                      c[r2[x + 3]];
            sum += c[r3[x - 3]] + c[r3[x - 2]] + c[r3[x - 1]] + c[r3[x]] + c[r3[x + 1]] + c[r3[x + 2]] + c[r3[x + 3]];
            sum += c[r4[x - 3]] + c[r4[x - 2]] + c[r4[x - 1]] + c[r4[x]] + c[r4[x + 1]] + c[r4[x + 2]] + c[r4[x + 3]];
            sum += c[r1[x - 2]] + c[r1[x - 1]] + c[r1[x]] + c[r1[x + 1]] + c[r1[x + 2]];
            sum += c[r5[x - 2]] + c[r5[x - 1]] + c[r5[x]] + c[r5[x + 1]] + c[r5[x + 2]];
            if (sum > SUSAN_EDGE_LIMIT) continue;
            sum += c[r0[x - 1]] + c[r0[x]] + c[r0[x + 1]] + c[r6[x - 1]] + c[r6[x]] + c[r6[x + 1]];
            sum += t.exp_matrix_12[255 - centre];
            if (sum <= SUSAN_EDGE_LIMIT) mrow[x] = BLACK;
        }
    }
}

void palm_image::OpenImage_3_3() {
    if (!IsValid() || width < 3 || height < 3) return;
    two_passes_3x3(data, width, height, erode_3x3, dilate_3x3);
}

void palm_image::CloseImage_3_3() {
    if (!IsValid() || width < 3 || height < 3) return;
    two_passes_3x3(data, width, height, dilate_3x3, erode_3x3);
}

void palm_image::CloseImage_3_1() {
    if (!IsValid() || width < 3 || height < 3) return;
    const int w = width, h = height;
    PALM_THREAD_LOCAL(palm_image, work);
    palm_image& tmp = work_image(work, w, h);
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* __restrict a = data + (y - 1) * w;
        const unsigned char* __restrict b = a + w;
        const unsigned char* __restrict c = b + w;
        unsigned char* __restrict t = tmp.GetBuffer() + y * w;
        for (int x = 1; x < w - 1; ++x) t[x] = std::max(std::max(a[x], b[x]), c[x]) == WHITE ? WHITE : BLACK;
    }
    clear_border(data, w, h);
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* __restrict a = tmp.GetBuffer() + (y - 1) * w;
        const unsigned char* __restrict b = a + w;
        const unsigned char* __restrict c = b + w;
        unsigned char* __restrict d = data + y * w;
        for (int x = 1; x < w - 1; ++x) d[x] = std::min(std::min(a[x], b[x]), c[x]) != 0 ? WHITE : BLACK;
    }
}

int palm_image::RetainLargestRegion() {
    if (!IsValid()) return 0;
    const int w = width, h = height, n = GetSize();
    // A queue of column and row pairs and a label per pixel, per call.
    std::unique_ptr<int[]> queue(new (std::nothrow) int[static_cast<size_t>(n) * 2]);
    std::unique_ptr<int[]> label(new (std::nothrow) int[n]());
    if (!queue || !label) return 0;
    static constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

    int next_label = 0, largest_label = 0, largest_size = 0;
    for (int sy = 0; sy < h; ++sy) {
        for (int sx = 0; sx < w; ++sx) {
            const int start = sy * w + sx;
            if (data[start] == 0 || label[start] != 0) continue;
            const int id = ++next_label;
            label[start] = id;
            int head = 0, tail = 0;
            queue[2 * tail] = sx;
            queue[2 * tail + 1] = sy;
            ++tail;
            while (head < tail) {
                const int px = queue[2 * head], py = queue[2 * head + 1];
                ++head;
                const int p = py * w + px;
                auto visit = [&](int q, int nx, int ny) {
                    if (data[q] == 0 || label[q] != 0) return;
                    label[q] = id;
                    queue[2 * tail] = nx;
                    queue[2 * tail + 1] = ny;
                    ++tail;
                };
                if (px > 0 && py > 0 && px < w - 1 && py < h - 1) {
                    visit(p - w - 1, px - 1, py - 1);
                    visit(p - w, px, py - 1);
                    visit(p - w + 1, px + 1, py - 1);
                    visit(p - 1, px - 1, py);
                    visit(p + 1, px + 1, py);
                    visit(p + w - 1, px - 1, py + 1);
                    visit(p + w, px, py + 1);
                    visit(p + w + 1, px + 1, py + 1);
                } else {
                    for (int k = 0; k < 8; ++k) {
                        const int nx = px + DX[k], ny = py + DY[k];
                        if (inside(nx, ny, w, h)) visit(ny * w + nx, nx, ny);
                    }
                }
                // A region that fills the whole image is not a palm on a
                // background: give up and leave the image alone.
                if (tail >= n) return 0;
            }
            if (tail >= largest_size) {
                largest_size = tail;
                largest_label = id;
            }
        }
    }
    unsigned char* __restrict d = data;
    const int* __restrict l = label.get();
    for (int i = 0; i < n; ++i) d[i] = l[i] == largest_label ? d[i] : BLACK;
    return largest_size;
}

_point<int> palm_image::GetCentroid() const {
    if (!IsValid()) return {-1, -1};
    long long sx = 0, sy = 0, count = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* __restrict row = data + y * width;
        // 32-bit row sums (a row of up to 65,535 pixels) let the compiler
        // vectorise the loop.
        unsigned row_count = 0, row_sum = 0;
        if (width <= 65535) {
            for (int x = 0; x < width; ++x) {
                const unsigned white = row[x] == WHITE ? 1u : 0u;
                row_count += white;
                row_sum += white * static_cast<unsigned>(x);
            }
        } else {
            unsigned long long wide_sum = 0;
            for (int x = 0; x < width; ++x)
                if (row[x] == WHITE) {
                    ++row_count;
                    wide_sum += static_cast<unsigned long long>(x);
                }
            sx += static_cast<long long>(wide_sum);
        }
        count += row_count;
        sx += row_sum;
        sy += static_cast<long long>(row_count) * y;
    }
    if (count == 0) return {-1, -1};
    return {static_cast<int>(sx / count), static_cast<int>(sy / count)};
}

void palm_image::FindCentralRegion(int x0, int y0, palm_image& out) const {
    if (!IsValid() || !out.IsValid() || out.GetWidth() != width || out.GetHeight() != height) return;
    if (x0 < 0 || x0 >= width || y0 < 0 || y0 >= height) return;
    const int w = width, h = height;
    const int ox = x0 - 1, oy = y0 - 1;
    unsigned char* dst = out.GetBuffer();

    // One octant: `major` steps by one pixel, `minor` by the accumulated slope
    // (truncated or rounded); signs give the octant's directions.
    struct octant {
        bool major_is_row;
        int major_sign;
        int minor_sign;
        int first_angle;  // 0 ... 44 (truncated) or 1 ... 45 (rounded)
        bool rounded;
    };
    static constexpr octant OCTANTS[8] = {
        {true, +1, -1, 0, false},   // down, leaning left
        {false, -1, +1, 1, true},   // left, leaning down
        {false, -1, -1, 0, false},  // left, leaning up
        {true, -1, -1, 1, true},    // up, leaning left
        {true, -1, +1, 0, false},   // up, leaning right
        {false, +1, -1, 1, true},   // right, leaning up
        {false, +1, +1, 0, false},  // right, leaning down
        {true, +1, +1, 1, true},    // down, leaning right
    };
    for (const octant& o : OCTANTS) {
        bool enabled;
        if (o.major_is_row)
            enabled = o.major_sign > 0 ? (h - y0 > 1) : (y0 - 1 > 1);
        else
            enabled = o.major_sign > 0 ? (w - x0 > 1) : (x0 - 1 > 1);
        if (!enabled) continue;
        for (int i = o.first_angle; i <= o.first_angle + 44; ++i) {
            const double t = g_pfTanTable[i];
            double acc = 0.0;
            for (int k = 1;; ++k) {
                acc += t;
                // acc is never negative, so the casts are floor and floor(+ 0.5).
                const int minor = o.rounded ? static_cast<int>(acc + 0.5) : static_cast<int>(acc);
                int x, y;
                if (o.major_is_row) {
                    y = oy + o.major_sign * k;
                    x = ox + o.minor_sign * minor;
                    if (o.major_sign > 0 ? y > h - 2 : y < 1) break;
                } else {
                    x = ox + o.major_sign * k;
                    y = oy + o.minor_sign * minor;
                    if (o.major_sign > 0 ? x > w - 2 : x < 1) break;
                }
                // A bordered image ends every ray on black first; this keeps an
                // image without a black border (or an origin on the edge) inside.
                if (!inside(x, y, w, h)) break;
                if (data[y * w + x] == 0) break;
                dst[y * w + x] = WHITE;
            }
        }
    }
}

void palm_image::Contour(int type) {
    if ((type != 4 && type != 8) || !IsValid() || width < 3 || height < 3) return;
    const int w = width, h = height;
    PALM_THREAD_LOCAL(palm_image, work);
    palm_image& copy = work_image(work, w, h);
    std::memcpy(copy.GetBuffer(), data, GetSize());
    clear_border(data, w, h);
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* __restrict up = copy.GetBuffer() + (y - 1) * w;
        const unsigned char* __restrict c = up + w;
        const unsigned char* __restrict down = c + w;
        unsigned char* __restrict out = data + y * w;
        if (type == 4) {
            for (int x = 1; x < w - 1; ++x) {
                const unsigned char around = std::min(std::min(up[x], down[x]), std::min(c[x - 1], c[x + 1]));
                out[x] = (c[x] == WHITE && around != WHITE) ? WHITE : BLACK;
            }
        } else {
            for (int x = 1; x < w - 1; ++x) {
                const unsigned char rows = std::min(std::min(std::min(up[x - 1], up[x]), std::min(up[x + 1], down[x - 1])),
                                                    std::min(down[x], down[x + 1]));
                const unsigned char around = std::min(rows, std::min(c[x - 1], c[x + 1]));
                out[x] = (c[x] == WHITE && around != WHITE) ? WHITE : BLACK;
            }
        }
    }
}

void palm_image::Trace(std::vector<_position>& contour) const {
    contour.clear();
    if (!IsValid()) return;
    static constexpr int DX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static constexpr int DY[8] = {1, 1, 1, 0, -1, -1, -1, 0};
    const int w = width, h = height;
    int start = -1;
    for (int i = 0; i < GetSize(); ++i)
        if (data[i] == WHITE) {
            start = i;
            break;
        }
    if (start < 0) return;
    const int sx = start % w, sy = start / w;
    if (sx == 0 || sy == 0) return;

    // Every (pixel, direction) state has one successor, so a trace that has not
    // come back within that many examinations never will: bound it there. An
    // isolated start pixel is recognised after one full turn of misses.
    const long long max_examinations = 8LL * w * h;
    int x = sx, y = sy, d = 0, misses = 0;
    for (long long step = 0; step < max_examinations; ++step) {
        const int nx = x + DX[d], ny = y + DY[d];
        if (!inside(nx, ny, w, h) || data[ny * w + nx] != WHITE) {
            if (++misses >= 8) return;
            d = (d + 1) & 7;
            continue;
        }
        misses = 0;
        if (nx == sx && ny == sy) return;
        contour.push_back({nx, ny, 0.0, 0.0});
        x = nx;
        y = ny;
        d = (d + 6) & 7;
    }
}

void palm_image::DownSampling2(palm_image& out) const {
    if (!IsValid() || !out.IsValid()) return;
    const int ow = width / 2, oh = height / 2;
    if (out.GetWidth() != ow || out.GetHeight() != oh) return;
    unsigned char* dst = out.GetBuffer();
    for (int y = 0; y < oh; ++y) {
        const unsigned char* src = data + 2 * y * width;
        for (int x = 0; x < ow; ++x) dst[y * ow + x] = src[2 * x];
    }
}

void palm_image::FilterDot() {
    if (!IsValid() || width < 3 || height < 3) return;
    const int w = width;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            if (data[i] != WHITE) continue;
            if (!data[i - w - 1] && !data[i - w] && !data[i - w + 1] && !data[i - 1] && !data[i + 1] &&
                !data[i + w - 1] && !data[i + w] && !data[i + w + 1])
                data[i] = BLACK;
        }
}

double CartToAngle(int x, int y) {
    if (x == 0 && y == 0) return 0.0;
    if (x == 0) return y > 0 ? PALM_PI / 2 : 3 * PALM_PI / 2;
    if (y == 0) return x > 0 ? 0.0 : PALM_PI;
    const double a = std::atan2(static_cast<double>(y), static_cast<double>(x));
    return y < 0 ? a + 2 * PALM_PI : a;
}

void ConvertToPloar(std::vector<_position>& contour, const _point<int>& centre) {
    for (_position& p : contour) {
        const double dy = static_cast<double>(centre.y - p.y);
        const double dx = static_cast<double>(p.x - centre.x);
        p.radius = std::sqrt(dy * dy + dx * dx);
        p.angle = CartToAngle(centre.y - p.y, centre.x - p.x);
    }
}

double GetRotateAngle(const _point<int>& p, const _point<int>& q) {
    if (p.y == q.y) return 0.0;
    if (p.x == q.x) return PALM_PI / 2;
    const double a = std::atan(std::fabs(static_cast<double>(p.y - q.y)) / std::fabs(static_cast<double>(q.x - p.x)));
    return q.y < p.y ? a : -a;
}

}  // namespace palm_share
