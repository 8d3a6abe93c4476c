// Recognition figures of whole rendered hands (thumb and forearm in the frame)
// through the real enrollment and login processors: how many frames the
// localisation refuses, how many enrollments fail (FTE), and the false
// non-match and false match rates of correctly placed probes at the default
// login policy (1). Also a sweep of single frames over a wide range of poses:
// how many are refused and whether any succeeds with a key point off the two
// outer finger gaps. A plain program (not a timed benchmark); it takes a few
// minutes on three threads. Usage: thumb_keypoint_eval [identities (120)]
// [probes each (8)] [sweep frames (3000)].
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "algorithm/palm_crop.h"
#include "algorithm/palm_feature_manager.h"
#include "match/rcg_partition_def.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

using palm_workflow::feature_enroll;
using palm_workflow::feature_login;

constexpr std::uint32_t FIRST_IDENTITY = 70001;  // identities no test or tuning used

// Where one identity holds its hand: a base pose, with a few pixels and
// degrees of jitter per frame and the thumb about the project's 30 degrees.
struct placement {
    palm_sim::palm_pose base;
};

placement random_placement(std::mt19937& random) {
    std::uniform_real_distribution<double> x(300, 340), y(170, 210), s(1.12, 1.32), turn(-15, 15), coin(0, 1);
    placement p;
    p.base.centre_x = x(random);
    p.base.centre_y = y(random);
    p.base.scale = s(random);
    p.base.rotation_deg = turn(random);
    p.base.mirrored = coin(random) < 0.5;
    return p;
}

palm_sim::palm_pose jittered(const placement& p, std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3, 3), turn(-2, 2), grow(-0.02, 0.02), thumb(-5, 5);
    palm_sim::palm_pose pose = p.base;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg += turn(random);
    pose.scale += grow(random);
    pose.thumb_spread_deg = 30 + thumb(random);
    return pose;
}

// Some cell of the template passes the matching library's rule at its default policy.
bool verified(const std::vector<std::pair<float, float>>& distances) {
    const match_policy_row& policy = MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY];
    return std::any_of(distances.begin(), distances.end(),
                       [&](const auto& d) { return decision(d, policy.t1, policy.t2, policy.tsum); });
}

int crop_code(const palm_share::image_pair& frame, palm_struct::_crop_results& results) {
    std::vector<palm_share::image_pair> regions;
    return palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
}

// Whether both key points lie within 15 px of the index-middle and ring-little
// gap bottoms of the rendered hand.
bool on_outer_gaps(const palm_struct::_crop_results& r, const palm_sim::palm_pose& pose) {
    const auto gaps = palm_sim::rendered_valleys(pose);
    const palm_struct::_point<double> outer[2] = {gaps[0], gaps[2]};
    for (int i = 0; i < 2; ++i)
        if (std::hypot(r.nir.raw.key_points[i].x - outer[i].x, r.nir.raw.key_points[i].y - outer[i].y) >= 15)
            return false;
    return true;
}

// Each identity's own processors stay on the thread that runs it; the
// comparison pass reads only this copy of the template, since get_features
// rebuilds the processor's template on every call.
struct identity_run {
    bool enrolled = false;
    palm_feature::user_palm_feature templ;
    std::vector<palm_workflow::feature_cell> probes;
    int frames = 0, refused = 0, wrong = 0;
};

