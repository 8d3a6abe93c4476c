// Recognition figures of varied whole hands (the renderer's human-like hands:
// gap bottoms on an arc, uneven gaps, palm and finger sizes, short or curled
// little fingers; thumb in view on two identities of three, spread 15-90
// degrees; left and right hands) through the real enrollment and login
// processors: how many right cuts the key-point check refuses (overall and on
// hands without a thumb in view), how many cuts on the thumb web it lets
// through, how many enrollments fail (FTE), and the false non-match and false
// match rates of the probes at the default login policy (1). Every frame is
// also localised with the check off, which is the selection an accepted frame
// must keep byte for byte. Then a sweep of single frames over a wide range of
// poses of other hands. A plain program (not a timed benchmark); it takes a
// few minutes on three threads. Usage: thumb_keypoint_eval [identities (90)]
// [probes each (8)] [sweep frames (3000)] [first hand seed (70001)].
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The localisation with the key-point check off: what the steps choose.
class unchecked_crop : public palm_algorithm::CPalmCrop {
public:
    int CheckKeyPoint(const std::vector<palm_algorithm::valley_info>&, const palm_struct::_point<int>&,
                      const palm_struct::_point<int>&, const palm_struct::_point<int>&) override {
        return 0;
    }
};

// One hand: its shape, whether its thumb is in view, and where it is held:
// a base pose, with a few pixels and degrees of jitter per frame.
struct placement {
    palm_sim::render_settings settings;
    palm_sim::palm_pose base;
};

placement random_placement(std::uint32_t seed, bool thumb, std::mt19937& random) {
    std::uniform_real_distribution<double> x(300, 340), y(170, 210), s(1.12, 1.32), turn(-15, 15), coin(0, 1),
        spread(15, 90);
    placement p;
    p.settings = thumb ? palm_sim::whole_hand() : palm_sim::render_settings{};
    p.settings.forearm = true;
    p.settings.hand = palm_sim::varied_hand(seed);
    p.base.centre_x = x(random);
    p.base.centre_y = y(random);
    p.base.scale = s(random);
    p.base.rotation_deg = turn(random);
    p.base.mirrored = coin(random) < 0.5;
    p.base.thumb_spread_deg = spread(random);
    return p;
}

palm_sim::palm_pose jittered(const placement& p, std::mt19937& random) {
    std::uniform_real_distribution<double> shift(-3, 3), turn(-2, 2), grow(-0.02, 0.02), thumb(-5, 5);
    palm_sim::palm_pose pose = p.base;
    pose.centre_x += shift(random);
    pose.centre_y += shift(random);
    pose.rotation_deg += turn(random);
    pose.scale += grow(random);
    pose.thumb_spread_deg = std::min(90.0, std::max(15.0, pose.thumb_spread_deg + thumb(random)));
    return pose;
}

// Some cell of the template passes the matching library's rule at its default policy.
bool verified(const std::vector<std::pair<float, float>>& distances) {
    const match_policy_row& policy = MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY];
    return std::any_of(distances.begin(), distances.end(),
                       [&](const auto& d) { return decision(d, policy.t1, policy.t2, policy.tsum); });
}

struct outcome {
    int code;
    palm_struct::_crop_results results;
};

outcome crop_with(palm_algorithm::i_palm_crop& crop, const palm_share::image_pair& frame) {
    outcome o{};
    std::vector<palm_share::image_pair> regions;
    o.code = crop.Crop(frame, regions, o.results);
    return o;
}

enum class landing { right, web, elsewhere };

// Where the two key points lie: both within 15 px of the index-middle and
// ring-little gap bottoms, one within 15 px of the thumb web, or elsewhere
// (also on the web of the hands whose reported web point is not there).
landing landing_of(const palm_struct::_crop_results& r, const palm_sim::palm_pose& pose,
                   const palm_sim::render_settings& settings) {
    const auto gaps = palm_sim::rendered_valleys(pose, settings.hand);
    auto near = [&](int i, const palm_struct::_point<double>& p) {
        return std::hypot(r.nir.raw.key_points[i].x - p.x, r.nir.raw.key_points[i].y - p.y) < 15;
    };
    if (near(0, gaps[0]) && near(1, gaps[2])) return landing::right;
    if (settings.thumb) {
        const auto web = palm_sim::rendered_thumb_valley(pose, settings.hand);
        if (near(0, web) || near(1, web)) return landing::web;
    }
    return landing::elsewhere;
}

