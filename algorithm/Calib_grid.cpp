// Grid target extraction: from one grey-stretched image of the calibration
// target to the two labelled curve images and the 64 refined crossings. The
// lines are found as directional edges, cleaned of specks, widened along their
// own direction so that broken strokes join, labelled, and grouped: a region
// that does not cross at least eight regions of the other direction is not a
// grid line, and lines reaching beyond the other family's extent are dropped
// until exactly eight remain per direction. Crossings are measured on the
// widened lines and refined on the grey image; the curve images are then cut
// down to the thinned edges.
#include "algorithm/Calib_grid.h"

#include <cstring>

#include "algorithm/Calib_refine.h"

namespace palm_algorithm {

namespace {

// Lines per direction the target must yield; eight of each gives the 64 crossings.
constexpr int GRID_LINES = 8;
constexpr int CROSSINGS = GRID_LINES * GRID_LINES;
// t and r below are differences of three-pixel sums. Three 100s above and three 70s below give t =
// 90, which is an edge.
constexpr int EDGE_THRESHOLD = 79;     // a 3-pixel row-sum difference above this is an edge
// Also the capacity of RemoveSmallRegion's fixed queue: a search stops as soon as it has collected
// this many pixels.
constexpr int SMALL_REGION = 20;       // regions below this many pixels are specks
constexpr int LABEL_LIMIT = 50;        // labels must fit a byte with room for renumbering
// The value of an edge pixel. Thinning, PN and PT compare against it, so they see label values as
// background.
constexpr unsigned char EDGE = 255;

bool same_size(const palm_image& a, const palm_image& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
}

// Makes `img` a zero image of the given size unless it already has it.
void ensure_size(palm_image& img, int w, int h) {
    if (!img.IsValid() || img.GetWidth() != w || img.GetHeight() != h) img.Create(w, h, static_cast<unsigned char>(0));
}

void ensure_crossing_matrix(matrix<double>& m) {
    // Replaces the matrix with a fresh 64 x 2 one whenever its shape or storage differs.
    if (m.rows != CROSSINGS || m.cols != 2 || m.data == nullptr) m = matrix<double>(CROSSINGS, 2);
}

// The eight neighbours in scan order: row above left to right, the same row
// left and right, row below left to right.
constexpr int NEIGHBOUR_DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
// Offset pairs shared by both region searches for 8-connectivity.
constexpr int NEIGHBOUR_DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// Pixel or 0 outside the image.
int pixel_or_zero(const palm_image& img, int x, int y) {
    // Neighbours outside the image read as background, so border pixels count fewer set
    // neighbours.
    if (x < 0 || y < 0 || x >= img.GetWidth() || y >= img.GetHeight()) return 0;
    return img.GetBuffer()[y * img.GetWidth() + x];
}

int neighbours_set(const int ring[8]) {
    int n = 0;
    // Counts ring entries equal to EDGE; label values do not count.
    for (int k = 0; k < 8; ++k) n += ring[k] == EDGE;
    return n;
}

int rising_transitions(const int ring[8]) {
    int n = 0;
    // The pair (7, 0) wraps through % 8. A ring with only N and E set gives 2: NE to E and NW to
    // N.
    for (int k = 0; k < 8; ++k) n += ring[k] == 0 && ring[(k + 1) % 8] == EDGE;
    return n;
}

// Neighbours in the cyclic order N, NE, E, SE, S, SW, W, NW.
void ring_of(const palm_image& img, int x, int y, int ring[8]) {
    ring[0] = pixel_or_zero(img, x, y - 1);
    ring[1] = pixel_or_zero(img, x + 1, y - 1);
    ring[2] = pixel_or_zero(img, x + 1, y);
    ring[3] = pixel_or_zero(img, x + 1, y + 1);
    ring[4] = pixel_or_zero(img, x, y + 1);
    ring[5] = pixel_or_zero(img, x - 1, y + 1);
    ring[6] = pixel_or_zero(img, x - 1, y);
    ring[7] = pixel_or_zero(img, x - 1, y - 1);
}

// Indices into a ring filled by ring_of.
enum { N_, NE_, E_, SE_, S_, SW_, W_, NW_ };

// The crossing table: entry (h - 1, v - 1) is 1 where horizontal region h and
// vertical region v share a pixel.
struct crossing_table {
    // Region counts. Both must be set before build, and region labels 1..nh and 1..nv map to
    // indices 0..n-1.
    int nh = 0, nv = 0;
    std::vector<unsigned char> cells;  // row v, column h

