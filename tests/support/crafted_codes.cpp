// Crafted codes and the algorithm stand-in that serves them (see crafted_codes.h).
// Regions handed out by the stand-in are tiny images that carry the row index,
// the kind of region and the tilt number, so that its extractor can answer the
// row's code for them.
#include "tests/support/crafted_codes.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace palm_test {

namespace {

// The kind is stored in byte 3 of each region image, and extract chooses which code to answer by
// that byte.
enum region_kind : unsigned char { PRINT_REGION = 1, VEIN_REGION = 2, TILTED_PRINT = 3, TILTED_VEIN = 4 };
constexpr int TAG_BYTES = 6;

// The region is a one-row image of six bytes. Bytes 0–2 hold the row index, low byte first, so
// tag_of reads regions the same way as frames; index 5 is written as 05 00 00. Byte 3 holds the
// kind and byte 4 the tilt.
palm_share::palm_image region_image(int index, region_kind kind, int tilt) {
    unsigned char bytes[TAG_BYTES] = {
        static_cast<unsigned char>(index & 0xFF),         static_cast<unsigned char>((index >> 8) & 0xFF),
        static_cast<unsigned char>((index >> 16) & 0xFF), static_cast<unsigned char>(kind),
        static_cast<unsigned char>(tilt),                 0xA5,
    };
    return palm_share::palm_image(TAG_BYTES, 1, bytes);
}

}  // namespace

// order starts as BITS zeros, is filled with 0..3071 and then shuffled. fresh therefore hands out
// disjoint positions in a random order. The base code is drawn first, so one seed fixes both the
// base code and the order.
code_space::code_space(uint32_t seed) : random(seed), order(BITS) {
    base_code = random_code();
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
}

palm_feature::single_feature code_space::random_code() {
    palm_feature::single_feature code;
    // Each code word takes one 32-bit draw from mt19937.
    for (int w = 0; w < palm_feature::single_feature::CODE_WORDS; ++w) code.code[w] = static_cast<uint32_t>(random());
    return code;
}

std::vector<int> code_space::fresh(int bits) {
    // Fails without moving next. For example, after 3000 positions are taken, fresh(100) throws.
    if (next + static_cast<size_t>(bits) > order.size()) throw std::out_of_range("code space exhausted");
    std::vector<int> taken(order.begin() + static_cast<long>(next), order.begin() + static_cast<long>(next + bits));
    next += static_cast<size_t>(bits);
    return taken;
}

palm_feature::single_feature code_space::code(const std::vector<int>& flipped) const { return flip(base_code, flipped); }

// Sorted copies feed set_symmetric_difference, which keeps positions that appear in exactly one
// set. For example, {1,5} and {5,9} give {1,9}.
std::vector<int> combine(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> sa(a), sb(b), out;
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    std::set_symmetric_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(out));
    return out;
}

palm_feature::single_feature flip(const palm_feature::single_feature& code, const std::vector<int>& bits) {
    palm_feature::single_feature out(code);
    // Bit b sits in word b / 32 at position b % 32, so bit 70 is word 2, bit 6. A position listed
    // twice cancels out.
    for (int b : bits) out.code[b / 32] ^= 1u << (b % 32);
    return out;
}

int crafted_algorithms::add(const crafted_frame& row) {
    rows.push_back(row);
    return static_cast<int>(rows.size()) - 1;
}

// Overwrites the first four pixels of both images with the index, low byte first, followed by
// 0x5A. The buffer size is not checked.
void crafted_algorithms::tag(palm_share::frame_info& frame, int index) {
    for (palm_share::palm_image* image : {&frame.first, &frame.second}) {
        unsigned char* p = image->GetBuffer();
        p[0] = static_cast<unsigned char>(index & 0xFF);
        p[1] = static_cast<unsigned char>((index >> 8) & 0xFF);
        p[2] = static_cast<unsigned char>((index >> 16) & 0xFF);
        p[3] = 0x5A;
    }
}