template <typename Work>
void share_out(int count, int threads, Work work) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;) work(i);
        });
    for (auto& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    const int identities = argc > 1 ? std::atoi(argv[1]) : 120;
    const int probes_each = argc > 2 ? std::atoi(argv[2]) : 8;
    const int sweep_frames = argc > 3 ? std::atoi(argv[3]) : 3000;
    const int threads = 3;
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);
    const palm_sim::render_settings hand = palm_sim::whole_hand();

    // Enrollment and probes, identity by identity.
    std::vector<identity_run> runs(static_cast<size_t>(identities));
    share_out(identities, threads, [&](int i) {
        identity_run& run = runs[static_cast<size_t>(i)];
        const std::uint32_t identity = FIRST_IDENTITY + static_cast<std::uint32_t>(i);
        std::mt19937 random(identity);
        std::uint32_t noise = 1;
        palm_share::frame_info frame;
        auto take = [&](const palm_sim::palm_pose& pose) {
            palm_sim::render_palm(identity, pose, noise++, hand, frame);
            palm_struct::_crop_results results{};
            const int code = crop_code(frame, results);
            ++run.frames;
            run.refused += code == 8;
            run.wrong += code == 0 && !on_outer_gaps(results, pose);
        };
        feature_enroll enroll(palm_workflow::ENROLL_FEATURE_25);
        const placement enrolled_at = random_placement(random);
        palm_algorithm::palm_position where = palm_algorithm::PALM_POSITION_OK;
        for (int f = 0; f < 3 * feature_enroll::MAX_FRAMES_IN_STAGE; ++f) {
            take(jittered(enrolled_at, random));
            enroll.enrolling(frame, where);
            const int stage = enroll.get_stage();
            if (stage == feature_enroll::STAGE_FINISHED || stage == feature_enroll::STAGE_FAILED) break;
        }
        const palm_feature::user_palm_feature* made = enroll.get_features();
        run.enrolled = enroll.get_stage() == feature_enroll::STAGE_FINISHED && made && made->size() == 25;
        if (run.enrolled) run.templ = *made;
        // Each probe held as at the enrollment; the login takes the first
        // frame that gives a feature (at most 20 frames).
        feature_login login;
        for (int p = 0; p < probes_each; ++p) {
            for (int f = 0; f < 20; ++f) {
                take(jittered(enrolled_at, random));
                palm_workflow::feature_cell cell;
                if (login.feature_extract(frame, cell, where)) {
                    run.probes.push_back(cell);
                    break;
                }
            }
        }
    });

    std::vector<int> enrolled;
    int frames = 0, refused = 0, wrong = 0, probes = 0;
    for (int i = 0; i < identities; ++i) {
        const identity_run& run = runs[static_cast<size_t>(i)];
        frames += run.frames;
        refused += run.refused;
        wrong += run.wrong;
        probes += static_cast<int>(run.probes.size());
        if (run.enrolled) enrolled.push_back(i);
    }
    std::vector<long long> genuine(static_cast<size_t>(identities), 0), genuine_miss(genuine), impostor(genuine),
        impostor_hit(genuine);
    share_out(identities, threads, [&](int i) {
        feature_login login;
        for (const auto& cell : runs[static_cast<size_t>(i)].probes)
            for (int j : enrolled) {
                const bool match = verified(login.detect(cell, runs[static_cast<size_t>(j)].templ));
                if (j == i) {
                    ++genuine[static_cast<size_t>(i)];
                    genuine_miss[static_cast<size_t>(i)] += !match;
                } else {
                    ++impostor[static_cast<size_t>(i)];
                    impostor_hit[static_cast<size_t>(i)] += match;
                }
            }
    });
    long long g = 0, gm = 0, im = 0, ih = 0;
    for (int i = 0; i < identities; ++i) {
        g += genuine[static_cast<size_t>(i)];
        gm += genuine_miss[static_cast<size_t>(i)];
        im += impostor[static_cast<size_t>(i)];
        ih += impostor_hit[static_cast<size_t>(i)];
    }
    std::printf("whole hands, thumb at 30 +- 5 degrees, %d identities, %d probes each\n", identities, probes_each);
    std::printf("frames %d, refused (8) %d (%.2f %%), cut off the outer gaps %d\n", frames, refused,
                100.0 * refused / std::max(frames, 1), wrong);
    std::printf("enrollments %d, failed %d (FTE %.2f %%)\n", identities, identities - static_cast<int>(enrolled.size()),
                100.0 * (identities - static_cast<int>(enrolled.size())) / std::max(identities, 1));
    std::printf("probes %d; genuine comparisons %lld, false non-matches %lld (FNMR %.2f %%)\n", probes, g, gm,
                100.0 * static_cast<double>(gm) / static_cast<double>(std::max(g, 1LL)));
    std::printf("impostor comparisons %lld, false matches %lld\n", im, ih);

    // Single frames over a wide range of poses.
    std::atomic<int> sweep_refused{0}, sweep_accepted{0}, sweep_wrong{0};
    share_out(sweep_frames, threads, [&](int i) {
        std::mt19937 random(0x5EE9u + static_cast<unsigned>(i));
        std::uniform_real_distribution<double> u(0, 1);
        palm_sim::palm_pose pose;
        pose.scale = 1.1 + 0.4 * u(random);
        pose.centre_x = 280 + 80 * u(random);
        pose.centre_y = 160 + 90 * u(random);
        pose.rotation_deg = -20 + 40 * u(random);
        pose.mirrored = u(random) < 0.5;
        pose.thumb_spread_deg = 15 + 40 * u(random);
        palm_share::image_pair frame;
        palm_sim::render_palm(FIRST_IDENTITY + 1000 + static_cast<std::uint32_t>(i), pose, static_cast<std::uint32_t>(i),
                              hand, frame);
        palm_struct::_crop_results results{};
        const int code = crop_code(frame, results);
        sweep_refused += code == 8;
        sweep_accepted += code == 0;
        sweep_wrong += code == 0 && !on_outer_gaps(results, pose);
    });
    std::printf("sweep (turns +-20, thumb 15-55 degrees, tips cut by the edge): %d frames, %d refused (8), "
                "%d accepted, %d of them off the outer gaps\n",
                sweep_frames, sweep_refused.load(), sweep_accepted.load(), sweep_wrong.load());
    return 0;
}
