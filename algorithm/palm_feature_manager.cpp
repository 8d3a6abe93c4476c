// Shared half of the per-frame feature processors: the default algorithm set,
// the region cut under a tilt limit, the acceptance rules, the stateless 1:1
// comparison and the process-wide processors with their holder counts. The
// login and enrollment processors themselves live in palm_feature_login.cpp and
// palm_feature_enroll.cpp.
#include "algorithm/palm_feature_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "algorithm/feature_extract.h"
#include "algorithm/feature_match.h"
#include "algorithm/palm_precheck.h"

namespace palm_workflow {

namespace {

constexpr double DEGREES_PER_RADIAN = 57.29577951307855;
constexpr char DEBUG_LOG_FILE[] = "D:\\error_flage3.txt";
// GBK: "切割失败:" and "角度太大:".
constexpr char REASON_CROP_FAILED[] = "\xc7\xd0\xb8\xee\xca\xa7\xb0\xdc\x3a";
constexpr char REASON_TILTED[] = "\xbd\xc7\xb6\xc8\xcc\xab\xb4\xf3\x3a";

}  // namespace

std::vector<std::pair<int, int>> vecResp(1024);

// --- default algorithm set -------------------------------------------------

int feature_algorithms::pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results) {
    return palm_algorithm::get_palm_precheck_inst()->PreCheck(image, results);
}

int feature_algorithms::pre_check_tevu_enroll(const palm_share::palm_image& image,
                                              palm_struct::_crop_results& results, std::string& text) {
    return palm_algorithm::get_palm_precheck_inst()->PreCheck_tevu_enroll(image, results, text);
}

int feature_algorithms::crop(const palm_share::image_pair& frame, std::vector<palm_share::image_pair>& regions,
                             palm_struct::_crop_results& results) {
    return palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
}

palm_algorithm::palm_position feature_algorithms::palm_pos(const palm_struct::_crop_results& results) {
    return palm_algorithm::get_crop_inst()->GetPalmPos(results);
}

int feature_algorithms::extract(const palm_share::palm_image& region, palm_feature::single_feature& code) {
    return palm_algorithm::get_extractor_inst()->extract(region, code);
}

int feature_algorithms::extract_test(const palm_share::palm_image& region, palm_feature::single_feature& code,
                                     std::vector<std::pair<int, int>>& responses) {
    return palm_algorithm::get_extractor_inst()->extract_test(region, code, responses);
}

void feature_algorithms::affine_transform(const palm_share::palm_image& image,
                                          std::vector<palm_share::palm_image>& regions, bool nir,
                                          const palm_struct::_crop_results& results) {
    palm_algorithm::get_crop_inst()->AffineTransform(image, regions, nir, results);
}

feature_algorithms& feature_algorithms::instances() {
    static feature_algorithms defaults;
    return defaults;
}

float code_distance(const palm_feature::single_feature& earlier, const palm_feature::single_feature& later) {
    return palm_algorithm::get_feature_match_inst()->match(earlier, later,
                                                           palm_algorithm::i_feature_match::MATCH_ALL);
}

double palm_tilt_angle(const palm_struct::_crop_results& results) {
    // Key points 0 and 1 give the tilt: with dx = 100 and dy = 100 the ratio is 100 / 100.000001
    // and the angle just under 45, so a login cut with its 45-degree limit accepts it. With dy = 0
    // the angle is 0, and with dx = 0 the 1e-6 term keeps the division finite and the angle just
    // under 90.
    const palm_struct::_point<int>* key = results.nir.raw.key_points;
    // Differences of int coordinates taken in 64 bits: a corrupt record cannot overflow.
    const long long dx = static_cast<long long>(key[1].x) - key[0].x;
    const long long dy = static_cast<long long>(key[1].y) - key[0].y;
    return std::atan(std::fabs(static_cast<double>(dy)) / (std::fabs(static_cast<double>(dx)) + 1e-6)) *
           DEGREES_PER_RADIAN;
}

// --- region cut, pre-check, placement --------------------------------------

bool i_feature_process::extract_palm_region(std::vector<palm_share::image_pair>& regions, float max_angle,
                                            palm_share::frame_info& frame) {
    // A non-zero crop result rejects the frame before the angle is read, so the key points are
    // used only after a successful cut.
    if (algorithms().crop(frame, regions, frame.results) != 0) return false;
    // The limit is inclusive: an angle equal to max_angle passes.
    return palm_tilt_angle(frame.results) <= static_cast<double>(max_angle);
}

bool i_feature_process::extract_palm_region_tevu_enroll(std::vector<palm_share::image_pair>& regions,
                                                        float max_angle, palm_share::frame_info& frame,
                                                        std::string text) {
    // `text` is taken by value, so the reasons appended here reach the log but never the caller's
    // string.
    if (algorithms().crop(frame, regions, frame.results) != 0) {
        text += REASON_CROP_FAILED;
        write_debug_log(text);
        return false;
    }
    const double angle = palm_tilt_angle(frame.results);
    if (angle > static_cast<double>(max_angle)) {
        // The formatted angle fits this buffer, and snprintf would truncate rather than overrun if
        // it did not.
        char number[64];
        std::snprintf(number, sizeof number, "%.5f", angle);
        text += REASON_TILTED;
        text += number;
        write_debug_log(text);
        return false;
    }
    return true;
}

