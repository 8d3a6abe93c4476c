// 1:N identification against a plain reference of the three-pass search: the
// reference keeps its own member lists and templates, computes every distance
// with the feature matcher's table form and searches exactly as the search is
// defined (coarse pass, sort by distance then member order, fine pass over the
// 50 best, vein decision, smallest sum of squares). Random writes (pushes of
// new and replaced templates of other sizes, deletions, re-pushes, assignments
// with and without a template, removals) are interleaved with requests on a
// sequential and a parallel partition; every answer must be the reference's,
// with each 1:N counting kernel this processor can run.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "algorithm/feature_match.h"
#include "match/func.h"
#include "match/shifted_probe.h"
#include "tests/match/match_fixture.h"

using namespace match_fixture;

namespace {

palm_feature::single_feature feature_of(const code& c)
{
    palm_feature::single_feature f;
    std::copy(c.begin(), c.end(), f.code);
    return f;
}

float table_distance(const code& a, const code& b)
{
    static const auto* matcher = dynamic_cast<const palm_algorithm::CPalmMatch*>(palm_algorithm::get_feature_match_inst());
    return matcher->match_with(palm_algorithm::match_kernel::table, feature_of(a), feature_of(b),
                               palm_algorithm::i_feature_match::MATCH_ALL);
}

// The reference: member lists by name and templates by name.
struct reference_model {
    std::map<std::string, cells> templates;
    std::map<int, std::vector<std::string>> members;

    std::optional<std::string> search(const cell& probe, int partition, float t1, float t2, float tsum) const
    {
        const std::vector<std::string>& users = members.at(partition);
        struct entry {
            double d;
            int u;
            int best_cell;
        };
        std::vector<entry> coarse;
        for (int u = 0; u < static_cast<int>(users.size()); ++u) {
            auto it = templates.find(users[u]);
            if (it == templates.end()) continue;
            const cells& t = it->second;
            const int n = static_cast<int>(t.size());
            const int step = n > 9 && n % 5 == 0 ? 5 : 1;
            float best = 1.0f;
            int best_cell = 0;
            for (int i = 0; i < n; i += step) {
                const float e = table_distance(probe.print, t[i].print);
                if (e < best) {
                    best = e;
                    best_cell = i;
                }
            }
            coarse.push_back({best, u, best_cell});
        }
        std::sort(coarse.begin(), coarse.end(),
                  [](const entry& a, const entry& b) { return a.d < b.d || (a.d == b.d && a.u < b.u); });
        const std::size_t m = std::min<std::size_t>(coarse.size(), 50);
        for (std::size_t k = 0; k < m; ++k) {
            const cells& t = templates.at(users[coarse[k].u]);
            const int n = static_cast<int>(t.size());
            if (!(n > 9 && n % 5 == 0)) continue;
            for (int j = 0; j < n; j += 5)
                for (int i = j + 1; i <= j + 4; ++i) {
                    const float e = table_distance(probe.print, t[i].print);
                    if (static_cast<double>(e) < coarse[k].d) {
                        coarse[k].d = e;
                        coarse[k].best_cell = i;
                    }
                }
        }
        float best = 2.0f;
        int index = -1;
        for (std::size_t k = 0; k < m; ++k) {
            const entry& e = coarse[k];
            if (!(e.d < static_cast<double>(t1))) continue;
            const float d1 = static_cast<float>(e.d);
            const float d2 = table_distance(probe.vein, templates.at(users[e.u])[e.best_cell].vein);
            if (!(d2 < t2) || !decision({d1, d2}, t1, t2, tsum)) continue;
            const float s = d1 * d1 + d2 * d2;
            if (s < best) {
                best = s;
                index = e.u;
            }
        }
        if (index < 0) return std::nullopt;
        return users[index];
    }

