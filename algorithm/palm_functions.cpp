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

// Per-thread work image of a morphology operation; re-created when a call
// brings another size (a first-call-only size would read past a smaller buffer).
palm_image& work_image(palm_image& work, int width, int height) {
    if (!work.IsValid() || work.GetWidth() != width || work.GetHeight() != height)
        work.Create(width, height, static_cast<unsigned char>(BLACK));
    else
        work.SetData(BLACK);
    return work;
}

// 3 x 3 erosion (all nine non-zero) or dilation (any of nine equal to 255) of
// `src` into the interior of `dst`; `dst` is black on entry. Done separably:
// a vertical pass over three rows into a row buffer, then a horizontal pass.
void erode_3x3(const unsigned char* src, unsigned char* dst, int w, int h) {
    std::unique_ptr<unsigned char[]> column(new unsigned char[w]);
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* a = src + (y - 1) * w;
        const unsigned char* b = a + w;
        const unsigned char* c = b + w;
        for (int x = 0; x < w; ++x) column[x] = (a[x] != 0 && b[x] != 0 && c[x] != 0);
        unsigned char* out = dst + y * w;
        for (int x = 1; x < w - 1; ++x) out[x] = (column[x - 1] & column[x] & column[x + 1]) ? WHITE : BLACK;
    }
}

void dilate_3x3(const unsigned char* src, unsigned char* dst, int w, int h) {
    std::unique_ptr<unsigned char[]> column(new unsigned char[w]);
    for (int y = 1; y < h - 1; ++y) {
        const unsigned char* a = src + (y - 1) * w;
        const unsigned char* b = a + w;
        const unsigned char* c = b + w;
        for (int x = 0; x < w; ++x) column[x] = (a[x] == WHITE || b[x] == WHITE || c[x] == WHITE);
        unsigned char* out = dst + y * w;
        for (int x = 1; x < w - 1; ++x) out[x] = (column[x - 1] | column[x] | column[x + 1]) ? WHITE : BLACK;
    }
}

bool inside(int x, int y, int w, int h) { return x >= 0 && y >= 0 && x < w && y < h; }

}  // namespace

void palm_image::AdaptiveThreshold() {
    if (!IsValid()) return;
    const int n = GetSize();
    // Histogram and value x count, per call (so per thread).
    uint32_t hist[256] = {};
    uint32_t weighted[256] = {};
    for (int i = 0; i < n; ++i) ++hist[data[i]];
    int lo = 0;
    while (hist[lo] == 0) ++lo;
    int hi = 255;
    while (hist[hi] == 0) --hi;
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
    for (int i = 0; i < n; ++i) data[i] = data[i] > level ? WHITE : BLACK;
}

void palm_image::SusanSmooth(palm_image& mask) const {
    if (!IsValid() || !mask.IsValid()) return;
    const int w = width, h = height;
    if (mask.GetWidth() != w || mask.GetHeight() != h || w <= 6 || h <= 6) return;
    const susan_tables& t = g_susan();
    const int* c = t.exp_matrix + 255;  // c[d] for d = -255 ... 255
    // Half widths of the 37-pixel circular mask on rows -3 ... +3.
    static constexpr int HALF_WIDTH[7] = {1, 2, 3, 3, 3, 2, 1};
    unsigned char* m = mask.GetBuffer();
    for (int y = 3; y <= h - 4; ++y) {
        for (int x = 3; x <= w - 4; ++x) {
            if (m[y * w + x] != WHITE) continue;
            const int centre = data[y * w + x];
            int sum = t.exp_matrix_12[255 - centre];
            for (int r = 0; r < 7; ++r) {
                const unsigned char* row = data + (y + r - 3) * w + x;
                for (int dx = -HALF_WIDTH[r]; dx <= HALF_WIDTH[r]; ++dx) sum += c[row[dx] - centre];
            }
            if (sum <= SUSAN_EDGE_LIMIT) m[y * w + x] = BLACK;
        }
    }
}