    void build(const palm_image& H, const palm_image& V) {
        // Every build starts from zeros, so lines whose pixels were cleared stop counting as
        // crossings.
        cells.assign(size_t(nh) * nv, 0);
        const unsigned char* h = H.GetBuffer();
        const unsigned char* v = V.GetBuffer();
        for (int i = 0; i < H.GetSize(); ++i)
            if (h[i] != 0 && v[i] != 0 && h[i] <= nh && v[i] <= nv) cells[size_t(v[i] - 1) * nh + (h[i] - 1)] = 1;
    }
    // Number of distinct vertical regions that horizontal region h (0-based) shares a pixel with.
    int crossings_of_horizontal(int h) const {
        int n = 0;
        for (int v = 0; v < nv; ++v) n += cells[size_t(v) * nh + h];
        return n;
    }
    int crossings_of_vertical(int v) const {
        int n = 0;
        for (int h = 0; h < nh; ++h) n += cells[size_t(v) * nh + h];
        return n;
    }
};

void clear_label(palm_image& img, int label) {
    unsigned char* p = img.GetBuffer();
    for (int i = 0; i < img.GetSize(); ++i)
        if (p[i] == label) p[i] = 0;
}

// Clears each pixel whose label was dropped or lies beyond the range of flags.
void clear_dropped(palm_image& img, const std::vector<int>& flags) {
    unsigned char* p = img.GetBuffer();
    for (int i = 0; i < img.GetSize(); ++i)
        if (p[i] != 0 && (p[i] > int(flags.size()) || flags[p[i] - 1] == 0)) p[i] = 0;
}

int kept_count(const std::vector<int>& flags) {
    int n = 0;
    for (int f : flags) n += f != 0;
    return n;
}

// Renumbers the kept labels 1.. in the order of their mean coordinate (rows
// for horizontal lines, columns for vertical ones).
void reorder_labels(palm_image& img, const std::vector<int>& flags, bool by_row) {
    // flags[k] belongs to label k + 1. K is the label count from before any line was dropped.
    const int K = static_cast<int>(flags.size());
    if (K == 0 || !img.IsValid()) return;
    std::vector<long long> count(K, 0), sum(K, 0);
    const int w = img.GetWidth(), h = img.GetHeight();
    const unsigned char* px = img.GetBuffer();
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = px + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int l = row[x];
            if (l == 0 || l > K) continue;
            ++count[l - 1];
            sum[l - 1] += by_row ? y : x;
        }
    }
    std::vector<int> labels, means;
    for (int k = 0; k < K; ++k)
        if (flags[k] != 0) {
            labels.push_back(k + 1);
            // The mean uses integer division, and a kept label with no pixels gets 0, so it sorts
            // first.
            means.push_back(count[k] ? static_cast<int>(sum[k] / count[k]) : 0);
        }
    // Exchange sort: a later entry with a strictly smaller mean swaps in.
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            if (means[j] < means[i]) {
                std::swap(means[i], means[j]);
                std::swap(labels[i], labels[j]);
            }
    // Maps old labels to new ones; dropped labels map to 0. For example, kept labels 2, 5 and 7
    // with means 300, 40 and 120 become 3, 1 and 2.
    unsigned char new_label[256] = {};
    for (size_t i = 0; i < labels.size(); ++i) new_label[labels[i]] = static_cast<unsigned char>(i + 1);
    unsigned char* p = img.GetBuffer();
    for (int i = 0; i < img.GetSize(); ++i)
        if (p[i] != 0 && p[i] <= K) p[i] = new_label[p[i]];
}

