// The staged enrollment processor. Each of three stages collects 11 candidate
// frames whose codes chain: stage 0 starts from a run of four similar frames,
// stages 1 and 2 from a frame similar to a candidate of an earlier stage, and
// every further candidate must be similar to the one before. After the third
// stage the 33 candidates are grouped by print distance and five members of a
// group of at least five are chosen, spread over the stages; for enroll type 0
// each brings four more cells coded from simulated tilts of its palm regions.
#include <string>

#include "algorithm/palm_feature_manager.h"

namespace palm_workflow {

namespace {

// These limits are the login thresholds used for enrollment. A pair of cells counts as alike only
// when its print distance is below PRINT_LIMIT, its vein distance is below VEIN_LIMIT, and
// glm_decision accepts both distances under a sum limit. CHAIN_SUM_LIMIT applies inside a chain,
// and START_SUM_LIMIT applies to starting a run or a stage.
constexpr float PRINT_LIMIT = feature_login::MATCH_DISTANCE_LOGIN_PRINT_ENROLL;
constexpr float VEIN_LIMIT = feature_login::MATCH_DISTANCE_LOGIN_VEIN_ENROLL;
constexpr float CHAIN_SUM_LIMIT = feature_login::MATCH_DISTANCE_LOGIN_BIAS_ENROLL;
constexpr float START_SUM_LIMIT = feature_login::MATCH_DISTANCE_LOGIN_BIAS_LOOSE;
// A run of this many similar frames starts stage 0.
constexpr int START_RUN_LENGTH = 4;
// Only a neighbour group with at least this many cells takes part in the final selection.
constexpr int MIN_GROUP_SIZE = 5;
// For each selected candidate, at most this many tilted regions are coded. One pick therefore
// gives up to 1 + 4 = 5 cells, and five picks give the 25 cells that stage_step expects.
constexpr int TILTED_REGIONS = 4;

// GBK placement reasons of the logging variant, by placement value.
const char* placement_reason(int placement) {
    // Placements 3 to 6 each get their own text, and every other non-zero placement gets the last
    // one. The caller appends the text to the log line just before writing it.
    switch (placement) {
    case 3: return "\xca\xd6\xd5\xc6\xcc\xab\xbf\xbf\xd7\xf3\x3a";  // 手掌太靠左:
    case 4: return "\xca\xd6\xd5\xc6\xcc\xab\xbf\xbf\xd3\xd2\x3a";  // 手掌太靠右:
    case 5: return "\xca\xd6\xd5\xc6\xcc\xab\xbf\xbf\xc9\xcf\x3a";  // 手掌太靠上:
    case 6: return "\xca\xd6\xd5\xc6\xcc\xab\xbf\xbf\xcf\xc2\x3a";  // 手掌太靠下:
    default: return "\xce\xde\xd0\xa7\xca\xd6\xd5\xc6\x3a";         // 无效手掌:
    }
}

}  // namespace

// Only the feature count is set here. It later decides whether the final template must hold 5 or
// 25 cells.
feature_enroll::feature_enroll(enroll_feature_count type) : feature_count(type) {}

// The print distance is checked first, so the vein distance is computed only when the print
// distance passes. The negated comparison also rejects a NaN distance.
bool feature_enroll::similar(const feature_cell& earlier, const feature_cell& later, float sum_limit) {
    const float d1 = code_distance(earlier.first, later.first);
    if (!(d1 < PRINT_LIMIT)) return false;
    const float d2 = code_distance(earlier.second, later.second);
    return d2 < VEIN_LIMIT && glm_decision(d1, d2, sum_limit);
}

bool feature_enroll::current_stage_exhausted() const {
    // Only the stage being collected counts: a stage that completed on its
    // 150th frame must not fail the stage after it.
    return stage >= 0 && stage < STAGE_COUNT && frames_in_stage[stage] >= MAX_FRAMES_IN_STAGE;
}

// Returns 1 when this frame changed the stage (moved on, finished or failed) and 0 while
// collecting. The position argument is not read.
int feature_enroll::enrolling(const palm_share::frame_info& frame, palm_algorithm::palm_position&) {
    // This check runs before the frame is counted, so a stage fails on the first frame after its
    // limit has been reached.
    if (current_stage_exhausted()) {
        stage = STAGE_FAILED;
        return 1;
    }
    // The crop results are filled on a working copy: the caller's frame is const.
    palm_share::frame_info work(frame);
    if (!push_candidate(work)) return 0;
    return stage_step();
}

int feature_enroll::enrolling_tevu_enroll(const palm_share::frame_info& frame,
                                          palm_algorithm::palm_position& placement, int stage_override,
                                          std::string text, bool& accepted_out) {
    // accepted_flag is seeded from the caller's value and written back on every return. The caller
    // sees true when take_candidate accepted this frame and false when the pre-check or the crop
    // rejected it. Otherwise, for example for a misplaced palm or a broken chain, the caller keeps
    // its own value.
    accepted_flag = accepted_out;
    // A valid stage_override moves the processor to that stage. Out-of-range values such as -1
    // keep the current stage.
    if (stage_override >= 0 && stage_override < STAGE_COUNT) stage = stage_override;
    if (current_stage_exhausted()) {
        stage = STAGE_FAILED;
        accepted_out = accepted_flag;
        return 1;
    }
    palm_share::frame_info work(frame);
    int result = 0;
    if (push_candidate_tevu_enroll(work, placement, text)) result = stage_step();
    accepted_out = accepted_flag;
    return result;
}

int feature_enroll::stage_step() {
    // The stage is read before trim_candidates runs, because that call also branches on stage. The
    // stage advances only afterwards.
    const int collected = stage;
    // This runs only after the chain reached REQUIRED_COUNT frames. For stages 0 and 1 that means
    // the chain moves into accepted and the stage advances.
    const int selection = trim_candidates();
    switch (collected) {
    case 0:
    case 1:
        stage = collected + 1;
        return 1;
    case 2: {
        // The count alone cannot decide: two groups of five give 10 or 50 cells. Neither matches
        // the expected 5 or 25, so the enrollment fails.
        const size_t expected = feature_count == ENROLL_FEATURE_5 ? 5 : 25;
        if (selection > 0 && selected.size() == expected) {
            stage = STAGE_FINISHED;
            return 1;
        }
        fail_final_selection();
        return 1;
    }
    default:
        return 0;
    }
}

void feature_enroll::fail_final_selection() {
    // No group, or more than one, gives no template: the enrollment fails now
    // rather than finishing without one (or waiting out frames that can no
    // longer start a stage).
    enrolled_frames.clear();
    accepted.clear();
    chain.clear();
    chain_frames.clear();
    selected.clear();
    // Only the last stage's frame counter is cleared; the counters of stages 0 and 1 stay as they
    // were.
    frames_in_stage[2] = 0;
    stage = STAGE_FAILED;
}

// A null log text selects the plain pre-check and crop and skips the placement log.
bool feature_enroll::push_candidate(palm_share::frame_info& frame) { return push_candidate_logged(frame, nullptr); }

bool feature_enroll::push_candidate_tevu_enroll(palm_share::frame_info& frame, palm_algorithm::palm_position&,
                                                std::string text) {
    // The text is taken by value, so the reasons appended to it reach the debug log but not the
    // caller.
    return push_candidate_logged(frame, &text);
}

bool feature_enroll::push_candidate_logged(palm_share::frame_info& frame, std::string* log_text) {
    if (stage == STAGE_FINISHED || stage == STAGE_FAILED) return false;
    // The frame is counted before any check, so rejected frames also use up the stage's frame
    // limit.
    ++frames_in_stage[stage];

    const int verdict = log_text ? algorithms().pre_check_tevu_enroll(frame.second, frame.results, *log_text)
                                 : pre_check(frame.second, frame.results);
    if (verdict != 0) {
        accepted_flag = false;
        return false;
    }
    std::vector<palm_share::image_pair> regions;
    const bool cut = log_text ? extract_palm_region_tevu_enroll(regions, ENROLL_MAX_ANGLE, frame, *log_text)
                              : extract_palm_region(regions, ENROLL_MAX_ANGLE, frame);
    if (!cut || regions.empty()) {
        accepted_flag = false;
        return false;
    }
    // Only placement 0 is coded. Any other placement drops the frame, and the logging variant
    // first logs its reason.
    const int placement = static_cast<int>(get_palm_pos(frame.results));
    if (placement == 0) {
        if (take_candidate(frame, regions)) accepted_flag = true;
    } else if (log_text) {
        *log_text += placement_reason(placement);
        write_debug_log(*log_text);
    }
    // True means the chain is full and stage_step must run. A false return can still mean that
    // this frame was accepted.
    return chain_frames.size() >= static_cast<size_t>(REQUIRED_COUNT);
}

bool feature_enroll::take_candidate(palm_share::frame_info& frame, std::vector<palm_share::image_pair>& regions) {
    feature_cell cell;
    // The print code is made for every branch, while the vein code is made only where it is
    // needed.
    algorithms().extract(regions[0].first, cell.first);

    if (!chain.empty()) {
        const feature_cell& last = chain.back();
        const float d1 = code_distance(last.first, cell.first);
        // A frame that breaks the chain is dropped on its own. The chain keeps its tail, so the
        // next frame is compared with the same last cell.
        if (!(d1 < PRINT_LIMIT)) return false;
        // The vein code is made only once the print code agrees.
        algorithms().extract(regions[0].second, cell.second);
        const float d2 = code_distance(last.second, cell.second);
        if (!(d2 < VEIN_LIMIT) || !glm_decision(d1, d2, CHAIN_SUM_LIMIT)) return false;
    } else if (stage == 0) {
        if (!push_predetect(regions, frame)) return false;
        run_length = 0;
        // The run is used up here. Its three earlier cells and frames open the chain, and this
        // frame's cell follows as the fourth.
        chain.insert(chain.end(), run_cells.begin(), run_cells.end());
        chain_frames.insert(chain_frames.end(), run_frames.begin(), run_frames.end());
        algorithms().extract(regions[0].second, cell.second);
    } else {
        // Stages 1 and 2 start from a frame that is alike, under the looser START_SUM_LIMIT, to
        // any cell accepted in an earlier stage. The search stops at the first match.
        algorithms().extract(regions[0].second, cell.second);
        bool starts = false;
        for (const feature_cell& earlier : accepted) {
            if (similar(earlier, cell, START_SUM_LIMIT)) {
                starts = true;
                break;
            }
        }
        if (!starts) return false;
    }
    chain.push_back(cell);
    chain_frames.push_back(frame);
    return true;
}

// Both codes of this frame are compared with the previous frame of the run. run_cells lags one
// frame behind, because each alike pair adds the previous frame, not the current one.
bool feature_enroll::push_predetect(std::vector<palm_share::image_pair> regions, const palm_share::frame_info& frame) {
    std::pair<palm_feature::single_feature, palm_feature::single_feature> codes;
    algorithms().extract(regions[0].first, codes.first);
    algorithms().extract(regions[0].second, codes.second);

    // The first frame of a run only becomes the reference; it cannot complete a run on its own.
    if (run_length == 0) {
        run_cells.clear();
        run_frames.clear();
        run_last_frame.clear();
        run_last = codes;
        run_last_frame.push_back(frame);
        run_length = 1;
        return false;
    }

    feature_cell previous;
    previous.first = run_last.first;
    previous.second = run_last.second;
    feature_cell current;
    current.first = codes.first;
    current.second = codes.second;
    const bool alike = similar(previous, current, START_SUM_LIMIT);
    if (alike) {
        ++run_length;
        run_cells.push_back(previous);
        // run_last_frame holds at most the one previous frame.
        if (!run_last_frame.empty()) run_frames.push_back(run_last_frame.front());
    } else {
        // The next frame starts a new run: this one is dropped with the old run.
        run_length = 0;
        run_cells.clear();
        run_frames.clear();
    }
    run_last = codes;
    run_last_frame.assign(1, frame);
    // Worked example with four alike frames f1 to f4: run_length goes 1, 2, 3, 4, run_cells ends
    // with f1 to f3, and the call returns true on f4.
    return alike && run_length >= START_RUN_LENGTH;
}

int feature_enroll::trim_candidates() {
    int result = 0;
    if (stage == 0 || stage == 1) {
        result = trim_candidates_stage();
    } else if (stage == 2) {
        // At stage 2 the last chain is appended first, so accepted holds all three stages before
        // the selection. The count returned by this append is not used.
        trim_candidates_stage();
        result = trim_candidates_stage_last();
    } else {
        return 0;
    }
    // Clearing the chain makes the next stage begin from a new start frame rather than from the
    // last candidate.
    chain.clear();
    chain_frames.clear();
    return result;
}

int feature_enroll::trim_candidates_stage() {
    // A chain that is not exactly full adds nothing and returns 0.
    if (chain_frames.size() != static_cast<size_t>(REQUIRED_COUNT)) return 0;
    enrolled_frames.insert(enrolled_frames.end(), chain_frames.begin(), chain_frames.end());
    accepted.insert(accepted.end(), chain.begin(), chain.end());
    return static_cast<int>(enrolled_frames.size());
}

int feature_enroll::trim_candidates_stage_last() {
    selected.clear();
    const int n = static_cast<int>(accepted.size());
    // The stage ranges of the selection assume three complete stages; anything
    // else selects nothing (the staged flow never gets here otherwise).
    if (n != MAX_ACCEPTED || enrolled_frames.size() != accepted.size()) return 0;

    // Only the upper triangle is computed and then mirrored. The diagonal stays 0, so a cell's
    // distance to itself adds nothing to the sums below.
    double distances[MAX_ACCEPTED][MAX_ACCEPTED] = {};
    matrix<bool> neighbours(MAX_ACCEPTED, MAX_ACCEPTED);
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const float d = code_distance(accepted[i].first, accepted[j].first);
            distances[i][j] = distances[j][i] = d;
            // Groups are the connected components of this neighbour graph. Two cells far apart can
            // therefore share a group through a chain of neighbours.
            neighbours[i][j] = neighbours[j][i] = d < ENROLL_MAX_DISTANCE;
        }
    }

    int labels[MAX_ACCEPTED];
    bool visited[MAX_ACCEPTED];
    for (int i = 0; i < MAX_ACCEPTED; ++i) {
        // Each cell starts as its own label. The search then gives every member of a component the
        // index of that component's lowest member, because i rises from 0.
        labels[i] = i;
        visited[i] = false;
    }
    for (int i = 0; i < n; ++i)
        if (!visited[i]) _depth_first_search(neighbours, i, i, visited, labels);

    int members[MAX_ACCEPTED] = {};
    for (int i = 0; i < n; ++i) ++members[labels[i]];

    // Each component with at least five cells adds its own picks to selected. A second such group
    // therefore doubles the selection, and stage_step then fails.
    for (int label = 0; label < n; ++label) {
        if (members[label] < MIN_GROUP_SIZE) continue;
        // sums[i] is the total print distance from cell i to the other members of its group. Cells
        // outside the group keep 0.
        double sums[MAX_ACCEPTED] = {};
        for (int i = 0; i < n; ++i) {
            if (labels[i] != label) continue;
            for (int j = 0; j < n; ++j)
                if (labels[j] == label) sums[i] += distances[i][j];
        }
        // The first three ranges take one pick from each stage's candidates, and the last two
        // ranges take two more from all candidates.
        const int ranges[5][2] = {{0, 11}, {11, 22}, {22, 33}, {0, 33}, {0, 33}};
        for (const auto& range : ranges) {
            std::vector<feature_cell> chosen = candidates_select(sums, range[0], range[1]);
            selected.insert(selected.end(), chosen.begin(), chosen.end());
        }
    }
    return static_cast<int>(selected.size());
}

