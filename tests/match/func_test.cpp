// Tests of the matching environment and the exported C functions: the
// bookkeeping of names, templates, memberships and partitions as one table and
// as a long random mix of writes against a plain model, the worker threads of
// parallel partitions (counted in /proc/self/task, or in a thread snapshot on
// Windows), bad input at the C entry points, and the library file itself (its
// SONAME and its 28 entry points; the Windows DLL's export table is checked by
// a client of its own).
#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "match/func.h"
#include "tests/match/match_fixture.h"
#include "tests/match/thread_list.h"

using namespace match_fixture;

namespace {

// A one-cell template built from seed 1; by the fixture's layout it is 4 + 768 = 772 bytes, which
// is 1032 Base64 characters. text_b holds five cells from seed 2, so a re-push can swap a stored
// template for one of another size.
const std::string text_a = template_text(random_cells(1, 1));
const std::string text_b = template_text(random_cells(5, 2));

// ---- bookkeeping ---------------------------------------------------------

enum class act { create, create_parallel, drop, clear_parts, push, push_bad, erase, clear_tpl, assign, remove };

// One write and the answer it must give. For partition actions `number` is the partition; for push
// it only picks the text (5 gives text_b); `user` is ignored by the actions that take no name.
struct step {
    act what;
    int number;
    const char* user;
    bool expected;
};

// Each case runs its steps on a fresh environment and then compares three views: the name list,
// the names holding a template (kept in name-list order), and each listed partition's members in
// order.
struct bookkeeping_case {
    const char* shows;
    std::vector<step> steps;
    std::vector<std::string> names;          // the name list, in order
    std::vector<std::string> with_template;  // names that have a template
    // An empty map means no partition exists; an existing partition without members appears as an
    // empty vector.
    std::map<int, std::vector<std::string>> partitions;
};

// Maps each action to one environment call and returns that call's answer. clear_parts, clear_tpl
// and remove have no answer, so they report true, and their steps must expect true.
bool run(rcg_environment& env, const step& s)
{
    switch (s.what) {
    case act::create: return env.create_partition(s.number, false);
    case act::create_parallel: return env.create_partition(s.number, true);
    case act::drop: return env.delete_partition(s.number);
    case act::clear_parts: env.clear_partitions(); return true;
    // `number` picks the text here, not a partition: 5 gives the five-cell text_b and any other
    // value gives text_a.
    case act::push: return env.push_template(s.user, s.number == 5 ? text_b.c_str() : text_a.c_str());
    // Keeps the first 896 of text_a's 1032 characters; the cases expect this cut text to be
    // refused without touching the store.
    case act::push_bad: return env.push_template(s.user, text_a.substr(0, 896).c_str());
    case act::erase: return env.delete_template(s.user);
    case act::clear_tpl: env.clear_templates(); return true;
    case act::assign: return env.assign_user_to_partition(s.number, s.user);
    case act::remove: env.remove_user_from_partition(s.number, s.user); return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

const bookkeeping_case bookkeeping_cases[] = {
    {"push before assign",
     {{act::create, 1, "", true}, {act::push, 1, "a", true}, {act::assign, 1, "a", true}},
     {"a"}, {"a"}, {{1, {"a"}}}},
    {"assign before push interns the name, push fills it",
     {{act::create, 1, "", true}, {act::assign, 1, "b", true}, {act::push, 1, "b", true}},
     {"b"}, {"b"}, {{1, {"b"}}}},
    {"re-push keeps the place and the memberships",
     {{act::create, 1, "", true}, {act::push, 1, "a", true}, {act::push, 1, "b", true},
      {act::assign, 1, "a", true}, {act::assign, 1, "b", true}, {act::push, 5, "a", true}},
     {"a", "b"}, {"a", "b"}, {{1, {"a", "b"}}}},
    {"double assign answers false the second time",
     {{act::create, 1, "", true}, {act::assign, 1, "a", true}, {act::assign, 1, "a", false}},
     {"a"}, {}, {{1, {"a"}}}},
    {"assign to a missing partition interns nothing",
     {{act::assign, 2, "a", false}}, {}, {}, {}},
    {"delete of an assign-only name removes its memberships",
     {{act::create, 1, "", true}, {act::create, 2, "", true}, {act::assign, 1, "a", true},
      {act::assign, 2, "a", true}, {act::push, 1, "b", true}, {act::assign, 1, "b", true},
      {act::erase, 0, "a", true}},
     {"b"}, {"b"}, {{1, {"b"}}, {2, {}}}},
    {"delete of an unknown name answers false",
     {{act::push, 1, "a", true}, {act::erase, 0, "z", false}}, {"a"}, {"a"}, {}},
    {"later names move forward after a delete",
     {{act::push, 1, "a", true}, {act::push, 1, "b", true}, {act::push, 1, "c", true}, {act::erase, 0, "b", true}},
     {"a", "c"}, {"a", "c"}, {}},
    {"create twice answers false the second time",
     {{act::create, 5, "", true}, {act::create, 5, "", false}, {act::create_parallel, 5, "", false}},
     {}, {}, {{5, {}}}},
    {"numbers -1 and 0 are partitions like any other",
     {{act::create, -1, "", true}, {act::create, 0, "", true}, {act::assign, -1, "a", true},
      {act::assign, 0, "a", true}, {act::drop, 7, "", false}, {act::drop, 0, "", true}, {act::drop, 0, "", false}},
     {"a"}, {}, {{-1, {"a"}}}},
    {"names are case-sensitive and the empty name is a name",
     {{act::create, 1, "", true}, {act::push, 1, "Ann", true}, {act::push, 1, "ann", true},
      {act::push, 1, "", true}, {act::assign, 1, "", true}, {act::assign, 1, "ANN", true}},
     {"Ann", "ann", "", "ANN"}, {"Ann", "ann", ""}, {{1, {"", "ANN"}}}},
    {"a text that does not decode leaves the name unknown",
     {{act::push_bad, 1, "x", false}}, {}, {}, {}},
    {"a bad re-push keeps the stored template",
     {{act::push, 1, "a", true}, {act::push_bad, 1, "a", false}}, {"a"}, {"a"}, {}},
    {"remove keeps the other members in order and interns nothing",
     {{act::create, 1, "", true}, {act::assign, 1, "a", true}, {act::assign, 1, "b", true},
      {act::assign, 1, "c", true}, {act::remove, 1, "b", true}, {act::remove, 1, "q", true},
      {act::remove, 9, "a", true}},
     {"a", "b", "c"}, {}, {{1, {"a", "c"}}}},
    {"clear_templates leaves every partition in place and empty",
     {{act::create, 1, "", true}, {act::create_parallel, 2, "", true}, {act::push, 1, "a", true},
      {act::assign, 1, "a", true}, {act::assign, 2, "b", true}, {act::clear_tpl, 0, "", true}},
     {}, {}, {{1, {}}, {2, {}}}},
    {"clear_partitions keeps the templates and names",
     {{act::create, 1, "", true}, {act::create_parallel, 2, "", true}, {act::push, 1, "a", true},
      {act::assign, 2, "a", true}, {act::assign, 1, "b", true}, {act::clear_parts, 0, "", true}},
     {"a", "b"}, {"a"}, {}},
    {"deleting a partition does not touch the store",
     {{act::create, 1, "", true}, {act::push, 1, "a", true}, {act::assign, 1, "a", true}, {act::drop, 1, "", true},
      {act::create, 1, "", true}},
     {"a"}, {"a"}, {{1, {}}}},
};

// Every case gets its own environment, so nothing carries over between rows and each row's
// expectations describe only its own steps.
TEST(bookkeeping, table_of_cases)
{
    for (const bookkeeping_case& c : bookkeeping_cases) {
        SCOPED_TRACE(c.shows);
        rcg_environment env;
        // The step index names the first write whose answer differs; later steps still run so that
        // the final views are compared too.
        for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(run(env, c.steps[i]), c.steps[i].expected) << "step " << i;
        EXPECT_EQ(env.user_names(), c.names);
        std::vector<std::string> with_template;
        for (const std::string& n : env.user_names())
            if (env.has_template(n)) with_template.push_back(n);
        EXPECT_EQ(with_template, c.with_template);
        std::map<int, std::vector<std::string>> partitions;
        // operator[] makes an entry for each listed partition before filling it, so an empty
        // partition compares equal to `{n, {}}`. ASSERT stops the whole test if a listed partition
        // cannot be read.
        for (int number : env.partition_numbers()) ASSERT_TRUE(env.partition_members(number, partitions[number]));
        EXPECT_EQ(partitions, c.partitions);
    }
}

// Each refused call must leave the name list empty. remove_user_from_partition has no answer, so
// the final check is the only test of it.
TEST(bookkeeping, null_pointers_change_nothing)
{
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, false));
    EXPECT_FALSE(env.push_template(nullptr, text_a.c_str()));
    EXPECT_FALSE(env.push_template("a", nullptr));
    EXPECT_FALSE(env.assign_user_to_partition(1, nullptr));
    EXPECT_FALSE(env.delete_template(nullptr));
    env.remove_user_from_partition(1, nullptr);
    EXPECT_TRUE(env.user_names().empty());
}

// The orders a host sees, the name list and each partition's members, after a
// long seeded mix of pushes, re-pushes, pushes that do not decode, deletions
// (now and then most of the users at once, which leaves the partitions holes
// to compact), assignments and removals. The reference is as plain as can be:
// vectors of names, searched and erased from the front.
struct order_model {
    // Names in the order they were first pushed or assigned; a re-push or a second assign keeps
    // the old place.
    std::vector<std::string> names;
    std::set<std::string> with_template;
    // Members of each partition in order of assignment. An entry must exist before
    // order_difference looks at that partition.
    std::map<int, std::vector<std::string>> members;