// Drops every kept line with a pixel outside [lo, hi] along the given axis.
bool drop_lines_outside(palm_image& lines, int lo, int hi, bool rows, int& count, std::vector<int>& flags) {
    // One pixel outside [lo, hi] drops the whole line. clear_label removes its remaining pixels at
    // once, so count falls only once per line.
    bool dropped = false;
    const int w = lines.GetWidth(), h = lines.GetHeight();
    const unsigned char* px = lines.GetBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int l = px[size_t(y) * w + x];
            if (l == 0 || l > int(flags.size()) || flags[l - 1] == 0) continue;
            const int at = rows ? y : x;
            if (at >= lo && at <= hi) continue;
            flags[l - 1] = 0;
            --count;
            clear_label(lines, l);
            dropped = true;
        }
    return dropped;
}

// The first and last row (or column) holding a non-zero pixel; lo > hi when none.
void extent_of(const palm_image& img, bool rows, int& lo, int& hi) {
    // An empty image leaves lo = 1 and hi = 0.
    lo = 1;
    hi = 0;
    bool found = false;
    const int w = img.GetWidth(), h = img.GetHeight();
    const unsigned char* px = img.GetBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (px[size_t(y) * w + x] == 0) continue;
            const int at = rows ? y : x;
            if (!found || at < lo) lo = at;
            if (!found || at > hi) hi = at;
            found = true;
        }
}

}  // namespace

// t compares the row above with the row below and responds to horizontal edges; r compares the
// left column with the right one and responds to vertical edges. The larger one wins if it exceeds
// the threshold, and a tie above the threshold marks both. For example, t = 120 and r = 90 mark
// only He.
void HoriVertEdge(const palm_image& image, palm_image& He, palm_image& Ve) {
    if (!image.IsValid() || !same_size(image, He) || !same_size(image, Ve)) return;
    const int w = image.GetWidth(), h = image.GetHeight();
    // Border rows and columns are never written here, so they keep whatever He and Ve held before.
    for (int y = 1; y <= h - 2; ++y) {
        const unsigned char* up = image[y - 1];
        const unsigned char* mid = image[y];
        const unsigned char* down = image[y + 1];
        unsigned char* he = He[y];
        unsigned char* ve = Ve[y];
        for (int x = 1; x <= w - 2; ++x) {
            int t = (up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]);
            int r = (up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]);
            t = t < 0 ? -t : t;
            r = r < 0 ? -r : r;
            unsigned char hv = 0, vv = 0;
            if (t == r && t > EDGE_THRESHOLD) {
                hv = vv = EDGE;
            } else if (t > EDGE_THRESHOLD && r < t) {
                hv = EDGE;
            } else if (r > EDGE_THRESHOLD && t < r) {
                vv = EDGE;
            }
            he[x] = hv;
            ve[x] = vv;
        }
    }
}

void RemoveSmallRegion(palm_image& image) {
    if (!image.IsValid()) return;
    const int w = image.GetWidth(), h = image.GetHeight();
    unsigned char* p = image.GetBuffer();
    // A pixel is marked visited once a search has settled it, either cleared or proven to lie in a
    // large region.
    std::vector<unsigned char> visited(size_t(w) * h, 0);
    // Per-search stamp: pixels found by an earlier search that reached the
    // limit stay searchable for later ones.
    std::vector<int> stamp(size_t(w) * h, 0);
    int queue[SMALL_REGION];
    int search = 0;
    // Regions are visited in raster order of their first unvisited pixel.
    for (int start = 0; start < w * h; ++start) {
        if (p[start] == 0 || visited[start]) continue;
        ++search;
        int n = 0;
        queue[n++] = start;
        stamp[start] = search;
        bool big = false;
        for (int head = 0; head < n && !big; ++head) {
            const int cx = queue[head] % w, cy = queue[head] / w;
            for (int k = 0; k < 8; ++k) {
                const int x = cx + NEIGHBOUR_DX[k], y = cy + NEIGHBOUR_DY[k];
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const int at = y * w + x;
                if (p[at] == 0 || stamp[at] == search) continue;
                stamp[at] = search;
                queue[n++] = at;
                // Reaching 20 pixels proves the region is no speck, so the search stops early.
                if (n == SMALL_REGION) {
                    big = true;
                    break;
                }
            }
        }
        for (int i = 0; i < n; ++i) {
            visited[queue[i]] = 1;
            // When big stays false, the breadth-first search ran out of pixels below 20, so the
            // whole region is known and cleared.
            if (!big) p[queue[i]] = 0;
        }
    }
}