// Counts of frames the steps cut (code 0 with the check off), by where the
// cut lies and whether the check let it through.
struct tally {
    long right = 0, right_refused = 0, right_thumbless = 0, right_thumbless_refused = 0;
    long web = 0, web_accepted = 0, elsewhere = 0, elsewhere_accepted = 0;
    long thumb_cuts = 0;     // cuts of frames with a thumb in view
    long changed = 0;        // accepted, but not byte for byte the unchecked selection
    long codes_changed = 0;  // refused by the steps with another code than before

    void add(const outcome& unchecked, const outcome& checked, const palm_sim::palm_pose& pose,
             const palm_sim::render_settings& settings) {
        if (unchecked.code != 0) {
            codes_changed += checked.code != unchecked.code;
            return;
        }
        if (checked.code == 0 && std::memcmp(&checked.results, &unchecked.results, sizeof checked.results) != 0)
            ++changed;
        if (checked.code != 0 && checked.code != 8) ++codes_changed;
        const bool accepted = checked.code == 0;
        thumb_cuts += settings.thumb;
        switch (landing_of(unchecked.results, pose, settings)) {
            case landing::right:
                ++right;
                right_refused += !accepted;
                right_thumbless += !settings.thumb;
                right_thumbless_refused += !settings.thumb && !accepted;
                break;
            case landing::web:
                ++web;
                web_accepted += accepted;
                break;
            case landing::elsewhere:
                ++elsewhere;
                elsewhere_accepted += accepted;
                break;
        }
    }
    void add(const tally& t) {
        right += t.right, right_refused += t.right_refused, right_thumbless += t.right_thumbless;
        right_thumbless_refused += t.right_thumbless_refused, web += t.web, web_accepted += t.web_accepted;
        elsewhere += t.elsewhere, elsewhere_accepted += t.elsewhere_accepted, thumb_cuts += t.thumb_cuts;
        changed += t.changed, codes_changed += t.codes_changed;
    }
    void print(const char* what) const {
        auto pct = [](long a, long b) { return 100.0 * static_cast<double>(a) / static_cast<double>(std::max(b, 1L)); };
        std::printf("%s: right cuts %ld, refused %ld (%.2f %%); without a thumb in view %ld, refused %ld\n", what, right,
                    right_refused, pct(right_refused, right), right_thumbless, right_thumbless_refused);
        std::printf("  cuts of frames with a thumb in view %ld; on the thumb web %ld, accepted %ld (%.2f %% of "
                    "those frames); elsewhere %ld, accepted %ld; all cuts off the outer gaps accepted %.2f %% of "
                    "frames with a thumb in view (%.1f %% of such cuts)\n",
                    thumb_cuts, web, web_accepted, pct(web_accepted, thumb_cuts), elsewhere, elsewhere_accepted,
                    pct(web_accepted + elsewhere_accepted, thumb_cuts),
                    pct(web_accepted + elsewhere_accepted, web + elsewhere));
        std::printf("  accepted but not the unchecked selection: %ld; other codes changed: %ld\n", changed,
                    codes_changed);
    }
};