// Picks the largest sum in [first, last), which is the member farthest from the rest of its group.
// Ties keep the lowest index, since only a strictly larger sum moves k. The pick's sum is then
// zeroed, so a later overlapping range takes a different member while any positive sum remains.
std::vector<feature_cell> feature_enroll::candidates_select(double* sums, int first, int last) {
    int k = first;
    for (int i = first; i < last; ++i)
        if (sums[i] > sums[k]) k = i;
    sums[k] = 0.0;

    std::vector<feature_cell> cells;
    if (k < 0 || k >= static_cast<int>(accepted.size())) return cells;
    cells.push_back(accepted[k]);
    // ENROLL_FEATURE_5 keeps only the picked cell. Otherwise the picked frame's tilted regions are
    // added.
    if (feature_count == ENROLL_FEATURE_5 || k >= static_cast<int>(enrolled_frames.size())) return cells;

    const palm_share::frame_info& frame = enrolled_frames[k];
    std::vector<palm_share::palm_image> visible;
    std::vector<palm_share::palm_image> infrared;
    // The visible and infrared images are transformed with the same crop results. The loop pairs
    // them index by index and stops at the shorter list.
    algorithms().affine_transform(frame.first, visible, false, frame.results);
    algorithms().affine_transform(frame.second, infrared, true, frame.results);
    for (int t = 0; t < TILTED_REGIONS && t < static_cast<int>(visible.size()) && t < static_cast<int>(infrared.size());
         ++t) {
        feature_cell tilted;
        algorithms().extract(visible[t], tilted.first);
        algorithms().extract(infrared[t], tilted.second);
        cells.push_back(tilted);
    }
    return cells;
}

