// A bounded concurrency test of the matching environment, meant to run under
// ThreadSanitizer as well: eight threads mix pushes, assignments, removals,
// deletions, 1:1 and 1:N requests on two partitions (one parallel). Each thread
// works on users of its own, so it knows at every moment what each of its
// requests must answer, and the final state must be the union of what every
// thread's operations imply.
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "match/func.h"
#include "tests/match/match_fixture.h"

using namespace match_fixture;

namespace {

constexpr int THREADS = 8;
constexpr int USERS_PER_THREAD = 6;
constexpr int OPERATIONS = 250;
constexpr int PARTITIONS[2] = {1, 2};

struct user_model {
    std::string name;
    std::string stored_text;  // near the user's probe
    std::string probe_text;
    bool known = false;
    bool has_template = false;
    bool member[2] = {false, false};
};

struct thread_outcome {
    std::vector<user_model> users;
    int wrong_answers = 0;
};

void run_thread(rcg_environment& env, int t, thread_outcome& out)
{
    std::mt19937 rng(1000 + t);
    for (int u = 0; u < USERS_PER_THREAD; ++u) {
        user_model m;
        m.name = "t" + std::to_string(t) + "u" + std::to_string(u);
        const cell probe = random_cell(static_cast<std::uint32_t>(t * 100 + u));
        m.probe_text = template_text({probe});
        m.stored_text = template_text({near_cell(probe, 100, 100, t * 100 + u)});
        out.users.push_back(m);
    }
    auto expect = [&](bool got, bool want) {
        if (got != want) ++out.wrong_answers;
    };
    for (int i = 0; i < OPERATIONS; ++i) {
        user_model& m = out.users[rng() % USERS_PER_THREAD];
        const int p = static_cast<int>(rng() % 2);
        switch (rng() % 6) {
        case 0:
            expect(env.push_template(m.name.c_str(), m.stored_text.c_str()), true);
            m.known = m.has_template = true;
            break;
        case 1:
            expect(env.assign_user_to_partition(PARTITIONS[p], m.name.c_str()), !m.member[p]);
            m.known = m.member[p] = true;
            break;
        case 2:
            env.remove_user_from_partition(PARTITIONS[p], m.name.c_str());
            m.member[p] = false;
            break;
        case 3:
            expect(env.delete_template(m.name.c_str()), m.known);
            m.known = m.has_template = m.member[0] = m.member[1] = false;
            break;
        case 4:
            expect(env.match_1v1_in_lib(PARTITIONS[p], m.probe_text.c_str(), nullptr, m.name.c_str()),
                   m.has_template);
            expect(env.match_1v1(PARTITIONS[p], m.probe_text.c_str(), "", m.stored_text.c_str()), true);
            break;
        default: {
            const bool found = env.match_1vN(PARTITIONS[p], m.probe_text.c_str(), nullptr);
            const bool want = m.has_template && m.member[p];
            expect(found, want);
            expect(env.get_identify_user_name(PARTITIONS[p]) == (want ? m.name : std::string()), true);
            break;
        }
        }
    }
}

TEST(match_stress, eight_threads_on_two_partitions)
{
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(PARTITIONS[0], false));
    ASSERT_TRUE(env.create_partition(PARTITIONS[1], true));
    std::vector<thread_outcome> outcomes(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(run_thread, std::ref(env), t, std::ref(outcomes[t]));
    for (std::thread& t : threads) t.join();

    std::set<std::string> names, templates, members[2];
    for (const thread_outcome& o : outcomes) {
        EXPECT_EQ(o.wrong_answers, 0);
        for (const user_model& m : o.users) {
            if (m.known) names.insert(m.name);
            if (m.has_template) templates.insert(m.name);
            for (int p = 0; p < 2; ++p)
                if (m.member[p]) members[p].insert(m.name);
        }
    }
    const std::vector<std::string> listed = env.user_names();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
    EXPECT_EQ(listed.size(), names.size());
    std::set<std::string> stored;
    for (const std::string& n : listed)
        if (env.has_template(n)) stored.insert(n);
    EXPECT_EQ(stored, templates);
    for (int p = 0; p < 2; ++p) {
        std::vector<std::string> got;
        ASSERT_TRUE(env.partition_members(PARTITIONS[p], got));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), members[p]);
        EXPECT_EQ(got.size(), members[p].size());
    }
}

}  // namespace