void Dilate(palm_image& image, int width, int height) {
    if (!image.IsValid() || width < 1 || height < 1) return;
    // Every window reads this unchanged copy, so growth never spreads from pixels filled earlier
    // in the same call.
    const palm_image before(image);
    const int w = image.GetWidth(), h = image.GetHeight();
    // The half sizes round down, so width 7 gives b = 3 and a 7-pixel window, while width 4 gives
    // b = 2 and a 5-pixel window.
    const int a = height / 2, b = width / 2;
    const unsigned char* src = before.GetBuffer();
    unsigned char* dst = image.GetBuffer();
    for (int y = a; y < h - a; ++y)
        for (int x = b; x < w - b; ++x) {
            // Existing non-zero values, including labels, are left as they are.
            if (src[size_t(y) * w + x] != 0) continue;
            unsigned char found = 0;
            for (int yy = y - a; yy <= y + a && found == 0; ++yy) {
                const unsigned char* row = src + size_t(yy) * w;
                for (int xx = x - b; xx <= x + b; ++xx)
                    if (row[xx] != 0) {
                        found = row[xx];
                        break;
                    }
            }
            dst[size_t(y) * w + x] = found;
        }
}

// Breadth-first flood fill with 8-connectivity. Labels follow the raster order of each region's
// first pixel.
int LabelRegion(const palm_image& in, palm_image& labels) {
    if (!in.IsValid() || !same_size(in, labels)) return 0;
    const int w = in.GetWidth(), h = in.GetHeight();
    const int capacity = w * h;
    const unsigned char* src = in.GetBuffer();
    unsigned char* lab = labels.GetBuffer();
    std::vector<int> queue(capacity);
    int next = 0;
    for (int start = 0; start < capacity; ++start) {
        if (src[start] == 0 || lab[start] != 0) continue;
        ++next;
        lab[start] = static_cast<unsigned char>(next);
        int head = 0, tail = 0;
        queue[tail++] = start;
        while (head < tail) {
            const int cx = queue[head] % w, cy = queue[head] / w;
            ++head;
            for (int k = 0; k < 8; ++k) {
                const int x = cx + NEIGHBOUR_DX[k], y = cy + NEIGHBOUR_DY[k];
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const int at = y * w + x;
                if (src[at] == 0 || lab[at] != 0) continue;
                lab[at] = static_cast<unsigned char>(next);
                queue[tail++] = at;
                if (tail >= capacity) return 0;  // a region covering the whole image
            }
        }
        // Checked once each region is complete, so finishing the 50th region returns 0.
        if (next >= LABEL_LIMIT) return 0;
    }
    return next;
}

bool DeleteExtraHoriLine(palm_image& H, const palm_image& V, int& count, std::vector<int>& flags) {
    if (!H.IsValid() || !same_size(H, V)) return false;
    int lo, hi;
    // Horizontal lines are kept only within the rows that the vertical lines span.
    extent_of(V, true, lo, hi);
    return drop_lines_outside(H, lo, hi, true, count, flags);
}

bool DeleteExtraVertLine(const palm_image& H, palm_image& V, int& count, std::vector<int>& flags) {
    if (!V.IsValid() || !same_size(H, V)) return false;
    int lo, hi;
    extent_of(H, false, lo, hi);
    return drop_lines_outside(V, lo, hi, false, count, flags);
}

void ReorderHoriLabel(palm_image& labels, std::vector<int> flags) { reorder_labels(labels, flags, true); }

void ReorderVertLabel(palm_image& labels, std::vector<int> flags) { reorder_labels(labels, flags, false); }

