// The login processor: codes a frame into one print/vein cell for live
// collection and the extraction pane, and compares frames and cells with a
// template (1:1).
#include <algorithm>

#include "algorithm/palm_feature_manager.h"

namespace palm_workflow {


bool feature_login::feature_extract(palm_share::frame_info& frame, feature_cell& cell,
                                    palm_algorithm::palm_position& placement) {
    // The pre-check only writes white_ratio, which the frame carries to the hosts.
    pre_check(frame.second, frame.results);
    std::vector<palm_share::image_pair> regions;
    const bool cut = extract_palm_region(regions, LOGIN_MAX_ANGLE, frame);
    placement = get_palm_pos(frame.results);
    if (!cut || regions.empty()) return false;
    algorithms().extract(regions[0].first, cell.first);
    algorithms().extract(regions[0].second, cell.second);
    return true;
}

bool feature_login::feature_extract_test(palm_share::frame_info& frame, feature_cell& cell,
                                         palm_algorithm::palm_position& placement) {
    pre_check(frame.second, frame.results);
    std::vector<palm_share::image_pair> regions;
    const bool cut = extract_palm_region(regions, LOGIN_MAX_ANGLE, frame);
    placement = get_palm_pos(frame.results);
    if (!cut || regions.empty()) return false;
    algorithms().extract_test(regions[0].first, cell.first, vecResp);
    algorithms().extract(regions[0].second, cell.second);
    return true;
}

bool feature_login::feature_extract_match(palm_share::frame_info& frame, feature_cell& cell,
                                          palm_algorithm::palm_position& placement, bool first_phase) {
    if (!first_phase) return algorithms().extract(nir_region, cell.second) == 1;
    pre_check(frame.second, frame.results);
    std::vector<palm_share::image_pair> regions;
    const bool cut = extract_palm_region(regions, LOGIN_MAX_ANGLE, frame);
    placement = get_palm_pos(frame.results);
    if (!cut || regions.empty() || algorithms().extract(regions[0].first, cell.first) != 1) return false;
    nir_region = regions[0].second;
    return true;
}

std::vector<std::pair<float, float>> feature_login::detect(const feature_cell& cell,
                                                           const palm_feature::user_palm_feature& templ) {
    return palm_workflow::detect(cell, templ);
}

std::vector<std::pair<float, float>> feature_login::detect(palm_share::frame_info& frame,
                                                           const palm_feature::user_palm_feature& templ,
                                                           palm_algorithm::palm_position& placement) {
    feature_cell cell;
    if (!feature_extract(frame, cell, placement)) return {};
    return palm_workflow::detect(cell, templ);
}

void feature_login::set_detect_intnesity(DETECT_INTENSITY value) {
    const int row = static_cast<int>(value);
    if (row >= 0 && row < LOGIN_ROWS) detect_intnesity = value;
}

}  // namespace palm_workflow