// Answers -1 for an invalid image or one under four bytes; otherwise answers the 24-bit index.
int crafted_algorithms::tag_of(const palm_share::CYImage& image) {
    if (!image.IsValid() || image.GetSize() < 4) return -1;
    const unsigned char* p = image.GetBuffer();
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

const crafted_frame* crafted_algorithms::find_index(int index) const {
    return index >= 0 && index < static_cast<int>(rows.size()) ? &rows[static_cast<size_t>(index)] : nullptr;
}

const crafted_frame* crafted_algorithms::find(const palm_share::CYImage& image) const {
    return find_index(tag_of(image));
}

int crafted_algorithms::index_of(const palm_share::CYImage& frame_image) const {
    return in_order ? current : tag_of(frame_image);
}

int crafted_algorithms::pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results) {
    ++pre_checks;
    // current starts at -1, so the first call serves row 0. current stops at the last row, so
    // later frames repeat that row. With an empty table no row is found and the verdict is 1.
    if (in_order && current + 1 < static_cast<int>(rows.size())) ++current;
    const crafted_frame* row = find_index(index_of(image));
    const int verdict = row ? row->pre_check : 1;
    // Verdict 0 gives a white ratio of 60, verdict 1 gives 10, and any other verdict gives 150.
    results.white_ratio = verdict == 0 ? 60.0 : (verdict == 1 ? 10.0 : 150.0);
    return verdict;
}

int crafted_algorithms::pre_check_tevu_enroll(const palm_share::palm_image& image,
                                              palm_struct::_crop_results& results, std::string&) {
    return pre_check(image, results);
}

int crafted_algorithms::crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
                             palm_struct::_crop_results& results) {
    const int index = index_of(frame.second);
    const crafted_frame* row = find_index(index);
    if (!row) return 3;
    // The key points are set before the crop verdict, so a failing crop still reports them.
    results.nir.raw.key_points[0] = row->key0;
    results.nir.raw.key_points[1] = row->key1;
    // The placement travels in the offset, as the real crop leaves it.
    results.center_offset = {static_cast<int>(row->placement), index};
    // A nonzero crop verdict is returned with no regions added.
    if (row->crop != 0) return row->crop;
    palm_share::image_pair pair;
    pair.first = region_image(index, PRINT_REGION, 0);
    pair.second = region_image(index, VEIN_REGION, 0);
    regions.push_back(pair);
    return 0;
}

palm_algorithm::palm_position crafted_algorithms::palm_pos(const palm_struct::_crop_results& results) {
    return palm_algorithm::palm_position(results.center_offset.x);
}

int crafted_algorithms::extract(const palm_share::palm_image& region, palm_feature::single_feature& code) {
    ++extractions;
    // Only six-byte images count as regions, so a tagged full frame is never taken for one.
    if (!region.IsValid() || region.GetSize() != TAG_BYTES) return 0;
    const crafted_frame* row = find(region);
    if (!row) return 0;
    const unsigned char* p = region.GetBuffer();
    // Masking keeps the tilt in 0..3, which indexes the four-entry tilt arrays.
    const int tilt = p[4] & 3;
    switch (p[3]) {
    case PRINT_REGION: code = row->print; return 1;
    case VEIN_REGION:
        if (!row->vein_codes) return 0;
        code = row->vein;
        return 1;
    case TILTED_PRINT: code = row->tilted_print[tilt]; return 1;
    case TILTED_VEIN: code = row->tilted_vein[tilt]; return 1;
    default: return 0;
    }
}

int crafted_algorithms::extract_test(const palm_share::palm_image& region, palm_feature::single_feature& code,
                                     std::vector<std::pair<int, int>>& responses) {
    // Writes the region's tag only into a slot the caller has already provided.
    if (!responses.empty()) responses[0] = {tag_of(region), 1};
    return extract(region, code);
}

void crafted_algorithms::affine_transform(const palm_share::palm_image& image,
                                          std::vector<palm_share::palm_image>& regions, bool nir,
                                          const palm_struct::_crop_results&) {
    // In in-order mode, -1 is written where the row index would go.
    const int index = in_order ? -1 : tag_of(image);
    for (int t = 0; t < 4; ++t) regions.push_back(region_image(index, nir ? TILTED_VEIN : TILTED_PRINT, t));
}

}  // namespace palm_test