void palm_image::OpenImage_3_3() {
    if (!IsValid() || width < 3 || height < 3) return;
    thread_local palm_image work;
    palm_image& tmp = work_image(work, width, height);
    erode_3x3(data, tmp.GetBuffer(), width, height);
    std::memset(data, BLACK, GetSize());
    dilate_3x3(tmp.GetBuffer(), data, width, height);
}

void palm_image::CloseImage_3_3() {
    if (!IsValid() || width < 3 || height < 3) return;
    thread_local palm_image work;
    palm_image& tmp = work_image(work, width, height);
    dilate_3x3(data, tmp.GetBuffer(), width, height);
    std::memset(data, BLACK, GetSize());
    erode_3x3(tmp.GetBuffer(), data, width, height);
}

void palm_image::CloseImage_3_1() {
    if (!IsValid() || width < 3 || height < 3) return;
    const int w = width, h = height;
    palm_image tmp(w, h, nullptr);
    if (!tmp.IsValid()) return;
    unsigned char* t = tmp.GetBuffer();
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            t[i] = (data[i - w] == WHITE || data[i] == WHITE || data[i + w] == WHITE) ? WHITE : BLACK;
        }
    std::memset(data, BLACK, GetSize());
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            data[i] = (t[i - w] != 0 && t[i] != 0 && t[i + w] != 0) ? WHITE : BLACK;
        }
}

int palm_image::RetainLargestRegion() {
    if (!IsValid()) return 0;
    const int w = width, h = height, n = GetSize();
    std::unique_ptr<int[]> queue(new (std::nothrow) int[static_cast<size_t>(n) * 2]);
    std::unique_ptr<int[]> label(new (std::nothrow) int[n]);
    if (!queue || !label) return 0;
    std::memset(label.get(), 0, sizeof(int) * static_cast<size_t>(n));

    int next_label = 0, largest_label = 0, largest_size = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (data[y * w + x] == 0 || label[y * w + x] != 0) continue;
            const int id = ++next_label;
            label[y * w + x] = id;
            int head = 0, tail = 0;
            queue[2 * tail] = y;
            queue[2 * tail + 1] = x;
            ++tail;
            while (head < tail) {
                const int cy = queue[2 * head], cx = queue[2 * head + 1];
                ++head;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int ny = cy + dy, nx = cx + dx;
                        if (!inside(nx, ny, w, h)) continue;
                        const int k = ny * w + nx;
                        if (data[k] == 0 || label[k] != 0) continue;
                        label[k] = id;
                        queue[2 * tail] = ny;
                        queue[2 * tail + 1] = nx;
                        // A region that fills the whole image is not a palm
                        // on a background: give up and leave the image alone.
                        if (++tail >= n) return 0;
                    }
            }
            if (tail >= n) return 0;
            if (tail >= largest_size) {
                largest_size = tail;
                largest_label = id;
            }
        }
    }
    for (int i = 0; i < n; ++i)
        if (label[i] != largest_label) data[i] = BLACK;
    return largest_size;
}

_point<int> palm_image::GetCentroid() const {
    if (!IsValid()) return {-1, -1};
    long long sx = 0, sy = 0, count = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = data + y * width;
        for (int x = 0; x < width; ++x)
            if (row[x] == WHITE) {
                sx += x;
                sy += y;
                ++count;
            }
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
                const int minor = o.rounded ? static_cast<int>(std::floor(acc + 0.5)) : static_cast<int>(acc);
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
    palm_image copy(w, h, data);
    if (!copy.IsValid()) return;
    const unsigned char* c = copy.GetBuffer();
    std::memset(data, BLACK, GetSize());
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            if (c[i] != WHITE) continue;
            bool all = c[i - w] == WHITE && c[i - 1] == WHITE && c[i + 1] == WHITE && c[i + w] == WHITE;
            if (type == 8)
                all = all && c[i - w - 1] == WHITE && c[i - w + 1] == WHITE && c[i + w - 1] == WHITE &&
                      c[i + w + 1] == WHITE;
            data[i] = all ? BLACK : WHITE;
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