// Each pass drops horizontal regions that cross fewer than eight vertical regions, then does the
// same for vertical ones. Any drop lowers the counts of the remaining lines, so the table is
// rebuilt and the pass repeats. When nothing drops and more than eight remain in a direction,
// lines reaching beyond the other family's extent are removed. The loop ends at eight and eight,
// at too few, or when nothing changes.
int CurveGrouping(const palm_image& Dh, const palm_image& Dv, palm_image& H, palm_image& V) {
    if (!Dh.IsValid() || !same_size(Dh, Dv) || !same_size(Dh, H) || !same_size(Dh, V)) return 0;
    const int nH = LabelRegion(Dh, H);
    const int nV = LabelRegion(Dv, V);
    // A LabelRegion failure returns 0, which also ends here.
    if (nH < GRID_LINES || nV < GRID_LINES) return 0;

    std::vector<int> flags_h(nH, 1), flags_v(nV, 1);
    crossing_table table;
    table.nh = nH;
    table.nv = nV;
    table.build(H, V);

    for (;;) {
        int kept_h = 0, kept_v = 0;
        bool changed = false;
        for (int h = 0; h < nH; ++h) {
            if (!flags_h[h]) continue;
            if (table.crossings_of_horizontal(h) < GRID_LINES) {
                flags_h[h] = 0;
                clear_label(H, h + 1);
                changed = true;
            } else {
                ++kept_h;
            }
        }
        // With too few horizontal lines the vertical check is skipped. kept_v then stays 0, and
        // the break below follows.
        if (kept_h >= GRID_LINES) {
            for (int v = 0; v < nV; ++v) {
                if (!flags_v[v]) continue;
                if (table.crossings_of_vertical(v) < GRID_LINES) {
                    flags_v[v] = 0;
                    clear_label(V, v + 1);
                    changed = true;
                } else {
                    ++kept_v;
                }
            }
        }
        if (kept_h < GRID_LINES || kept_v < GRID_LINES) break;
        if (changed) {
            table.build(H, V);
            continue;
        }
        if (kept_h == GRID_LINES && kept_v == GRID_LINES) break;
        const bool dropped_h = DeleteExtraHoriLine(H, V, kept_h, flags_h);
        const bool dropped_v = DeleteExtraVertLine(H, V, kept_v, flags_v);
        // With no progress and more than eight lines left, the loop stops and the count checks
        // below fail.
        if (!dropped_h && !dropped_v) break;
        table.build(H, V);
    }

    const int final_h = kept_count(flags_h);
    clear_dropped(H, flags_h);
    // Returning here leaves V with the pixels of its dropped labels still in place.
    if (final_h != GRID_LINES) return 0;
    const int final_v = kept_count(flags_v);
    clear_dropped(V, flags_v);
    if (final_v != GRID_LINES) return 0;

    ReorderHoriLabel(H, flags_h);
    ReorderVertLabel(V, flags_v);
    return 1;
}

int GetCrossPoint(const palm_image& H, const palm_image& V, matrix<double>& crossings) {
    ensure_crossing_matrix(crossings);
    for (int k = 0; k < CROSSINGS * 2; ++k) crossings.data[k] = 0.0;
    if (!H.IsValid() || !same_size(H, V)) return 0;
    int counter[CROSSINGS] = {};
    const int w = H.GetWidth(), h = H.GetHeight();
    const unsigned char* hp = H.GetBuffer();
    const unsigned char* vp = V.GetBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int hl = hp[size_t(y) * w + x], vl = vp[size_t(y) * w + x];
            if (hl == 0 || vl == 0 || hl > GRID_LINES || vl > GRID_LINES) continue;
            // Row k holds horizontal line hl and vertical line vl. For example, hl = 2 and vl = 3
            // give k = 10.
            const int k = GRID_LINES * (hl - 1) + (vl - 1);
            crossings[k][0] += x;
            crossings[k][1] += y;
            ++counter[k];
        }
    for (int k = 0; k < CROSSINGS; ++k) {
        // Returning here leaves the earlier rows already divided and the later rows still holding
        // raw sums.
        if (counter[k] == 0) return 0;
        crossings[k][0] /= counter[k];
        crossings[k][1] /= counter[k];
    }
    return 1;
}

int PN(const palm_image& image, int x, int y) {
    int ring[8];
    ring_of(image, x, y, ring);
    return neighbours_set(ring);
}

int PT(const palm_image& image, int x, int y) {
    int ring[8];
    ring_of(image, x, y, ring);
    return rising_transitions(ring);
}

