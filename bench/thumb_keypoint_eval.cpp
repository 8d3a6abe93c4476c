// How often the localisation cuts the palm on the thumb web: single frames of
// varied whole hands (the renderer's human-like hands: gap bottoms on an arc,
// uneven gaps, palm and finger sizes, short or curled little fingers, some
// with two fingers touching) with the thumb and the forearm in view, over a
// wide range of poses (scale 1.1-1.5, turns +-20 degrees, left and right
// hands, the thumb 15-90 degrees from the fingers), each hand seen once.
// Every frame the localisation cuts (code 0) is given to where its two key
// points lie: on the index-middle and ring-little gaps (right), one of them on
// the thumb web, or elsewhere. The shares are of all frames, by thumb spread,
// by turn toward or away from the thumb, and for hands with and without
// touching fingers; hands without the thumb in view are the control. A plain
// program (not a timed benchmark); a few minutes on three threads. Usage:
// thumb_keypoint_eval [frames (6000)] [first hand seed (500001)].
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "algorithm/palm_crop.h"
#include "simulation/simulated_sensor.h"
#include "simulation/synthetic_palm.h"

namespace {

enum class landing { failed, right, web, elsewhere };

// Both key points within 15 px of the outer gap bottoms: right; one within 15
// px of the web point: web.
landing landing_of(int code, const palm_struct::_crop_results& r, const palm_sim::palm_pose& pose,
                   const palm_sim::render_settings& settings) {
    if (code != 0) return landing::failed;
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

struct tally {
    long frames = 0, cut = 0, right = 0, web = 0, elsewhere = 0;
    long codes[12] = {};  // frames by the localisation's code
    void add(int code, landing l) {
        ++frames;
        ++codes[code >= 0 && code < 12 ? code : 0];
        cut += l != landing::failed;
        right += l == landing::right;
        web += l == landing::web;
        elsewhere += l == landing::elsewhere;
    }
    void add(const tally& t) {
        frames += t.frames, cut += t.cut, right += t.right, web += t.web, elsewhere += t.elsewhere;
        for (int c = 0; c < 12; ++c) codes[c] += t.codes[c];
    }
    void print(const char* what) const {
        auto pct = [this](long a) { return 100.0 * static_cast<double>(a) / static_cast<double>(frames ? frames : 1); };
        std::printf("  %-28s %6ld frames  cut %5.1f %%  right %5.1f %%  thumb web %5.1f %%  elsewhere %5.1f %%\n",
                    what, frames, pct(cut), pct(right), pct(web), pct(elsewhere));
        std::printf("  %-28s", "");
        for (int c = 1; c < 12; ++c)
            if (codes[c]) std::printf(" code %d %.1f %%", c, pct(codes[c]));
        std::printf("\n");
    }
};

constexpr int SPREAD_BINS = 5;  // 15-30, 30-45, 45-60, 60-75, 75-90 degrees
constexpr int TURN_BINS = 3;    // toward the thumb by more than 5 degrees, within 5, away by more

struct tallies {
    tally spread[SPREAD_BINS], turn[TURN_BINS], touching, apart, thumbless, all_thumb;
    void add(const tallies& t) {
        for (int i = 0; i < SPREAD_BINS; ++i) spread[i].add(t.spread[i]);
        for (int i = 0; i < TURN_BINS; ++i) turn[i].add(t.turn[i]);
        touching.add(t.touching), apart.add(t.apart), thumbless.add(t.thumbless), all_thumb.add(t.all_thumb);
    }
};

bool has_touching_fingers(const palm_sim::hand_shape& hand) {
    for (double closed : hand.gap_closed)
        if (closed > 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 6000;
    const std::uint32_t first_seed = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 500001;
    const int threads = 3;
    palm_algorithm::set_calib_para(palm_sim::neutral_calibration(), true);

    std::vector<tallies> parts(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int me = 0; me < threads; ++me) {
        pool.emplace_back([&, me] {
            tallies& t = parts[static_cast<size_t>(me)];
            for (int i = me; i < frames; i += threads) {
                const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(i);
                std::mt19937 random(seed);
                std::uniform_real_distribution<double> u(0, 1);
                // Four frames in five with the thumb in view.
                palm_sim::render_settings settings = u(random) < 0.8 ? palm_sim::whole_hand() : palm_sim::render_settings{};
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
                std::vector<palm_share::image_pair> regions;
                palm_struct::_crop_results results{};
                const int code = palm_algorithm::get_crop_inst()->Crop(frame, regions, results);
                const landing l = landing_of(code, results, pose, settings);
                if (!settings.thumb) {
                    t.thumbless.add(code, l);
                    continue;
                }
                t.all_thumb.add(code, l);
                t.spread[std::min(SPREAD_BINS - 1, static_cast<int>((pose.thumb_spread_deg - 15) / 15))].add(code, l);
                // A right hand (not mirrored) has its thumb on the side that a
                // negative turn brings up toward the fingers' row.
                const double toward = pose.mirrored ? pose.rotation_deg : -pose.rotation_deg;
                t.turn[toward > 5 ? 0 : toward >= -5 ? 1 : 2].add(code, l);
                (has_touching_fingers(settings.hand) ? t.touching : t.apart).add(code, l);
            }
        });
    }
    for (auto& th : pool) th.join();
    tallies all;
    for (const tallies& t : parts) all.add(t);

    std::printf("varied hands %u-%u, one frame each: thumb in view on 4 of 5, spread 15-90 degrees; turns +-20; "
                "scale 1.1-1.5; centre x 280-360, y 160-250; left and right; forearm in view; neutral calibration\n",
                first_seed, first_seed + static_cast<std::uint32_t>(frames) - 1);
    std::printf("thumb in view, by thumb spread:\n");
    const char* spread_names[SPREAD_BINS] = {"spread 15-30", "spread 30-45", "spread 45-60", "spread 60-75",
                                             "spread 75-90"};
    for (int i = 0; i < SPREAD_BINS; ++i) all.spread[i].print(spread_names[i]);
    all.all_thumb.print("all spreads");
    std::printf("thumb in view, by turn:\n");
    all.turn[0].print("toward the thumb > 5 deg");
    all.turn[1].print("within 5 deg");
    all.turn[2].print("away from the thumb > 5 deg");
    std::printf("thumb in view, by fingers:\n");
    all.touching.print("two fingers touching");
    all.apart.print("fingers apart");
    std::printf("control:\n");
    all.thumbless.print("no thumb in view");
    return 0;
}
