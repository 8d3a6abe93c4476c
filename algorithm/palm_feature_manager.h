// The per-frame feature processors. Every workflow hands its frames to one of
// two process-wide processors built on the algorithm instances: the login
// processor `feature_login` codes a frame into one print/vein cell (for live
// collection and the extraction pane), compares a cell with a template (the
// matching library's 1:1 verification) and identifies a frame among the
// in-memory template library; the enrollment processor `feature_enroll` turns
// the frames of a staged enrollment into a template of 25 or 5 cells. Both share
// the region cut under a tilt limit, the pre-check and the placement of
// `i_feature_process`, and the acceptance rules and distance limits below.
//
// The processors reach the algorithms through `feature_algorithms`, by default
// the process-wide instances; a test installs its own set to feed crafted codes
// in place of coded frames.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "algorithm/matrix.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_define.h"
#include "algorithm/palm_feature_lib.h"
#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"
#include "algorithm/user_palm_feature.h"

namespace palm_workflow {

using feature_cell = palm_feature::palm_cell<palm_feature::single_feature>;

// The algorithm calls the processors make on a frame. The default forwards to
// the process-wide instances (pre-check, crop, extractor); the matcher is not
// part of it, since it keeps no state and crafted codes compare as they are.
class feature_algorithms {
public:
    virtual ~feature_algorithms() = default;
    virtual int pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results);
    virtual int pre_check_tevu_enroll(const palm_share::palm_image& image, palm_struct::_crop_results& results,
                                      std::string& text);
    virtual int crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
                     palm_struct::_crop_results& results);
    virtual palm_algorithm::palm_position palm_pos(const palm_struct::_crop_results& results);
    virtual int extract(const palm_share::palm_image& region, palm_feature::single_feature& code);
    virtual int extract_test(const palm_share::palm_image& region, palm_feature::single_feature& code,
                             std::vector<std::pair<int, int>>& responses);
    virtual void affine_transform(const palm_share::palm_image& image, std::vector<palm_share::palm_image>& regions,
                                  bool nir, const palm_struct::_crop_results& results);

    // The process-wide default set.
    static feature_algorithms& instances();
};

// Distance of two codes: the matcher over all displacements, `earlier` first.
float code_distance(const palm_feature::single_feature& earlier, const palm_feature::single_feature& later);

// Tilt of the palm in degrees, from the raw near-infrared key points: level
// key points give 0, key points one above the other just under 90.
double palm_tilt_angle(const palm_struct::_crop_results& results);

// Base of both processors: the steps every frame goes through.
class i_feature_process {
public:
    i_feature_process() = default;
    i_feature_process(const i_feature_process&) = delete;
    i_feature_process& operator=(const i_feature_process&) = delete;
    virtual ~i_feature_process() = default;

    // Cuts the region pair of `frame` into the empty `regions`, filling the
    // frame's crop results; false when the palm is not found or tilted by more
    // than `max_angle` degrees.
    virtual bool extract_palm_region(std::vector<palm_share::image_pair>& regions, float max_angle,
                                     palm_share::frame_info& frame);
    // The same; each rejection appends its reason to `text` and writes the
    // line to the debug log.
    virtual bool extract_palm_region_tevu_enroll(std::vector<palm_share::image_pair>& regions, float max_angle,
                                                 palm_share::frame_info& frame, std::string text);

    // 0 accepted, 1 too small, 2 too large; writes white_ratio.
    int pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results);
    palm_algorithm::palm_position get_palm_pos(const palm_struct::_crop_results& results);

    // Replaces the algorithm set (borrowed; null restores the instances).
    void set_algorithms(feature_algorithms* algorithms);

protected:
    feature_algorithms& algorithms() { return *algorithms_; }
    // Appends `text` and a line feed to the debug log; nothing when it cannot be opened.
    static void write_debug_log(const std::string& text);

private:
    feature_algorithms* algorithms_ = &feature_algorithms::instances();
};

// An accepted comparison of a probe with a stored cell.
struct CANDINATE_INFO {
    float d1 = 0.0f;  // print distance
    float d2 = 0.0f;  // vein distance
    unsigned int user_id = 0;
    palm_feature_lib::hand hand = palm_feature_lib::hand(0);
};

// A record of the coarse 1:N pass, paired with its distance. Records order by
// distance alone.
struct dist_diff {
    unsigned int user_id = 0;
    palm_feature_lib::hand hand = palm_feature_lib::hand(0);
    int cell_index = 0;
    bool operator<(const dist_diff&) const { return false; }
};

// ((t_sum - d2) - d1) > 0 in single precision, in that order.
bool glm_decision(float d1, float d2, float t_sum);
bool match_decision(float d1, float d2, float t_sum);
// Vein first (most rejections then cost one comparison), both limits strict;
// `info` receives the distances only on acceptance.
bool match_decision(const feature_cell& probe, const feature_cell& stored, CANDINATE_INFO& info, float t_print,
                    float t_vein, float t_sum);

