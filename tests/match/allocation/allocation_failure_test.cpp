// Assignment and removal when memory runs out: every allocation of the calling
// thread is made to fail in turn, from the first on, until the call succeeds.
// A failed assignment must leave the partition as it was (same members, same
// answers), and a removal must never fail.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "match/func.h"
#include "tests/match/match_fixture.h"

namespace {

// Allocations left before the next one fails; negative: no limit.
thread_local long allocations_left = -1;

void* allocate(std::size_t size, std::size_t alignment)
{
    if (allocations_left == 0) throw std::bad_alloc();
    if (allocations_left > 0) --allocations_left;
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size ? size : 1)
                                                     : std::aligned_alloc(alignment, rounded ? rounded : alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
                bool threw = false;
                {
                    failing_allocations fail(limit);
                    try {
                        added = env.assign_user_to_partition(partition, name.c_str());
                    } catch (const std::bad_alloc&) {
                        threw = true;
                    }
                }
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

}  // namespace