// Returns a member template that is rebuilt on every call and is valid until the next call or
// reset. It is null unless the selection holds exactly the expected number of cells.
palm_feature::user_palm_feature* feature_enroll::get_features() {
    result_template.clear();
    const size_t expected = feature_count == ENROLL_FEATURE_5 ? 5 : 25;
    if (selected.size() != expected) return nullptr;
    for (const feature_cell& cell : selected) result_template.add(cell);
    return &result_template;
}

void feature_enroll::reset() {
    for (int& count : frames_in_stage) count = 0;
    run_length = 0;
    stage = 0;
    enrolled_frames.clear();
    accepted.clear();
    selected.clear();
    chain.clear();
    chain_frames.clear();
    run_cells.clear();
    run_frames.clear();
    run_last_frame.clear();
    result_template.clear();
}

// The recursion gives v and every unvisited cell reachable from it the same label. Its depth is
// bounded by the row count. A null row stops the search at v.
void _depth_first_search(const matrix<bool>& neighbours, int v, int label, bool* visited, int* labels) {
    visited[v] = true;
    labels[v] = label;
    const bool* row = neighbours[static_cast<unsigned>(v)];
    if (!row) return;
    for (int i = 0; i < static_cast<int>(neighbours.rows); ++i)
        if (i != v && !visited[i] && row[i]) _depth_first_search(neighbours, i, label, visited, labels);
}

}  // namespace palm_workflow
