// Assignment, removal, push and the making of a parallel partition when
// memory runs out: every allocation of the calling thread is made to fail in
// turn, from the first on, until the call succeeds. A failed assignment must
// leave the partition and the names as they were (same members, same answers),
// a failed push the store and every partition, a failed start of workers no
// worker running and the environment usable, and a removal must never fail.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "match/feature_matcher.h"
#include "match/func.h"
#include "tests/match/match_fixture.h"
#include "tests/match/thread_list.h"

namespace {

// Allocations left before the next one fails; negative: no limit.
thread_local long allocations_left = -1;
// Blocks allocated and not yet freed, in the whole process.
std::atomic<long> live_blocks{0};

void* allocate(std::size_t size, std::size_t alignment)
{
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size ? size : 1)
                                                     : std::aligned_alloc(alignment, rounded ? rounded : alignment);
    if (!p) throw std::bad_alloc();
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept
{
    if (!p) return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

using namespace match_fixture;

struct failing_allocations {
    explicit failing_allocations(long after) { allocations_left = after; }
    ~failing_allocations() { allocations_left = -1; }
};

std::vector<std::string> members_of(const rcg_environment& env, int partition)
{
    std::vector<std::string> names;
    EXPECT_TRUE(env.partition_members(partition, names));
    return names;
}

// Assigns `name` with every allocation after the first `limit` failing:
// true when the assignment ran out of memory, else its answer is in `added`.
bool assignment_ran_out(rcg_environment& env, int partition, const std::string& name, long limit, bool& added)
{
    failing_allocations fail(limit);
    try {
        added = env.assign_user_to_partition(partition, name.c_str());
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    }
}

TEST(allocation_failure, a_failed_assignment_changes_nothing_and_removal_never_fails)
{
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.create_partition(2, true));
    constexpr int USERS = 300;
    const int sizes[] = {1, 5, 12, 25};
    std::vector<cells> templates;
    for (int u = 0; u < USERS; ++u) {
        templates.push_back(random_cells(sizes[u % 4], 7000 + u));
        ASSERT_TRUE(env.push_template(("user" + std::to_string(u)).c_str(), template_text(templates.back()).c_str()));
    }

    int failures = 0;
    for (int partition : {1, 2}) {
        for (int u = 0; u < USERS; ++u) {
            const std::string name = "user" + std::to_string(u);
            const std::vector<std::string> before = members_of(env, partition);
            for (long limit = 0;; ++limit) {
                bool added = false;
                const bool threw = assignment_ran_out(env, partition, name, limit, added);
                if (threw) {
                    ++failures;
                    ASSERT_EQ(members_of(env, partition), before) << name << " after " << limit << " allocations";
                    continue;
                }
                ASSERT_TRUE(added) << name;
                std::vector<std::string> expected = before;
                expected.push_back(name);
                ASSERT_EQ(members_of(env, partition), expected);
                break;
            }
        }
        // Every member is still found with its own codes.
        for (int u = 0; u < USERS; u += 7) {
            ASSERT_TRUE(env.match_1vN(partition, template_text(templates[u]).c_str(), "")) << u;
            EXPECT_EQ(std::string(env.get_identify_user_name(partition)), "user" + std::to_string(u));
        }
    }
    EXPECT_GT(failures, 20) << "the assignments met too few allocations to show anything";

    // Removing most members compacts the partitions with no memory at all.
    for (int partition : {1, 2}) {
        for (int u = 0; u < USERS; ++u) {
            if (u % 10 == 0) continue;
            failing_allocations fail(0);
            env.remove_user_from_partition(partition, ("user" + std::to_string(u)).c_str());
        }
        std::vector<std::string> kept;
        for (int u = 0; u < USERS; u += 10) kept.push_back("user" + std::to_string(u));
        ASSERT_EQ(members_of(env, partition), kept);
        for (int u = 0; u < USERS; u += 10) {
            ASSERT_TRUE(env.match_1vN(partition, template_text(templates[u]).c_str(), "")) << u;
            EXPECT_EQ(std::string(env.get_identify_user_name(partition)), "user" + std::to_string(u));
        }
    }
}

// A template replaced by one of another cell count needs new coarse codes in
// every partition that holds the user, as does the first template of a member
// assigned before it had one. A push that runs out of memory on the way must
// fail with the store and the partitions as they were: the old template is
// still the one matched, 1:1 and 1:N, in the sequential and the parallel
// partition alike.
struct replacement {
    const char* what;
    int old_cells;  // 0: assigned with no template before the push
    int new_cells;
};

// The codes a partition's first block of coarse codes holds (64 KiB of
// 384-byte codes). Each case fills it with one-cell members so that the new
// codes do not fit in what is left: the push must then find new memory in
// both partitions, after the store has decoded the new template.
constexpr int FIRST_BLOCK_CODES = (64 << 10) / 384;

void PrintTo(const replacement& r, std::ostream* out)
{
    *out << r.what;
}

int coarse_codes(int cells)
{
    return cells > 9 && cells % 5 == 0 ? cells / 5 : cells;
}

class failed_push : public ::testing::TestWithParam<replacement> {};

TEST_P(failed_push, changes_neither_the_store_nor_any_partition)
{
    const replacement r = GetParam();
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.create_partition(2, true));
    const int fillers = FIRST_BLOCK_CODES - coarse_codes(r.old_cells) - coarse_codes(r.new_cells) + 1;
    ASSERT_GT(fillers, 10) << "too few members for the parallel pass";
    std::vector<std::string> names;
    for (int f = 0; f < fillers; ++f) {
        names.push_back("filler" + std::to_string(f));
        ASSERT_TRUE(env.push_template(names.back().c_str(), template_text(random_cells(1, 20000 + f)).c_str()));
    }
    const std::string name = "member";
    names.push_back(name);
    const cells old_cells = random_cells(r.old_cells, 9000);
    const std::string old_text = template_text(old_cells);
    const std::string old_first_cell = template_text(cells(old_cells.begin(), old_cells.begin() + (r.old_cells ? 1 : 0)));
    const cells new_cells = random_cells(r.new_cells, 9500);
    const std::string new_text = template_text(new_cells);
    // Its first cell is a coarse cell: a partition that held the new codes would find it.
    const std::string new_first_cell = template_text(cells(new_cells.begin(), new_cells.begin() + 1));
    if (r.old_cells) {
        ASSERT_TRUE(env.push_template(name.c_str(), old_text.c_str()));
    }
    for (int partition : {1, 2})
        for (const std::string& n : names) ASSERT_TRUE(env.assign_user_to_partition(partition, n.c_str()));