    static bool holds(const std::vector<std::string>& list, const std::string& name)
    {
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    // Removes the first match only. That is enough because make_known and the assign branch never
    // add a name twice.
    static void erase(std::vector<std::string>& list, const std::string& name)
    {
        auto it = std::find(list.begin(), list.end(), name);
        if (it != list.end()) list.erase(it);
    }
    void make_known(const std::string& name)
    {
        if (!holds(names, name)) names.push_back(name);
    }
    // Mirrors delete_template: it answers false for an unknown name; otherwise it drops the name,
    // its template flag and its membership in every partition.
    bool forget(const std::string& name)
    {
        if (!holds(names, name)) return false;
        erase(names, name);
        with_template.erase(name);
        for (auto& [number, list] : members) erase(list, name);
        return true;
    }
};

// The first difference between what the environment shows and the model, or "".
std::string order_difference(const rcg_environment& env, const order_model& model)
{
    // Checks the name list first, then every partition the model has, then each known name's
    // template flag. It reports the first mismatch, and a partition that cannot be read counts as
    // one.
    if (env.user_names() != model.names) return "the name list";
    for (const auto& [number, list] : model.members) {
        std::vector<std::string> got;
        if (!env.partition_members(number, got) || got != list)
            return "the members of partition " + std::to_string(number);
    }
    for (const std::string& name : model.names)
        if (env.has_template(name) != (model.with_template.count(name) == 1)) return "the template of " + name;
    return "";
}

TEST(bookkeeping, random_writes_keep_every_order_of_a_plain_model)
{
    // Names u0 to u159, so draws repeat often and pushes, deletions and assignments keep meeting
    // names that are already known.
    constexpr int NAMES = 160;
    constexpr int STEPS = 5000;
    // Each seed gives a fixed, repeatable sequence of 5000 steps.
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        rcg_environment env;
        order_model model;
        for (int number : {1, 2}) {
            // Partition 2 is parallel and 1 is sequential. model.members[number] creates their
            // empty lists so that order_difference checks both from the start.
            ASSERT_TRUE(env.create_partition(number, number == 2));
            model.members[number];
        }
        auto any_name = [&] { return "u" + std::to_string(rng() % NAMES); };
        int deletions = 0, repushes = 0;
        std::size_t most_known = 0;
        for (int step = 0; step < STEPS; ++step) {
            // The number and the name are drawn on every step, even when the chosen branch does
            // not use them.
            const int number = 1 + static_cast<int>(rng() % 2);
            const std::string name = any_name();
            // Now and then most of the users leave, in an order of their own.
            if (step % 500 == 250) {
                std::vector<std::string> leaving = model.names;
                std::shuffle(leaving.begin(), leaving.end(), rng);
                leaving.resize(leaving.size() * 7 / 8);
                for (const std::string& gone : leaving) {
                    ASSERT_TRUE(env.delete_template(gone.c_str())) << gone;
                    model.forget(gone);
                    ++deletions;
                }
            }
            // Eleven outcomes: 0–3 push (4 in 11), 4 bad push, 5–6 delete, 7–9 assign, and 10
            // remove.
            switch (rng() % 11) {
            case 0:
            case 1:
            case 2:
            case 3:
                // This is counted before the push, so it counts only names that already had a
                // template.
                repushes += model.with_template.count(name) == 1;
                ASSERT_TRUE(env.push_template(name.c_str(), rng() % 2 ? text_a.c_str() : text_b.c_str()));
                model.make_known(name);
                model.with_template.insert(name);
                break;
            case 4:
                // The bad push must fail, and the model is left untouched. Any change to the store
                // then shows up as a difference.
                ASSERT_FALSE(run(env, {act::push_bad, 0, name.c_str(), false}));
                break;
            case 5:
            case 6:
                // Deleting a name without a template, known only from an assign, still counts as a
                // deletion and still answers true.
                deletions += model.holds(model.names, name);
                ASSERT_EQ(env.delete_template(name.c_str()), model.forget(name)) << name;
                break;
            case 7:
            case 8:
            case 9: {
                // assign answers true only when the name is not yet in that partition. Either way
                // the name becomes known, even without a template.
                const bool is_new = !model.holds(model.members[number], name);
                ASSERT_EQ(env.assign_user_to_partition(number, name.c_str()), is_new) << name;
                model.make_known(name);
                if (is_new) model.members[number].push_back(name);
                break;
            }
            default:
                // Removing a non-member or an unknown name is allowed and must change nothing.
                env.remove_user_from_partition(number, name.c_str());
                order_model::erase(model.members[number], name);
                break;
            }
            // The comparison runs after every step, so a failure names the first step where the
            // orders diverge.
            const std::string difference = order_difference(env, model);
            ASSERT_EQ(difference, "") << "differs after step " << step;
            most_known = std::max(most_known, model.names.size());
        }
        // The sequence must really have deleted and re-pushed users, among
        // many others.
        EXPECT_GT(deletions, STEPS / 5);
        EXPECT_GT(repushes, STEPS / 10);
        EXPECT_GT(most_known, std::size_t{NAMES / 2});
        std::printf("seed %u: %d deletions, %d re-pushes, at most %zu names known\n", seed, deletions, repushes,
                    most_known);
    }
}

// ---- worker threads ------------------------------------------------------

TEST(workers, deleting_partitions_joins_every_worker)
{
    const std::size_t workers = allowed_processors();
    settle_first_thread();
    const std::size_t baseline = thread_count();
    rcg_environment env;
    ASSERT_TRUE(env.create_partition(1, true));
    ASSERT_TRUE(env.create_partition(2, true));
    ASSERT_TRUE(env.create_partition(3, false));
    // Each parallel partition is expected to add `workers` threads and the sequential one none:
    // two parallel partitions give baseline + 2 × workers.
    EXPECT_EQ(thread_count(), baseline + 2 * workers);
    ASSERT_TRUE(env.delete_partition(1));
    // Deleting one parallel partition must take exactly its own workers away.
    EXPECT_EQ(thread_count_once(baseline + workers), baseline + workers);
    ASSERT_TRUE(env.create_partition(4, true));
    // clear_partitions must remove the workers of both remaining parallel partitions (2 and 4) and
    // leave no partition numbers.
    env.clear_partitions();
    EXPECT_EQ(thread_count_once(baseline), baseline);
    EXPECT_TRUE(env.partition_numbers().empty());
}

TEST(workers, a_result_never_outlives_its_partition)
{
    // A thread's result must not show up in a partition made later under the
    // same number (and, as it happens, often at the same address).
    const cell probe = random_cell(3);
    rcg_environment env;
    ASSERT_TRUE(env.push_template("u", template_text({near_cell(probe, 50, 50, 1)}).c_str()));
    ASSERT_TRUE(env.create_partition(1, false));
    ASSERT_TRUE(env.assign_user_to_partition(1, "u"));
    const std::string text = template_text({probe});

    // The promises fix the order of events: the search finishes, partition 1 is deleted and
    // created again, and only then is the name read. The new partition has run no search, so its
    // answer must be "".
    std::promise<void> identified, recreated;
    std::string after;
    std::thread server([&] {
        EXPECT_TRUE(env.match_1vN(1, text.c_str(), ""));
        identified.set_value();
        recreated.get_future().wait();
        after = env.get_identify_user_name(1);
    });
    identified.get_future().wait();
    ASSERT_TRUE(env.delete_partition(1));
    ASSERT_TRUE(env.create_partition(1, false));
    recreated.set_value();
    server.join();
    EXPECT_EQ(after, "");
}

// ---- C entry points ------------------------------------------------------

TEST(c_entry_points, answer_bad_input_with_their_failure)
{
    // These calls keep state between them: the later calls rely on partition 900 made here. The
    // answers are 1 for success and 0 for failure.
    ASSERT_EQ(create_partition(900, 2), 1);  // any non-zero value is parallel
    EXPECT_EQ(create_partition(900, 0), 0);
    EXPECT_EQ(push_template(nullptr, text_a.c_str()), 0);
    EXPECT_EQ(push_template("u", nullptr), 0);
    // Four texts are refused: an empty text, only padding, 1032 '=' characters (the length of
    // text_a), and 200000 'A' characters.
    EXPECT_EQ(push_template("u", ""), 0);
    EXPECT_EQ(push_template("u", "===="), 0);
    EXPECT_EQ(push_template("u", std::string(1032, '=').c_str()), 0);
    EXPECT_EQ(push_template("u", std::string(200000, 'A').c_str()), 0);
    EXPECT_EQ(assign_user_to_partition(900, nullptr), 0);
    EXPECT_EQ(delete_template(nullptr), 0);
    remove_user_from_partition(900, nullptr);
    EXPECT_EQ(match_1v1(900, nullptr, "", text_a.c_str()), 0);
    EXPECT_EQ(match_1v1(900, text_a.c_str(), nullptr, text_a.c_str()), 0);
    EXPECT_EQ(match_1v1(900, text_a.c_str(), "", text_a.c_str()), 1);  // an empty digest is not read
    // An empty text in the first position is refused, even though the same call with text_a
    // answers 1.
    EXPECT_EQ(match_1v1(900, "", "", text_a.c_str()), 0);
    EXPECT_EQ(match_1v1_in_memory(900, text_a.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(match_1vN(900, nullptr, nullptr), 0);
    EXPECT_EQ(match_1vN(900, text_a.c_str(), nullptr), 0);  // no members
    // After a failed search, and for a partition that does not exist, the name is "" rather than a
    // null pointer.
    EXPECT_STREQ(match_1vN_get_identify_user_name(900), "");
    EXPECT_STREQ(match_1vN_get_identify_user_name(901), "");
    match_1vN_reset_identify_process(901);
    // Policy 7 is refused, and so is any policy for the missing partition 901.
    EXPECT_EQ(set_match_policy(900, 7), 0);
    EXPECT_EQ(set_match_policy(901, 1), 0);
    EXPECT_EQ(delete_partition(901), 0);

    // With a member stored, the same 1:N and in-memory calls now succeed. The test then deletes
    // and clears everything it made.
    ASSERT_EQ(push_template("u", text_a.c_str()), 1);
    ASSERT_EQ(assign_user_to_partition(900, "u"), 1);
    EXPECT_EQ(match_1vN(900, text_a.c_str(), nullptr), 1);
    EXPECT_STREQ(match_1vN_get_identify_user_name(900), "u");
    EXPECT_EQ(match_1v1_in_memory(900, text_a.c_str(), nullptr, "u"), 1);
    EXPECT_EQ(delete_template("u"), 1);
    EXPECT_EQ(delete_partition(900), 1);
    clear_templates();
    clear_partitions();
}

#if !defined(_WIN32)
TEST(library_file, exports_the_28_entry_points_under_its_soname)
{
    void* lib = dlopen(MATCHER_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << MATCHER_LIBRARY_FILE << ": " << dlerror();
    // The JNI form of each name is this prefix plus the name with every '_' written as "_1".
    const char* prefix = "Java_com_lumatex_palm_server_feature_1match_";
    // Fourteen names, each looked up in its plain and its JNI form: 28 symbols.
    const char* names[] = {"create_partition", "delete_partition", "clear_partitions", "set_match_policy",
                           "push_template", "delete_template", "clear_templates", "assign_user_to_partition",
                           "remove_user_from_partition", "match_1v1", "match_1v1_in_memory", "match_1vN",
                           "match_1vN_get_identify_user_name", "match_1vN_reset_identify_process"};
    for (const char* name : names) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
        std::string java = prefix;
        // For example, "match_1vN" becomes "match_11vN", and "create_partition" becomes
        // "create_1partition".
        for (const char* c = name; *c; ++c) java += *c == '_' ? std::string("_1") : std::string(1, *c);
        EXPECT_NE(dlsym(lib, java.c_str()), nullptr) << java;
    }
    // The library must not export JNI_OnLoad.
    EXPECT_EQ(dlsym(lib, "JNI_OnLoad"), nullptr);
    dlclose(lib);
}
#endif

}  // namespace