// (print, vein) distance of `cell` against every cell of `templ`, in template
// order. Keeps no state: any number of threads may call it at once.
std::vector<std::pair<float, float>> detect(const feature_cell& cell, const palm_feature::user_palm_feature& templ);

class i_feature_login : public i_feature_process {
public:
    // Row of the login limits used by the 1:N identifications.
    enum DETECT_INTENSITY { INTENSITY_0 = 0, INTENSITY_1 = 1, INTENSITY_2 = 2, INTENSITY_3 = 3, INTENSITY_4 = 4 };

    virtual bool detect(palm_share::frame_info& frame, const std::vector<unsigned int>& ids,
                        palm_algorithm::palm_position& placement, unsigned int& id, palm_feature_lib::hand& hand) = 0;
    virtual std::vector<std::pair<float, float>> detect(palm_share::frame_info& frame,
                                                        const palm_feature::user_palm_feature& templ,
                                                        palm_algorithm::palm_position& placement) = 0;
    virtual bool feature_extract(palm_share::frame_info& frame, feature_cell& cell,
                                 palm_algorithm::palm_position& placement) = 0;
    virtual std::vector<std::pair<float, float>> detect(const feature_cell& cell,
                                                        const palm_feature::user_palm_feature& templ) = 0;
    virtual void set_detect_intnesity(DETECT_INTENSITY value) = 0;
};

struct distance_limits {
    float t1;    // print
    float t2;    // vein
    float tsum;  // sum
};

class feature_login : public i_feature_login {
public:
    static constexpr int LOGIN_ROWS = 5;
    static constexpr distance_limits MATCH_DISTANCE_LOGIN[LOGIN_ROWS] = {
        {0.35f, 0.34f, 0.622f}, {0.36f, 0.35f, 0.592f}, {0.342f, 0.324f, 0.562f},
        {0.352f, 0.346f, 0.644f}, {0.36f, 0.35f, 0.65f},
    };
    static constexpr float MATCH_DISTANCE_LOGIN_PRINT_ENROLL = 0.40f;
    static constexpr float MATCH_DISTANCE_LOGIN_VEIN_ENROLL = 0.41f;
    static constexpr float MATCH_DISTANCE_LOGIN_BIAS_ENROLL = 0.75f;
    static constexpr float MATCH_DISTANCE_LOGIN_BIAS_LOOSE = 0.62f;
    // Tilt limit of the login region cut, in degrees.
    static constexpr float LOGIN_MAX_ANGLE = 45.0f;
    // Records the coarse 1:N pass hands to the fine pass.
    static constexpr size_t FINE_PASS_RECORDS = 50;

    using i_feature_login::detect;

    bool detect(palm_share::frame_info& frame, const std::vector<unsigned int>& ids,
                palm_algorithm::palm_position& placement, unsigned int& id, palm_feature_lib::hand& hand) override;
    std::vector<std::pair<float, float>> detect(palm_share::frame_info& frame,
                                                const palm_feature::user_palm_feature& templ,
                                                palm_algorithm::palm_position& placement) override;
    bool feature_extract(palm_share::frame_info& frame, feature_cell& cell,
                         palm_algorithm::palm_position& placement) override;
    std::vector<std::pair<float, float>> detect(const feature_cell& cell,
                                                const palm_feature::user_palm_feature& templ) override;
    // A value outside the table's rows is ignored.
    void set_detect_intnesity(DETECT_INTENSITY value) override;

    bool detect_morvel_original(palm_share::frame_info& frame, const std::vector<unsigned int>& ids,
                                palm_algorithm::palm_position& placement, unsigned int& id,
                                palm_feature_lib::hand& hand);
    // First phase: codes the print and keeps the near-infrared region; second
    // phase: codes the kept region into the cell's vein code.
    bool feature_extract_match(palm_share::frame_info& frame, feature_cell& cell,
                               palm_algorithm::palm_position& placement, bool first_phase);
    bool feature_extract_test(palm_share::frame_info& frame, feature_cell& cell,
                              palm_algorithm::palm_position& placement);

    DETECT_INTENSITY get_detect_intnesity() const { return detect_intnesity; }

private:
    palm_share::palm_image nir_region;
    DETECT_INTENSITY detect_intnesity = INTENSITY_1;
};

enum enroll_feature_count { ENROLL_FEATURE_25 = 0, ENROLL_FEATURE_5 = 1 };