    // Identifies `who` by `text` in both partitions, or nobody when `who` is empty.
    auto identifies = [&](const std::string& text, const std::string& who) {
        for (int partition : {1, 2}) {
            const bool found = env.match_1vN(partition, text.c_str(), "");
            if (found != !who.empty()) return false;
            if (found && env.get_identify_user_name(partition) != who) return false;
        }
        return true;
    };
    const std::vector<std::string> known = env.user_names();
    int failures = 0;
    for (long limit = 0;; ++limit) {
        bool pushed = false;
        {
            failing_allocations fail(limit);
            try {
                pushed = env.push_template(name.c_str(), new_text.c_str());
            } catch (const std::bad_alloc&) {
            }
        }
        // Memory that runs out while the text is decoded answers false.
        if (pushed) break;
        ++failures;
        SCOPED_TRACE("after " + std::to_string(limit) + " allocations");
        ASSERT_EQ(env.user_names(), known);
        ASSERT_EQ(env.has_template(name), r.old_cells > 0);
        ASSERT_EQ(members_of(env, 1), names);
        ASSERT_EQ(members_of(env, 2), names);
        ASSERT_TRUE(identifies(new_first_cell, ""));
        if (r.old_cells) {
            ASSERT_TRUE(identifies(old_text, name));
            ASSERT_TRUE(env.match_1v1_in_lib(1, old_first_cell.c_str(), "", name.c_str()));
        }
    }
    EXPECT_GT(failures, 2) << "the push met too few allocations to show anything";
    EXPECT_TRUE(identifies(new_text, name));
    EXPECT_TRUE(identifies(new_first_cell, name));
    if (r.old_cells) {
        EXPECT_TRUE(identifies(old_text, ""));
        EXPECT_FALSE(env.match_1v1_in_lib(1, old_first_cell.c_str(), "", name.c_str()));
    }
    EXPECT_EQ(members_of(env, 1), names);
    EXPECT_EQ(members_of(env, 2), names);
}