// Each identity's own processors stay on the thread that runs it; the
// comparison pass reads only this copy of the template, since get_features
// rebuilds the processor's template on every call.
struct identity_run {
    bool thumb = false;
    bool enrolled = false;
    palm_feature::user_palm_feature templ;
    std::vector<palm_workflow::feature_cell> probes;
    int frames = 0;
    tally cuts;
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
    const int identities = argc > 1 ? std::atoi(argv[1]) : 90;
    const int probes_each = argc > 2 ? std::atoi(argv[2]) : 8;
    const int sweep_frames = argc > 3 ? std::atoi(argv[3]) : 3000;
    const std::uint32_t first_seed = argc > 4 ? static_cast<std::uint32_t>(std::atol(argv[4])) : 70001;
    const int threads = 3;
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);

    // Enrollment and probes, identity by identity.
    std::vector<identity_run> runs(static_cast<size_t>(identities));
    share_out(identities, threads, [&](int i) {
        identity_run& run = runs[static_cast<size_t>(i)];
        const std::uint32_t identity = first_seed + static_cast<std::uint32_t>(i);
        std::mt19937 random(identity);
        run.thumb = i % 3 != 0;
        const placement enrolled_at = random_placement(identity, run.thumb, random);
        unchecked_crop unchecked;
        std::uint32_t noise = 1;
        palm_share::frame_info frame;
        auto take = [&](const palm_sim::palm_pose& pose) {
            palm_sim::render_palm(identity, pose, noise++, enrolled_at.settings, frame);
            run.cuts.add(crop_with(unchecked, frame), crop_with(*palm_algorithm::get_crop_inst(), frame), pose,
                         enrolled_at.settings);
            ++run.frames;
        };
        feature_enroll enroll(palm_workflow::ENROLL_FEATURE_25);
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
    int frames = 0, probes = 0, failed_thumb = 0, failed_thumbless = 0;
    tally enrolling;
    for (int i = 0; i < identities; ++i) {
        const identity_run& run = runs[static_cast<size_t>(i)];
        frames += run.frames;
        probes += static_cast<int>(run.probes.size());
        enrolling.add(run.cuts);
        if (run.enrolled) {
            enrolled.push_back(i);
        } else {
            ++(run.thumb ? failed_thumb : failed_thumbless);
            std::printf("hand %u failed to enrol (%s a thumb in view): %d frames, %ld right cuts refused, %ld cuts "
                        "off the outer gaps refused\n",
                        first_seed + static_cast<std::uint32_t>(i), run.thumb ? "with" : "without", run.frames,
                        run.cuts.right_refused, (run.cuts.web - run.cuts.web_accepted) +
                                                    (run.cuts.elsewhere - run.cuts.elsewhere_accepted));
        }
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
    std::printf("varied hands %u-%u: %d identities (thumb in view on two of three, spread 15-90 degrees), "
                "%d probes each, turns +-15 degrees, scale 1.12-1.32, left and right\n",
                first_seed, first_seed + static_cast<std::uint32_t>(identities) - 1, identities, probes_each);
    std::printf("frames %d\n", frames);
    enrolling.print("enrollment and probe frames");
    std::printf("enrollments %d, failed %d (FTE %.2f %%): %d with a thumb in view, %d without\n", identities,
                failed_thumb + failed_thumbless, 100.0 * (failed_thumb + failed_thumbless) / std::max(identities, 1),
                failed_thumb, failed_thumbless);
    std::printf("probes %d; genuine comparisons %lld, false non-matches %lld (FNMR %.2f %%)\n", probes, g, gm,
                100.0 * static_cast<double>(gm) / static_cast<double>(std::max(g, 1LL)));
    std::printf("impostor comparisons %lld, false matches %lld\n", im, ih);

    // Single frames of other hands over a wide range of poses.
    std::vector<tally> sweep(static_cast<size_t>(threads));
    std::atomic<int> slot{0};
    share_out(threads, threads, [&](int) {
        const int me = slot++;
        unchecked_crop unchecked;
        for (int i = me; i < sweep_frames; i += threads) {
            const std::uint32_t seed = first_seed + 100000 + static_cast<std::uint32_t>(i);
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> u(0, 1);
            palm_sim::render_settings settings = u(random) < 0.75 ? palm_sim::whole_hand() : palm_sim::render_settings{};
            settings.forearm = true;
            settings.hand = palm_sim::varied_hand(seed);
            palm_sim::palm_pose pose;
            pose.scale = 1.1 + 0.4 * u(random);
            pose.centre_x = 280 + 80 * u(random);
            pose.centre_y = 160 + 90 * u(random);
            pose.rotation_deg = -20 + 40 * u(random);
            pose.mirrored = u(random) < 0.5;
            pose.thumb_spread_deg = 15 + 75 * u(random);
            palm_share::image_pair frame;
            palm_sim::render_palm(seed, pose, static_cast<std::uint32_t>(i), settings, frame);
            sweep[static_cast<size_t>(me)].add(crop_with(unchecked, frame),
                                               crop_with(*palm_algorithm::get_crop_inst(), frame), pose, settings);
        }
    });
    tally swept;
    for (const tally& t : sweep) swept.add(t);
    std::printf("sweep of %d frames (hand seeds from %u; thumb in view on 3 of 4, spread 15-90; turns +-20; "
                "scale 1.1-1.5; tips cut by the edge)\n",
                sweep_frames, first_seed + 100000);
    swept.print("sweep");
    return 0;
}
