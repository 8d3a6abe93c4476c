// The login processor: codes a frame into one print/vein cell for live
// collection and the extraction pane, compares frames and cells with a template
// (1:1), and identifies a frame among the in-memory template library (1:N) with
// a coarse pass over every fifth cell, a fine pass over the best 50 records and
// a decision on the vein code of each record's best cell.
#include <algorithm>

#include "algorithm/palm_feature_manager.h"

namespace palm_workflow {

namespace {

constexpr palm_feature_lib::hand HAND_FIRST = palm_feature_lib::hand(1);
// template_of treats 1 as the first template and any other value as the second, so 0 selects the
// second template here.
constexpr palm_feature_lib::hand HAND_SECOND = palm_feature_lib::hand(0);
// Templates of more than 9 cells whose count is a multiple of 5 (the 25-cell
// enrollment template) are searched coarsely on every fifth cell.
constexpr int COARSE_STEP = 5;

// A 25-cell template gives step 5, sampling cells 0, 5, 10, 15 and 20. A 5-cell template gives
// step 1, sampling every cell.
int coarse_step(const palm_feature::user_palm_feature& templ) {
    const int n = templ.size();
    return n > 9 && n % COARSE_STEP == 0 ? COARSE_STEP : 1;
}

// Holds the template library from lock to unlock on every path out.
class library_lock {
public:
    // The lock is taken on construction and released by the destructor only when it was taken.
    library_lock() : locked(palm_feature_lib::lock(&locator)) {}
    ~library_lock() {
        if (locked) palm_feature_lib::unlock();
    }
    library_lock(const library_lock&) = delete;
    library_lock& operator=(const library_lock&) = delete;