// Stepped templates (more than 9 cells, a multiple of 5) keep every fifth
// cell in the coarse pass, the others every cell.
const replacement replacements[] = {
    {"stepped_to_one_cell", 25, 1},     {"one_cell_to_stepped", 1, 25},
    {"plain_growing", 5, 12},           {"plain_shrinking", 12, 5},
    {"stepped_shrinking", 25, 10},      {"stepped_to_plain", 10, 3},
    {"first_template_stepped", 0, 25},  {"first_template_of_one_cell", 0, 1},
};
INSTANTIATE_TEST_SUITE_P(allocation_failure, failed_push, ::testing::ValuesIn(replacements),
                         [](const auto& info) { return std::string(info.param.what); });

// A name first met by an assignment that fails must not stay known: the
// names are as they were, and deleting the name answers as for any unknown
// one. Forty new names each: the partition's room grows on the way, so that
// assignments fail after the name is found new as well as before.
TEST(allocation_failure, a_failed_assignment_of_a_new_name_leaves_the_names_as_they_were)
{
    constexpr int NEW_NAMES = 40;
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.create_partition(2, true));
    ASSERT_TRUE(env.push_template("pushed", template_text(random_cells(3, 4000)).c_str()));
    ASSERT_TRUE(env.assign_user_to_partition(1, "pushed"));
    ASSERT_TRUE(env.assign_user_to_partition(2, "pushed"));
    for (int partition : {1, 2}) {
        int failures = 0;
        for (int n = 0; n < NEW_NAMES; ++n) {
            const std::string name = "new" + std::to_string(partition) + "_" + std::to_string(n);
            const std::vector<std::string> names_before = env.user_names();
            const std::vector<std::string> members_before = members_of(env, partition);
            for (long limit = 0;; ++limit) {
                bool added = false;
                const bool threw = assignment_ran_out(env, partition, name, limit, added);
                if (!threw) {
                    ASSERT_TRUE(added) << name;
                    break;
                }
                ++failures;
                SCOPED_TRACE(name + " after " + std::to_string(limit) + " allocations");
                ASSERT_FALSE(env.delete_template(name.c_str()));
                ASSERT_EQ(env.user_names(), names_before);
                ASSERT_FALSE(env.has_template(name));
                ASSERT_EQ(members_of(env, partition), members_before);
            }
            std::vector<std::string> names_after = names_before;
            names_after.push_back(name);
            ASSERT_EQ(env.user_names(), names_after);
            std::vector<std::string> members_after = members_before;
            members_after.push_back(name);
            ASSERT_EQ(members_of(env, partition), members_after);
        }
        EXPECT_GT(failures, NEW_NAMES) << "the assignments met too few allocations to show anything";
    }
    // Every name assigned is known, and deleting it answers as for a known one.
    for (int partition : {1, 2})
        for (int n = 0; n < NEW_NAMES; ++n)
            EXPECT_TRUE(env.delete_template(("new" + std::to_string(partition) + "_" + std::to_string(n)).c_str()));
    EXPECT_EQ(env.user_names(), std::vector<std::string>{"pushed"});
}