int i_feature_process::pre_check(const palm_share::palm_image& image, palm_struct::_crop_results& results) {
    return algorithms().pre_check(image, results);
}

palm_algorithm::palm_position i_feature_process::get_palm_pos(const palm_struct::_crop_results& results) {
    return algorithms().palm_pos(results);
}

void i_feature_process::set_algorithms(feature_algorithms* algorithms) {
    // The set is borrowed, so the caller keeps it alive for as long as this processor uses it.
    // Passing null restores the process-wide defaults.
    algorithms_ = algorithms ? algorithms : &feature_algorithms::instances();
}

void i_feature_process::write_debug_log(const std::string& text) {
    // The log is opened in append mode and closed again for every line, so each line is written
    // out before the call returns and no handle stays open between calls.
    std::FILE* log = std::fopen(DEBUG_LOG_FILE, "a+");
    if (!log) return;
    std::fprintf(log, "%s\n", text.c_str());
    std::fclose(log);
}

// --- acceptance rules ------------------------------------------------------

bool glm_decision(float d1, float d2, float t_sum) {
    // Separate single-precision steps in this order: some limits are met
    // exactly, and the rounding of each step decides them.
    const float rest = t_sum - d2;
    // Example: d1 = 0.3, d2 = 0.3, t_sum = 0.622 gives rest 0.322 and margin about 0.022, so the
    // pair is accepted. A margin of exactly 0 is rejected.
    const float margin = rest - d1;
    return margin > 0.0f;
}

bool match_decision(float d1, float d2, float t_sum) { return glm_decision(d1, d2, t_sum); }

bool match_decision(const feature_cell& probe, const feature_cell& stored, CANDINATE_INFO& info, float t_print,
                    float t_vein, float t_sum) {
    const float d2 = code_distance(probe.second, stored.second);
    // Writing the test as !(d < limit) also rejects a NaN distance, since every comparison with
    // NaN is false.
    if (!(d2 < t_vein)) return false;
    // The print comparison runs only after the vein limit has passed, so a vein rejection costs a
    // single match.
    const float d1 = code_distance(probe.first, stored.first);
    if (!(d1 < t_print)) return false;
    if (!glm_decision(d1, d2, t_sum)) return false;
    // `info` is written only on this path. A rejected comparison leaves the caller's earlier
    // values in place.
    info.d1 = d1;
    info.d2 = d2;
    return true;
}

std::vector<std::pair<float, float>> detect(const feature_cell& cell, const palm_feature::user_palm_feature& templ) {
    std::vector<std::pair<float, float>> distances;
    // An empty template yields an empty vector; otherwise there is one pair per stored cell, with
    // no limit applied.
    distances.reserve(templ.cells.size());
    for (const feature_cell& stored : templ.cells)
        distances.emplace_back(code_distance(cell.first, stored.first), code_distance(cell.second, stored.second));
    return distances;
}

// --- process-wide processors -----------------------------------------------

namespace {

// Collection runs, the extraction pane and every matching partition hold the
// login processor at once, possibly from separate entry libraries with locks of
// their own; the count is guarded here so that no caller's lock is assumed.
std::mutex g_processors_guard;
// Each count is read and written only while g_processors_guard is held, and matches the number of
// factory calls not yet released.
int g_login_holders = 0;
int g_enroll_holders = 0;

}  // namespace

feature_login* _g_feature_login = nullptr;
feature_enroll* _g_feature_enroll = nullptr;

feature_login* create_feature_login() {
    std::lock_guard<std::mutex> hold(g_processors_guard);
    if (!_g_feature_login) {
        _g_feature_login = new feature_login();
        // A fresh processor starts at zero holders, so a count left over from a deleted processor
        // cannot carry over.
        g_login_holders = 0;
    }
    ++g_login_holders;
    return _g_feature_login;
}

feature_enroll* create_feature_enroll(enroll_feature_count type) {
    std::lock_guard<std::mutex> hold(g_processors_guard);
    // When the enrollment processor already exists, `type` is ignored and the existing processor
    // is returned with its original type.
    if (!_g_feature_enroll) {
        _g_feature_enroll = new feature_enroll(type);
        g_enroll_holders = 0;
    }
    ++g_enroll_holders;
    return _g_feature_enroll;
}

void destroy_feature_process(i_feature_process* p) {
    if (!p) return;
    std::unique_lock<std::mutex> hold(g_processors_guard);
    i_feature_process* doomed = nullptr;
    if (p == _g_feature_enroll) {
        // Comparing with <= 0 also clears the processor if more releases arrive than factory calls
        // were made, and the count is then reset to zero.
        if (--g_enroll_holders <= 0) {
            doomed = _g_feature_enroll;
            _g_feature_enroll = nullptr;
            g_enroll_holders = 0;
        }
    } else if (p == _g_feature_login) {
        if (--g_login_holders <= 0) {
            doomed = _g_feature_login;
            _g_feature_login = nullptr;
            g_login_holders = 0;
        }
    }
    // The guard is released before the delete, so the processor's destructor never runs while the
    // guard is held. The global has already been cleared, so a concurrent factory call builds a
    // new processor rather than returning the one being deleted.
    hold.unlock();
    delete doomed;
}

}  // namespace palm_workflow
