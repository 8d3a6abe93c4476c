// Enrollment and login of rendered palms on several threads at once. Every
// thread enrolls its own identity through its own enrollment processor and
// codes probe frames through the process-wide login processor that all
// threads hold, as collection runs and enrollments of several devices do. Any
// state the algorithms share between threads (a static buffer, a table made
// on first use without a guard) shows as a sanitizer report or as a result
// that differs from the same work done on one thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/palm_feature_manager.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

using palm_workflow::feature_cell;
using palm_workflow::feature_enroll;
using palm_workflow::feature_login;

constexpr int THREADS = 3;
constexpr std::uint32_t FIRST_IDENTITY = 5101;
constexpr int PROBES = 4;

// What one identity's run gives, compared whole between runs.
struct run_result {
    int stage = 0;
    std::vector<char> template_buffer;
    std::vector<std::uint32_t> probe_codes;  // print then vein code of every probe
    std::vector<std::pair<float, float>> distances;  // every probe against the template
};

void append_code(const palm_feature::single_feature& f, std::vector<std::uint32_t>& out) {
    out.insert(out.end(), f.code, f.code + palm_feature::single_feature::CODE_WORDS);
}

palm_sim::palm_pose jittered(std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3.0, 3.0), turn(-2.0, 2.0), grow(-0.02, 0.02);
    palm_sim::palm_pose pose;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg += turn(random);
    pose.scale += grow(random);
    return pose;
}

// Enrolls `identity` and codes PROBES later frames of it, each seeded by the
// identity alone so that every run of it renders the same frames.
run_result enroll_and_probe(std::uint32_t identity, feature_login& login) {
    std::mt19937 random(identity);
    std::uint32_t noise = 1;
    palm_share::frame_info frame;
    palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;
    run_result out;
    feature_enroll enroll(palm_workflow::ENROLL_FEATURE_25);
    for (int i = 0; i < 3 * feature_enroll::MAX_FRAMES_IN_STAGE; ++i) {
        palm_sim::render_palm(identity, jittered(random), noise++, palm_sim::render_settings{}, frame);
        enroll.enrolling(frame, placement);
        out.stage = enroll.get_stage();
        if (out.stage == feature_enroll::STAGE_FINISHED || out.stage == feature_enroll::STAGE_FAILED) break;
    }
    const palm_feature::user_palm_feature* templ = enroll.get_features();
    if (!templ) return out;
    int length = 0;
    std::unique_ptr<char[]> buffer(templ->tobuffer(length));
    if (buffer) out.template_buffer.assign(buffer.get(), buffer.get() + length);
    for (int p = 0; p < PROBES; ++p) {
        palm_sim::render_palm(identity, jittered(random), noise++, palm_sim::render_settings{}, frame);
        feature_cell cell;
        if (!login.feature_extract(frame, cell, placement)) continue;
        append_code(cell.first, out.probe_codes);
        append_code(cell.second, out.probe_codes);
        const auto d = login.detect(cell, *templ);
        out.distances.insert(out.distances.end(), d.begin(), d.end());
    }
    return out;
}

// Lets every thread start its run at the same moment.
class start_gate {
public:
    void wait() {
        std::unique_lock<std::mutex> hold(mutex);
        opened.wait(hold, [this] { return open; });
    }
    void open_all() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            open = true;
        }
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// Each identity enrolled and probed on one thread, one after the other, is the
// reference; the same identities on THREADS threads at once must give the same
// templates, probe codes and distances byte for byte.
TEST(processor_threads, enrollments_and_logins_at_once_match_the_same_work_on_one_thread) {
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    feature_login* login = palm_workflow::create_feature_login();
    ASSERT_NE(login, nullptr);

    std::vector<run_result> alone;
    for (int t = 0; t < THREADS; ++t) alone.push_back(enroll_and_probe(FIRST_IDENTITY + t, *login));
    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("identity " + std::to_string(FIRST_IDENTITY + t));
        // The reference is real work: a finished 25-cell template and coded probes.
        ASSERT_EQ(alone[t].stage, feature_enroll::STAGE_FINISHED);
        ASSERT_EQ(alone[t].template_buffer.size(),
                  static_cast<size_t>(palm_feature::user_palm_feature::buffer_size(25)));
        ASSERT_GE(alone[t].distances.size(), static_cast<size_t>(25 * (PROBES - 1)));
    }

    std::vector<run_result> together(THREADS);
    start_gate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            gate.wait();
            together[t] = enroll_and_probe(FIRST_IDENTITY + t, *login);
        });
    gate.open_all();
    for (auto& thread : threads) thread.join();
    palm_workflow::destroy_feature_process(login);

    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("identity " + std::to_string(FIRST_IDENTITY + t));
        EXPECT_EQ(together[t].stage, alone[t].stage);
        EXPECT_TRUE(together[t].template_buffer == alone[t].template_buffer);
        EXPECT_TRUE(together[t].probe_codes == alone[t].probe_codes);
        EXPECT_TRUE(together[t].distances == alone[t].distances);
    }
}

}  // namespace