// ---- starting the workers of a parallel partition ------------------------

// Runs `body` on a thread of its own and answers whether it ended within
// `limit`. A body that does not end is left behind with all it owns, so that
// the test fails rather than waits for ever.
bool ends_within(std::chrono::seconds limit, std::function<void()> body)
{
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> end = ended->get_future();
    std::thread runner([body = std::move(body), ended] {
        body();
        ended->set_value();
    });
    if (end.wait_for(limit) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

// Far beyond what a sweep takes on a loaded machine under the sanitizers.
constexpr std::chrono::seconds START_LIMIT{240};

// create_partition(n, 1), the library's own entry point, with every
// allocation of the call failing in turn: a failure answers 0 with every
// worker it started stopped and joined, and the library goes on answering
// (its lock is free, the other partitions still identify their members).
TEST(allocation_failure, a_failed_parallel_start_answers_0_and_leaves_the_library_usable)
{
    const bool ended = ends_within(START_LIMIT, [] {
        constexpr int MEMBERS = 30;
        std::vector<std::string> texts;
        for (int u = 0; u < MEMBERS; ++u) {
            texts.push_back(template_text(random_cells(1, 31000 + u)));
            ASSERT_EQ(push_template(("starter" + std::to_string(u)).c_str(), texts.back().c_str()), 1);
        }
        auto identifies = [&](int partition, int u) {
            return match_1vN(partition, texts[u].c_str(), "") == 1 &&
                   match_1vN_get_identify_user_name(partition) == "starter" + std::to_string(u);
        };
        ASSERT_EQ(create_partition(1, 0), 1);
        ASSERT_EQ(create_partition(2, 1), 1);
        for (int partition : {1, 2})
            for (int u = 0; u < MEMBERS; ++u)
                ASSERT_EQ(assign_user_to_partition(partition, ("starter" + std::to_string(u)).c_str()), 1);
        settle_first_thread();
        const std::size_t baseline = thread_count();
        const std::size_t workers = allowed_processors();

        int failures = 0;
        for (long limit = 0;; ++limit) {
            int made = 0;
            {
                failing_allocations fail(limit);
                made = create_partition(3, 1);
            }
            if (made == 1) break;
            ++failures;
            SCOPED_TRACE("after " + std::to_string(limit) + " allocations");
            ASSERT_EQ(made, 0);
            ASSERT_EQ(thread_count_once(baseline), baseline) << "a worker of the failed start is left";
            ASSERT_EQ(delete_partition(3), 0);
            ASSERT_TRUE(identifies(1, static_cast<int>(limit % MEMBERS)));
            ASSERT_TRUE(identifies(2, static_cast<int>(limit % MEMBERS)));
        }
        EXPECT_GT(failures, static_cast<int>(2 * workers)) << "the start met too few allocations to show anything";
        EXPECT_EQ(thread_count_once(baseline + workers), baseline + workers);
        for (int u = 0; u < MEMBERS; ++u)
            ASSERT_EQ(assign_user_to_partition(3, ("starter" + std::to_string(u)).c_str()), 1);
        for (int u = 0; u < MEMBERS; u += 7) EXPECT_TRUE(identifies(3, u)) << u;
        EXPECT_EQ(delete_partition(3), 1);
        EXPECT_EQ(thread_count_once(baseline), baseline);
        clear_partitions();
        clear_templates();
    });
    EXPECT_TRUE(ended) << "create_partition did not return within " << START_LIMIT.count() << " s";
}

// The same for a partition given its worker count, so that starts of several
// workers fail at every point whatever the machine: after each failure no
// worker is left, and the partition finally made searches with all of them.
class failed_start : public ::testing::TestWithParam<unsigned> {};

TEST_P(failed_start, joins_every_worker_it_started)
{
    const unsigned workers = GetParam();
    const bool ended = ends_within(START_LIMIT, [workers] {
        simple_feature_lib lib;
        // Ten members per worker: a request wakes every worker.
        const int members = static_cast<int>(10 * workers);
        std::vector<std::string> texts;
        for (int u = 0; u < members; ++u) {
            texts.push_back(template_text(random_cells(1, 32000 + u)));
            palm_feature::user_palm_feature feature;
            ASSERT_TRUE(decode_template_string(texts.back().c_str(), feature));
            lib.store(lib.intern("member" + std::to_string(u)), feature);
        }
        settle_first_thread();
        const std::size_t baseline = thread_count();

        int failures = 0;
        std::unique_ptr<rcg_partition_def> partition;
        for (long limit = 0; !partition; ++limit) {
            try {
                failing_allocations fail(limit);
                partition = std::make_unique<rcg_partition_def>(lib, true, workers);
            } catch (const std::bad_alloc&) {
                ++failures;
                ASSERT_EQ(thread_count_once(baseline), baseline) << "after " << limit << " allocations";
            }
        }
        EXPECT_GT(failures, static_cast<int>(2 * workers)) << "the start met too few allocations to show anything";
        EXPECT_EQ(partition->worker_count(), workers);
        EXPECT_EQ(thread_count_once(baseline + workers), baseline + workers);
        for (const std::string& name : lib.name_list()) ASSERT_TRUE(partition->add_user(&name));
        for (int u = 0; u < members; u += 3) {
            EXPECT_TRUE(partition->match_1vN(texts[u].c_str(), ""));
            EXPECT_EQ(std::string(partition->get_identify_user_name()), "member" + std::to_string(u));
        }
        partition.reset();
        EXPECT_EQ(thread_count_once(baseline), baseline);
    });
    EXPECT_TRUE(ended) << "the partition's making did not end within " << START_LIMIT.count() << " s";
}

INSTANTIATE_TEST_SUITE_P(allocation_failure, failed_start, ::testing::Values(1u, 2u, 6u),
                         [](const auto& info) { return std::to_string(info.param) + "_workers"; });

// A thread's first 1:N request makes the thread's result slot and registers it
// with the thread, which allocates the thread's entry the first time: each
// allocation of a new thread's request is made to fail in turn, and once the
// thread has ended the process holds exactly the blocks it held before (a
// slot lost on the way would be one more).
TEST(allocation_failure, a_failed_request_of_a_new_thread_leaves_no_block_behind)
{
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    const cells user = random_cells(5, 4242);
    ASSERT_TRUE(env.push_template("user", template_text(user).c_str()));
    ASSERT_TRUE(env.assign_user_to_partition(1, "user"));
    const std::string probe = template_text(user);

    // A request on a thread of its own, with every allocation after the
    // first `limit` failing (no limit when negative): whether it found the
    // user, and whether it came to the limit (a request out of memory throws
    // or answers that it found no one).
    struct outcome {
        bool found = false;
        bool limited = false;
    };
    auto request_on_a_new_thread = [&](long limit) {
        outcome result;
        std::thread request([&] {
            failing_allocations fail(limit);
            try {
                result.found = env.match_1vN(1, probe.c_str(), "") &&
                               std::string(env.get_identify_user_name(1)) == "user";
            } catch (const std::bad_alloc&) {
            }
            result.limited = allocations_left == 0;
        });
        request.join();
        return result;
    };
    // What a first request of the process makes once and keeps is made here.
    ASSERT_TRUE(request_on_a_new_thread(-1).found);
    const long before = live_blocks.load();

    int failures = 0;
    for (long limit = 0;; ++limit) {
        const outcome result = request_on_a_new_thread(limit);
        ASSERT_EQ(live_blocks.load(), before) << "blocks left by a request limited to " << limit << " allocations";
        if (result.limited) {
            ++failures;
            continue;
        }
        ASSERT_TRUE(result.found) << "with " << limit << " allocations";
        break;
    }
    EXPECT_GT(failures, 1) << "the request met too few allocations to show anything";
}

}  // namespace
