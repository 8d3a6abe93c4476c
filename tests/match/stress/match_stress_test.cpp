// Bounded concurrency tests of the matching environment, meant to run under
// ThreadSanitizer as well:
// - eight threads mix pushes, assignments, removals, deletions, 1:1 and 1:N
//   requests on two partitions (one parallel). Each thread works on users of
//   its own, so it knows at every moment what each of its requests must answer,
//   and the final state must be the union of what every thread's operations
//   imply;
// - writes under steady 1:N load: request threads identify back to back on one
//   partition while one thread pushes, assigns and creates and deletes
//   partitions; no write may wait much longer than a request takes.
#include <algorithm>
#include <atomic>
#include <chrono>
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

// Writes under steady 1:N load. A server keeps taking enrollments while it
// answers identifications: a write waits for the request under way, not for
// every request queued on the partition, nor for those that arrive after it.
constexpr int REQUEST_THREADS = 8;
constexpr int GALLERY_USERS = 200;
constexpr int GALLERY_CELLS = 25;
constexpr int WRITE_ROUNDS = 20;
// What a write may wait beyond a few requests' time (on a host of any speed).
constexpr auto WRITE_WAIT_SLACK = std::chrono::milliseconds(250);
constexpr int WRITE_WAIT_REQUESTS = 4;
// Requests that finish while a write waits, for the median write: the one under
// way and one that took its turn as the write arrived. (Single writes may see
// more when the writing thread is preempted before it asks for the lock.)
constexpr int REQUESTS_PER_WRITE = 2;
// A write pending this long counts as starved: the request threads then stop,
// so that the test ends (and fails) instead of hanging.
constexpr auto STARVED = std::chrono::seconds(3);

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(match_stress, writes_wait_about_one_request_under_1vN_load)
{
    rcg_environment env;
    constexpr int PARTITION = 1;
    ASSERT_TRUE(env.create_partition(PARTITION, false));
    for (int u = 0; u < GALLERY_USERS; ++u) {
        const std::string name = "g" + std::to_string(u);
        ASSERT_TRUE(env.push_template(name.c_str(), template_text(random_cells(GALLERY_CELLS, u + 1)).c_str()));
        ASSERT_TRUE(env.assign_user_to_partition(PARTITION, name.c_str()));
    }
    const std::string probe = template_text(random_cells(1, 9999));
    const std::string stored = template_text(random_cells(GALLERY_CELLS, 7777));

    // What one request takes on this host when it runs alone.
    std::int64_t request_ns = 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t start = now_ns();
        env.match_1vN(PARTITION, probe.c_str(), nullptr);
        request_ns = std::max(request_ns, now_ns() - start);
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> starved{false};
    std::atomic<std::int64_t> write_pending_since{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> requests;
    for (int t = 0; t < REQUEST_THREADS; ++t) {
        requests.emplace_back([&] {
            while (!stop) {
                const std::int64_t pending = write_pending_since;
                if (pending && now_ns() - pending > std::chrono::nanoseconds(STARVED).count()) {
                    starved = true;
                    return;
                }
                env.match_1vN(PARTITION, probe.c_str(), nullptr);
                ++answered;
            }
        });
    }
    // The load is on before the first write.
    while (answered < REQUEST_THREADS) std::this_thread::yield();

    std::int64_t worst_write_ns = 0;
    std::vector<int> requests_during_write;
    int refused = 0;
    auto write = [&](auto operation) {
        const int answered_before = answered;
        const std::int64_t start = now_ns();
        write_pending_since = start;
        if (!operation()) ++refused;
        write_pending_since = 0;
        worst_write_ns = std::max(worst_write_ns, now_ns() - start);
        requests_during_write.push_back(answered - answered_before);
    };
    for (int round = 0; round < WRITE_ROUNDS && !starved; ++round) {
        const std::string name = "w" + std::to_string(round);
        write([&] { return env.push_template(name.c_str(), stored.c_str()); });
        write([&] { return env.assign_user_to_partition(PARTITION, name.c_str()); });
        write([&] { return env.create_partition(100 + round, false); });
        write([&] { return env.delete_partition(100 + round); });
    }
    stop = true;
    for (std::thread& t : requests) t.join();

    EXPECT_FALSE(starved) << "a write waited more than " << STARVED.count() << " s";
    EXPECT_EQ(refused, 0);
    std::nth_element(requests_during_write.begin(),
                     requests_during_write.begin() + requests_during_write.size() / 2,
                     requests_during_write.end());
    EXPECT_LE(requests_during_write[requests_during_write.size() / 2], REQUESTS_PER_WRITE)
        << "the median write waited for the requests queued before it";
    EXPECT_LT(worst_write_ns,
              std::chrono::nanoseconds(WRITE_WAIT_SLACK).count() + WRITE_WAIT_REQUESTS * request_ns)
        << "one request alone takes " << request_ns / 1000 << " us";
}

}  // namespace