class i_feature_enroll : public i_feature_process {
public:
    // Processes one frame; 1 when the stage changed (advanced, finished or
    // failed), else 0. `placement` is left unchanged.
    virtual int enrolling(const palm_share::frame_info& frame, palm_algorithm::palm_position& placement) = 0;
    virtual int enrolling_tevu_enroll(const palm_share::frame_info& frame, palm_algorithm::palm_position& placement,
                                      int stage_override, std::string text, bool& accepted) = 0;
    // The finished template, or null.
    virtual palm_feature::user_palm_feature* get_features() = 0;
    virtual void reset() = 0;
    virtual int get_required_count() = 0;
    virtual int candidates_count() = 0;
    // 0, 1, 2 while collecting; 3 finished; -1 failed.
    virtual int get_stage() = 0;
    virtual const std::vector<palm_share::frame_info>& get_images() = 0;
};

class feature_enroll : public i_feature_enroll {
public:
    // Neighbours of the final selection lie closer than this in print distance.
    static constexpr float ENROLL_MAX_DISTANCE = 0.36f;
    static constexpr int REQUIRED_COUNT = 11;
    static constexpr int STAGE_COUNT = 3;
    static constexpr int MAX_ACCEPTED = REQUIRED_COUNT * STAGE_COUNT;
    // A stage that has not collected its candidates in this many frames fails.
    static constexpr int MAX_FRAMES_IN_STAGE = 150;
    static constexpr float ENROLL_MAX_ANGLE = 30.0f;
    static constexpr int STAGE_FINISHED = 3;
    static constexpr int STAGE_FAILED = -1;

    explicit feature_enroll(enroll_feature_count type);

    int enrolling(const palm_share::frame_info& frame, palm_algorithm::palm_position& placement) override;
    int enrolling_tevu_enroll(const palm_share::frame_info& frame, palm_algorithm::palm_position& placement,
                              int stage_override, std::string text, bool& accepted) override;
    palm_feature::user_palm_feature* get_features() override;
    void reset() override;
    int get_required_count() override { return REQUIRED_COUNT; }
    int candidates_count() override { return static_cast<int>(chain_frames.size()); }
    int get_stage() override { return stage; }
    const std::vector<palm_share::frame_info>& get_images() override { return enrolled_frames; }

    enroll_feature_count get_feature_count() const { return feature_count; }
    int get_frames_in_stage(int s) const { return s >= 0 && s < STAGE_COUNT ? frames_in_stage[s] : 0; }
    const std::vector<feature_cell>& get_accepted() const { return accepted; }
    const std::vector<feature_cell>& get_selected() const { return selected; }

    bool push_candidate(palm_share::frame_info& frame);
    bool push_candidate_tevu_enroll(palm_share::frame_info& frame, palm_algorithm::palm_position& placement,
                                    std::string text);
    bool push_predetect(std::vector<palm_share::image_pair> regions, const palm_share::frame_info& frame);
    int trim_candidates();
    int trim_candidates_stage();
    int trim_candidates_stage_last();
    std::vector<feature_cell> candidates_select(double* sums, int first, int last);

private:
    // push_candidate, writing rejection reasons to the debug log when `log_text` is given.
    bool push_candidate_logged(palm_share::frame_info& frame, std::string* log_text);
    bool take_candidate(palm_share::frame_info& frame, std::vector<palm_share::image_pair>& regions);
    int stage_step();
    void fail_final_selection();
    bool similar(const feature_cell& earlier, const feature_cell& later, float sum_limit);
    bool current_stage_exhausted() const;

    enroll_feature_count feature_count;
    int frames_in_stage[STAGE_COUNT] = {0, 0, 0};
    int run_length = 0;
    bool accepted_flag = false;
    int stage = 0;
    std::vector<feature_cell> chain;
    std::vector<feature_cell> run_cells;
    std::vector<feature_cell> accepted;
    std::vector<feature_cell> selected;
    std::vector<palm_share::frame_info> chain_frames;
    std::vector<palm_share::frame_info> run_frames;
    std::vector<palm_share::frame_info> enrolled_frames;
    palm_feature::user_palm_feature result_template;
    std::pair<palm_feature::single_feature, palm_feature::single_feature> run_last;
    std::vector<palm_share::frame_info> run_last_frame;
};

// Marks every vertex reachable from `v` through `neighbours` with `label`.
void _depth_first_search(const matrix<bool>& neighbours, int v, int label, bool* visited, int* labels);

// Filled by feature_extract_test with the winning response of every sample.
extern std::vector<std::pair<int, int>> vecResp;

// The process-wide processors. Every call of a factory is one holder: the
// processor lives until each holder has passed it to destroy_feature_process.
// The enrollment type is used only when the enrollment processor is made.
feature_login* create_feature_login();
feature_enroll* create_feature_enroll(enroll_feature_count type);
// Releases one holder of `p`; deletes it when the last holder lets go. Any
// other pointer, null included, is ignored.
void destroy_feature_process(i_feature_process* p);

}  // namespace palm_workflow
