// Crafted feature codes for the tests of the feature processors and the
// enrollment workflow. A random base code with k of its 3072 bits flipped lies
// at distance exactly k / 3072 from the base (random codes differ from every
// displaced copy by about half their bits), so a test can place codes at chosen
// distances. `crafted_algorithms` stands in for the pre-check, the crop and the
// extractor: a frame tagged with a row of its table is pre-checked, cut and
// coded as the row says.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "algorithm/palm_feature_manager.h"

namespace palm_test {

// A code built as a base code with a set of bits flipped.
class code_space {
public:
    static constexpr int BITS = 3072;

    explicit code_space(uint32_t seed);

    // A random code unrelated to the base.
    palm_feature::single_feature random_code();
    // `bits` bit positions never handed out before (a fresh, disjoint set).
    std::vector<int> fresh(int bits);
    // The base code with `flipped` bits inverted (each position toggles).
    palm_feature::single_feature code(const std::vector<int>& flipped) const;
    const palm_feature::single_feature& base() const { return base_code; }

private:
    std::mt19937 random;
    palm_feature::single_feature base_code;
    std::vector<int> order;
    size_t next = 0;
};

// Symmetric difference of two flip sets: their distance in bits.
std::vector<int> combine(const std::vector<int>& a, const std::vector<int>& b);
palm_feature::single_feature flip(const palm_feature::single_feature& code, const std::vector<int>& bits);

// How the crafted algorithms see one frame.
struct crafted_frame {
    int pre_check = 0;
    int crop = 0;
    // Raw near-infrared key points: their slope is the palm's tilt.
    palm_struct::_point<int> key0{100, 200};
    palm_struct::_point<int> key1{200, 200};
    palm_algorithm::palm_position placement = palm_algorithm::palm_position(0);
    bool vein_codes = true;  // false: the extractor refuses the near-infrared region
    palm_feature::single_feature print;
    palm_feature::single_feature vein;
    palm_feature::single_feature tilted_print[4];
    palm_feature::single_feature tilted_vein[4];
};

class crafted_algorithms : public palm_workflow::feature_algorithms {
public:
    // Adds a row and answers its index.
    int add(const crafted_frame& row);
    crafted_frame& row(int index) { return rows[static_cast<size_t>(index)]; }
    int size() const { return static_cast<int>(rows.size()); }

    // Serves the rows in order, one per pre-check, whatever the frame shows
    // (the last row repeats): for frames from a sensor, which carry no tag.
    void serve_in_order() { in_order = true; }

    // Marks `frame` as row `index`.
    static void tag(palm_share::frame_info& frame, int index);
    static int tag_of(const palm_share::CYImage& image);

    int pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results) override;
    int pre_check_tevu_enroll(const palm_share::palm_image& image, palm_struct::_crop_results& results,
                              std::string& text) override;
    int crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
             palm_struct::_crop_results& results) override;
    palm_algorithm::palm_position palm_pos(const palm_struct::_crop_results& results) override;
    int extract(const palm_share::palm_image& region, palm_feature::single_feature& code) override;
    int extract_test(const palm_share::palm_image& region, palm_feature::single_feature& code,
                     std::vector<std::pair<int, int>>& responses) override;
    void affine_transform(const palm_share::palm_image& image, std::vector<palm_share::palm_image>& regions,
                          bool nir, const palm_struct::_crop_results& results) override;

    std::atomic<int> pre_checks{0};  // calls of pre_check
    std::atomic<int> extractions{0};

private:
    int index_of(const palm_share::CYImage& frame_image) const;
    const crafted_frame* find(const palm_share::CYImage& image) const;
    const crafted_frame* find_index(int index) const;

    std::vector<crafted_frame> rows;
    bool in_order = false;
    int current = -1;
};

}  // namespace palm_test