    bool held() const { return locked; }
    palm_feature_lib::two_hand_feature* find(unsigned int id) { return locator.find(id); }

private:
    palm_feature_lib::data_locator locator;
    bool locked;
};

const palm_feature::user_palm_feature* template_of(const palm_feature_lib::two_hand_feature& entry,
                                                   palm_feature_lib::hand hand) {
    return hand == HAND_FIRST ? entry.first : entry.second;
}

// The first of equal candidates wins.
bool choose_candidate(const std::vector<CANDINATE_INFO>& candidates, unsigned int& id, palm_feature_lib::hand& hand) {
    if (candidates.empty()) return false;
    // Each score is d1² + d2². Because the start value is 2.0, a candidate scoring 2 or more is
    // never chosen, and then the call returns false.
    float best = 2.0f;
    const CANDINATE_INFO* chosen = nullptr;
    for (const CANDINATE_INFO& c : candidates) {
        const float score = c.d2 * c.d2 + c.d1 * c.d1;
        if (score < best) {
            best = score;
            chosen = &c;
        }
    }
    if (!chosen) return false;
    id = chosen->user_id;
    hand = chosen->hand;
    return true;
}

}  // namespace

bool feature_login::feature_extract(palm_share::frame_info& frame, feature_cell& cell,
                                    palm_algorithm::palm_position& placement) {
    // The pre-check only writes white_ratio, which the frame carries to the hosts.
    pre_check(frame.second, frame.results);
    std::vector<palm_share::image_pair> regions;
    const bool cut = extract_palm_region(regions, LOGIN_MAX_ANGLE, frame);
    // The placement is reported even when the crop fails.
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
    // extract_test also writes a response into the member vecResp while coding the print.
    algorithms().extract_test(regions[0].first, cell.first, vecResp);
    algorithms().extract(regions[0].second, cell.second);
    return true;
}

bool feature_login::feature_extract_match(palm_share::frame_info& frame, feature_cell& cell,
                                          palm_algorithm::palm_position& placement, bool first_phase) {
    // The second phase codes the vein from nir_region, which only a successful first phase on this
    // object stores. It must therefore follow such a call.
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

bool feature_login::detect(palm_share::frame_info& frame, const std::vector<unsigned int>& ids,
                           palm_algorithm::palm_position& placement, unsigned int& id,
                           palm_feature_lib::hand& hand) {
    feature_cell probe;
    if (!feature_extract_match(frame, probe, placement, true)) return false;

    std::vector<CANDINATE_INFO> candidates;
    {
        library_lock library;
        if (!library.held()) return false;
        // detect_intnesity picks the row of limits; set_detect_intnesity only stores rows that are
        // in range.
        const distance_limits& limits = MATCH_DISTANCE_LOGIN[detect_intnesity];

        // Coarse pass: the smallest print distance over every step-th cell.
        std::vector<std::pair<double, dist_diff>> records;
        for (unsigned int user : ids) {
            palm_feature_lib::two_hand_feature* entry = library.find(user);
            if (!entry) continue;
            for (palm_feature_lib::hand h : {HAND_FIRST, HAND_SECOND}) {
                const palm_feature::user_palm_feature* templ = template_of(*entry, h);
                if (!templ) continue;
                const int step = coarse_step(*templ);
                // best starts at 1.0, so a template whose sampled distances are all 1 or more
                // records cell 0 with distance 1.
                float best = 1.0f;
                int best_cell = 0;
                for (int i = 0; i < templ->size(); i += step) {
                    const float d = code_distance(probe.first, (*templ)[i].first);
                    if (d < best) {
                        best = d;
                        best_cell = i;
                    }
                }
                dist_diff record;
                record.user_id = user;
                record.hand = h;
                record.cell_index = best_cell;
                records.emplace_back(static_cast<double>(best), record);
            }
        }
        // The records are sorted by ascending coarse print distance.
        std::sort(records.begin(), records.end());

        // Fine pass over the best records only: the cells the coarse pass skipped.
        const size_t kept = std::min(records.size(), FINE_PASS_RECORDS);
        for (size_t r = 0; r < kept; ++r) {
            const palm_feature::user_palm_feature* templ =
                template_of(*library.find(records[r].second.user_id), records[r].second.hand);
            // Only templates searched with step 5 have skipped cells left to check.
            if (coarse_step(*templ) != COARSE_STEP) continue;
            for (int i = 0; i < templ->size(); ++i) {
                if (i % COARSE_STEP == 0) continue;
                const double d = code_distance(probe.first, (*templ)[i].first);
                // The records are not sorted again after the fine pass. The decision visits them
                // in coarse order but uses their refined distance.
                if (d < records[r].first) {
                    records[r].first = d;
                    records[r].second.cell_index = i;
                }
            }
        }

        // Decision on the vein code, coded only once some record passes on print.
        bool vein_coded = false;
        for (size_t r = 0; r < kept; ++r) {
            const float d1 = static_cast<float>(records[r].first);
            if (!(records[r].first < limits.t1)) continue;
            if (!vein_coded) {
                // The vein is coded at most once, from the region kept by the first phase. A
                // failure ends the whole identification.
                if (!feature_extract_match(frame, probe, placement, false)) return false;
                vein_coded = true;
            }
            const dist_diff& record = records[r].second;
            const palm_feature::user_palm_feature* templ = template_of(*library.find(record.user_id), record.hand);
            // The vein is compared only at the record's best print cell.
            const float d2 = code_distance(probe.second, (*templ)[record.cell_index].second);
            if (d2 < limits.t2 && glm_decision(d1, d2, limits.tsum)) {
                CANDINATE_INFO info;
                info.d1 = d1;
                info.d2 = d2;
                info.user_id = record.user_id;
                info.hand = record.hand;
                candidates.push_back(info);
            }
        }
    }
    return choose_candidate(candidates, id, hand);
}

// Every cell of every template goes through match_decision, and each passing cell adds a
// candidate. choose_candidate then takes the lowest score.
bool feature_login::detect_morvel_original(palm_share::frame_info& frame, const std::vector<unsigned int>& ids,
                                           palm_algorithm::palm_position& placement, unsigned int& id,
                                           palm_feature_lib::hand& hand) {
    feature_cell probe;
    if (!feature_extract(frame, probe, placement)) return false;

    std::vector<CANDINATE_INFO> candidates;
    {
        library_lock library;
        if (!library.held()) return false;
        const distance_limits& limits = MATCH_DISTANCE_LOGIN[detect_intnesity];
        for (unsigned int user : ids) {
            palm_feature_lib::two_hand_feature* entry = library.find(user);
            if (!entry) continue;
            for (palm_feature_lib::hand h : {HAND_FIRST, HAND_SECOND}) {
                const palm_feature::user_palm_feature* templ = template_of(*entry, h);
                if (!templ) continue;
                for (const feature_cell& stored : templ->cells) {
                    CANDINATE_INFO info;
                    if (!match_decision(probe, stored, info, limits.t1, limits.t2, limits.tsum)) continue;
                    info.user_id = user;
                    info.hand = h;
                    candidates.push_back(info);
                }
            }
        }
    }
    return choose_candidate(candidates, id, hand);
}

void feature_login::set_detect_intnesity(DETECT_INTENSITY value) {
    const int row = static_cast<int>(value);
    // Out-of-range values are ignored and keep the current intensity.
    if (row >= 0 && row < LOGIN_ROWS) detect_intnesity = value;
}

}  // namespace palm_workflow