// Two alternating sub-passes mark removable pixels and clear them only after the whole pass. Each
// pass therefore decides on the image as it stood before that pass, even though px points into the
// live buffer.
void Thinning(palm_image& image) {
    if (!image.IsValid()) return;
    const int w = image.GetWidth(), h = image.GetHeight();
    std::vector<int> marked;
    marked.reserve(size_t(w) * h);
    auto remove_marked = [&]() {
        unsigned char* p = image.GetBuffer();
        for (int at : marked) p[at] = 0;
        const bool any = !marked.empty();
        marked.clear();
        return any;
    };
    const unsigned char* px = image.GetBuffer();
    // One sub-iteration: every decision on the image as it was before it.
    auto pass = [&](int min_neighbours, bool first) {
        for (int y = 1; y <= h - 2; ++y)
            for (int x = 1; x <= w - 2; ++x) {
                if (px[size_t(y) * w + x] == 0) continue;
                int r[8];
                ring_of(image, x, y, r);
                const int B = neighbours_set(r);
                // A removed pixel needs 2 (or 3) to 6 set neighbours and exactly one rising
                // transition. This keeps stroke ends and avoids splitting a stroke.
                if (B < min_neighbours || B > 6 || rising_transitions(r) != 1) continue;
                // The first pass removes pixels whose east or south neighbour is clear, or whose
                // west and north neighbours are both clear. The second pass mirrors this.
                const bool side = first ? (r[E_] == 0 || r[S_] == 0 || (r[W_] == 0 && r[N_] == 0))
                                        : (r[N_] == 0 || r[W_] == 0 || (r[E_] == 0 && r[S_] == 0));
                if (side) marked.push_back(y * w + x);
            }
        return remove_marked();
    };
    for (;;) {
        const bool removed1 = pass(2, true);
        const bool removed2 = pass(3, false);
        if (!removed1 && !removed2) break;
    }
    // Staircase clean-up: a corner pixel of a diagonal step is redundant.
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
            if (px[size_t(y) * w + x] == 0) continue;
            int r[8];
            ring_of(image, x, y, r);
            // All four patterns are checked on the image before any pixel is removed, since the
            // marked pixels are cleared only afterwards.
            if ((r[W_] == EDGE && r[S_] == EDGE && r[NE_] == 0) || (r[E_] == EDGE && r[S_] == EDGE && r[NW_] == 0) ||
                (r[W_] == EDGE && r[N_] == EDGE && r[SE_] == 0) || (r[E_] == EDGE && r[N_] == EDGE && r[SW_] == 0))
                marked.push_back(y * w + x);
        }
    remove_marked();
}

int ExtractCurveAndPoints(const palm_image& image, palm_image& H, palm_image& V, matrix<double>& crossings) {
    if (!image.IsValid()) return 0;
    const int w = image.GetWidth(), h = image.GetHeight();
    ensure_size(H, w, h);
    ensure_size(V, w, h);
    ensure_crossing_matrix(crossings);
    palm_image Eh(w, h, nullptr), Ev(w, h, nullptr);
    HoriVertEdge(image, Eh, Ev);
    RemoveSmallRegion(Eh);
    RemoveSmallRegion(Ev);
    // Dh and Dv are copies so that Eh and Ev keep the undilated edges for thinning at the end.
    palm_image Dh(Eh), Dv(Ev);
    // A 7 x 3 window joins gaps along the rows of horizontal strokes; 3 x 7 does the same down the
    // columns of vertical strokes.
    Dilate(Dh, 7, 3);
    Dilate(Dv, 3, 7);
    if (!CurveGrouping(Dh, Dv, H, V)) return 0;
    if (!GetCrossPoint(H, V, crossings)) return 0;
    // The starting values are copied because the refinement writes its results into crossings
    // itself.
    const matrix<double> start(crossings);
    RefineCrossPoint(image, start, crossings);
    Thinning(Eh);
    Thinning(Ev);
    unsigned char* hp = H.GetBuffer();
    unsigned char* vp = V.GetBuffer();
    const unsigned char* ehp = Eh.GetBuffer();
    const unsigned char* evp = Ev.GetBuffer();
    for (int i = 0; i < w * h; ++i) {
        // ANDing with 255 keeps a label where the thinned edge survives and sets 0 elsewhere,
        // since labels are below 256.
        hp[i] &= ehp[i];
        vp[i] &= evp[i];
    }
    return 1;
}

}  // namespace palm_algorithm