    std::string identify(const cells& probe, int partition) const
    {
        const match_policy_row& p = MATCH_DISTANCE_LOGIN[MATCH_DEFAULT_POLICY];
        for (const cell& c : probe)
            if (auto found = search(c, partition, p.t1, p.t2, p.tsum)) return *found;
        return "";
    }
};

// Random writes and requests on partitions 1 (sequential) and 2 (parallel),
// each request compared with the reference. Answers how many requests found
// somebody.
int run_random_sequence(std::uint32_t seed, int steps)
{
    std::mt19937 rng(seed);
    rcg_environment env;
    reference_model model;
    const int partitions[] = {1, 2};
    EXPECT_TRUE(env.create_partition(1, false));
    EXPECT_TRUE(env.create_partition(2, true));
    model.members[1];
    model.members[2];

    const int sizes[] = {1, 5, 10, 12, 25, 25};
    auto random_template = [&]() {
        const int n = sizes[rng() % std::size(sizes)];
        return random_cells(n, rng());
    };
    std::vector<std::string> names;  // every name ever used, some of them deleted since
    auto any_name = [&]() -> std::string {
        if (names.empty() || rng() % 6 == 0) {
            names.push_back("user" + std::to_string(names.size()));
            return names.back();
        }
        return names[rng() % names.size()];
    };
    auto push = [&](const std::string& name, const cells& t) {
        EXPECT_TRUE(env.push_template(name.c_str(), template_text(t).c_str()));
        model.templates[name] = t;
    };
    auto assign = [&](int partition, const std::string& name) {
        std::vector<std::string>& list = model.members[partition];
        const bool is_new = std::find(list.begin(), list.end(), name) == list.end();
        EXPECT_EQ(env.assign_user_to_partition(partition, name.c_str()), is_new) << name;
        if (is_new) list.push_back(name);
    };

    // A gallery of more than 50 members, so that the cut after the coarse
    // pass takes part, with exact duplicates for ties.
    for (int i = 0; i < 90; ++i) {
        const std::string name = any_name();
        push(name, random_template());
        for (int p : partitions)
            if (rng() % 5 != 0) assign(p, name);
    }

    int found = 0;
    for (int step = 0; step < steps; ++step) {
        // Now and then most members leave at once (a partition's holes are
        // then compacted away).
        if (step % 300 == 150)
            for (int q : partitions) {
                std::vector<std::string>& list = model.members[q];
                for (std::size_t i = 0; i < list.size();)
                    if (rng() % 8 != 0) {
                        env.remove_user_from_partition(q, list[i].c_str());
                        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    } else {
                        ++i;
                    }
            }
        const int p = partitions[rng() % 2];
        switch (rng() % 10) {
        case 0: push(any_name(), random_template()); break;
        case 1: {  // a duplicate of a stored template under another name
            if (model.templates.empty()) break;
            auto it = std::next(model.templates.begin(), rng() % model.templates.size());
            const cells copy = it->second;
            push(any_name(), copy);
            break;
        }
        case 2:
            if (!names.empty()) {
                const std::string name = names[rng() % names.size()];
                const bool known = model.templates.count(name) ||
                                   std::any_of(model.members.begin(), model.members.end(), [&](const auto& e) {
                                       return std::find(e.second.begin(), e.second.end(), name) != e.second.end();
                                   });
                // Only known names can be deleted; the answer says whether it was known.
                const bool deleted = env.delete_template(name.c_str());
                if (known) {
                    EXPECT_TRUE(deleted) << name;
                }
                if (deleted) {
                    model.templates.erase(name);
                    for (auto& [number, list] : model.members) list.erase(std::remove(list.begin(), list.end(), name), list.end());
                }
            }
            break;
        case 3:
        case 4: assign(p, any_name()); break;
        case 5: {
            std::vector<std::string>& list = model.members[p];
            if (list.empty()) break;
            const std::string name = list[rng() % list.size()];
            env.remove_user_from_partition(p, name.c_str());
            list.erase(std::find(list.begin(), list.end(), name));
            break;
        }
        default: {
            // A probe near a stored cell of a member (often), or a random one.
            cells probe;
            const int cell_count = 1 + static_cast<int>(rng() % 2);
            for (int c = 0; c < cell_count; ++c) {
                const std::vector<std::string>& list = model.members[p];
                auto it = list.empty() ? model.templates.end() : model.templates.find(list[rng() % list.size()]);
                if (it == model.templates.end() || rng() % 4 == 0) {
                    probe.push_back(random_cell(rng()));
                } else {
                    const cell& near = it->second[rng() % it->second.size()];
                    probe.push_back(near_cell(near, static_cast<int>(rng() % 1300), static_cast<int>(rng() % 1300), rng()));
                }
            }
            for (int q : partitions) {
                const std::string expected = model.identify(probe, q);
                const bool answered = env.match_1vN(q, template_text(probe).c_str(), "");
                EXPECT_EQ(answered, !expected.empty()) << "step " << step << " partition " << q;
                EXPECT_EQ(std::string(env.get_identify_user_name(q)), expected) << "step " << step << " partition " << q;
                found += !expected.empty();
            }
            break;
        }
        }
        if (::testing::Test::HasFailure()) return found;
    }
    // The members as the reference keeps them, in order.
    for (int q : partitions) {
        std::vector<std::string> got;
        EXPECT_TRUE(env.partition_members(q, got));
        EXPECT_EQ(got, model.members[q]) << "partition " << q;
    }
    return found;
}

TEST(one_to_n_reference, random_writes_between_requests_give_the_reference_answers)
{
    const std::pair<shifted_probe::kernel, const char*> kernels[] = {
        {shifted_probe::kernel::portable, "portable"},
        {shifted_probe::kernel::popcnt, "POPCNT"},
        {shifted_probe::kernel::avx2, "AVX2"},
        {shifted_probe::kernel::avx512, "AVX-512 VPOPCNTDQ"}};
    const shifted_probe::kernel fastest = shifted_probe::fastest();
    for (const auto& [k, name] : kernels) {
        if (!shifted_probe::use_kernel(k)) {
            std::printf("skipped: this processor has no %s\n", name);
            continue;
        }
        // Two sequences with the kernel the search uses here, one with each other.
        const std::vector<std::uint32_t> seeds = k == fastest ? std::vector<std::uint32_t>{1, 2} : std::vector<std::uint32_t>{3};
        for (std::uint32_t seed : seeds) {
            const int found = run_random_sequence(seed, 700);
            std::printf("kernel %s, seed %u: %d requests identified somebody\n", name, seed, found);
            // The sequence must really identify people, not only answer "nobody".
            EXPECT_GT(found, 30) << "seed " << seed << " kernel " << name;
            if (HasFailure()) break;
        }
        if (HasFailure()) ADD_FAILURE() << "with the " << name << " kernel";
        if (HasFailure()) break;
    }
    shifted_probe::use_kernel(fastest);
}

// Removing most members of a large partition compacts its codes: in place
// when they lie in member order, by copying when members stored anew with
// another number of cells have their codes after later members. Afterwards
// every member is still found by a probe near one of its cells, as the
// reference finds it, and more members can join and leave again.
TEST(one_to_n_reference, compacted_partitions_give_the_reference_answers)
{
    struct compaction_case {
        const char* what;
        bool restored_in_other_sizes;  // some codes out of member order
        bool (*leaves)(int member);
    };
    const compaction_case cases[] = {
        {"codes in member order, two of three leave (moved in place)", false, [](int i) { return i % 3 != 0; }},
        // Moved in place, the first member's codes would land on the second's.
        {"some codes stored anew last, the last two thirds leave (copied)", true, [](int i) { return i >= 80; }},
    };
    const int sizes[] = {1, 5, 12, 25};
    for (const compaction_case& c : cases) {
        SCOPED_TRACE(c.what);
        rcg_environment env;
        reference_model model;
        const int partitions[] = {1, 2};
        ASSERT_TRUE(env.create_partition(1, false));
        ASSERT_TRUE(env.create_partition(2, true));
        std::uint32_t seed = 1;
        auto push = [&](const std::string& name, int cell_count) {
            const cells t = random_cells(cell_count, seed++);
            ASSERT_TRUE(env.push_template(name.c_str(), template_text(t).c_str()));
            model.templates[name] = t;
        };
        auto assign = [&](const std::string& name) {
            for (int q : partitions) {
                ASSERT_TRUE(env.assign_user_to_partition(q, name.c_str()));
                model.members[q].push_back(name);
            }
        };
        auto remove = [&](const std::string& name) {
            for (int q : partitions) {
                env.remove_user_from_partition(q, name.c_str());
                auto& list = model.members[q];
                list.erase(std::find(list.begin(), list.end(), name));
            }
        };
        auto every_member_found = [&](std::uint32_t probe_seed) {
            for (const std::string& name : model.members[1]) {
                const cells& t = model.templates.at(name);
                // One of the cells the coarse pass reads (every fifth of 25).
                const std::size_t step = t.size() == 25 ? 5 : 1;
                const cell& near = t[probe_seed++ % (t.size() / step) * step];
                const cells probe{near_cell(near, 300, 300, probe_seed)};
                for (int q : partitions) {
                    const std::string expected = model.identify(probe, q);
                    ASSERT_EQ(expected, name);  // the fixture itself: near enough to be found
                    ASSERT_TRUE(env.match_1vN(q, template_text(probe).c_str(), ""));
                    ASSERT_EQ(std::string(env.get_identify_user_name(q)), expected) << "partition " << q;
                }
            }
            for (int q : partitions) {
                std::vector<std::string> got;
                ASSERT_TRUE(env.partition_members(q, got));
                ASSERT_EQ(got, model.members[q]) << "partition " << q;
            }
        };

        std::vector<std::string> names;
        for (int i = 0; i < 240; ++i) {
            names.push_back("user" + std::to_string(i));
            push(names.back(), sizes[i % 4]);
            assign(names.back());
        }
        if (c.restored_in_other_sizes)
            for (int i = 0; i < 240; i += 10) push(names[i], sizes[(i % 4 + 1) % 4]);
        for (int i = 0; i < 240; ++i)
            if (c.leaves(i)) remove(names[i]);
        every_member_found(7);
        // Newcomers go after the moved codes; then most leave again.
        for (int i = 240; i < 300; ++i) {
            names.push_back("user" + std::to_string(i));
            push(names.back(), sizes[i % 4]);
            assign(names.back());
        }
        const std::vector<std::string> members = model.members[1];
        for (std::size_t i = 0; i < members.size(); ++i)
            if (i % 4 != 0) remove(members[i]);
        every_member_found(11);
    }
}

}  // namespace
