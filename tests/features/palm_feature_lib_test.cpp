// In-memory template library: hand selection, ownership of the stored copies,
// the search protocol, the id list, and loading from files. The library is
// process-wide, so every test removes the ids it stores.
#include "algorithm/palm_feature_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/features/feature_fixtures.h"

using palm_feature::user_palm_feature;
namespace lib = palm_feature_lib;

namespace {

// The fixture keeps every id a test stores so that TearDown can remove it. store records the id
// before it calls update, so an id is still removed when its update fails or when the test stops
// early at an ASSERT.
class TemplateLibrary : public ::testing::Test {
protected:
    void TearDown() override {
        // Removing an id that is absent only returns false, as RemoveForgetsTheIdEverywhere shows,
        // so ids whose store failed are harmless here.
        for (unsigned id : stored_) lib::remove(id);
    }
    // The hand arrives as a plain int and is cast to lib::hand, so tests can pass values outside
    // the named ones, such as 0 and 7.
    bool store(unsigned id, const user_palm_feature* t, int h) {
        stored_.push_back(id);
        return lib::update(id, t, static_cast<lib::hand>(h));
    }
    std::vector<unsigned> stored_;
};

// A null template makes update return false, and the library gains neither the id nor an entry.
TEST_F(TemplateLibrary, NullTemplateStoresNothing) {
    const int before = lib::size();
    EXPECT_FALSE(store(901, nullptr, 1));
    EXPECT_FALSE(lib::exist(901));
    EXPECT_EQ(lib::size(), before);
}

struct hand_case {
    const char* name;
    int hand;
    bool selects_first;
};

// Each case uses its own id (910 to 913), so no entry ends up holding both hands from an earlier
// case.
TEST_F(TemplateLibrary, HandOneSelectsFirstEveryOtherValueSecond) {
    const hand_case cases[] = {{"one", 1, true}, {"zero", 0, false}, {"two", 2, false}, {"seven", 7, false}};
    unsigned id = 910;
    for (const auto& c : cases) {
        const user_palm_feature t = feature_fixtures::random_template(1, id);
        ASSERT_TRUE(store(id, &t, c.hand)) << c.name;
        lib::data_locator locator;
        // find answers only while the locator is locked; the flags are read under the lock, and
        // the lock is released before they are compared.
        ASSERT_TRUE(lib::lock(&locator));
        const lib::two_hand_feature* entry = locator.find(id);
        // Exactly one of the two slots must be filled: first for hand 1, and second for 0, 2 or 7.
        const bool first = entry && entry->first && !entry->second;
        const bool second = entry && entry->second && !entry->first;
        lib::unlock();
        EXPECT_EQ(first, c.selects_first) << c.name;
        EXPECT_EQ(second, !c.selects_first) << c.name;
        ++id;
    }
}

// The three stores go to one id. The third store replaces the first-hand slot and leaves the
// second-hand slot alone.
TEST_F(TemplateLibrary, BothHandsShareOneEntryAndAReplacementKeepsOneCopy) {
    const user_palm_feature left = feature_fixtures::random_template(1, 1), right = feature_fixtures::random_template(5, 2),
                            newer = feature_fixtures::random_template(25, 3);
    const int before = lib::size();
    ASSERT_TRUE(store(920, &left, 1));
    ASSERT_TRUE(store(920, &right, 2));
    ASSERT_TRUE(store(920, &newer, 1));
    // size counts ids, not templates, so two hands and a replacement add one to it.
    EXPECT_EQ(lib::size(), before + 1);

    lib::data_locator locator;
    lib::lock(&locator);
    const lib::two_hand_feature* entry = locator.find(920);
    ASSERT_NE(entry, nullptr);
    // The first slot now holds newer, and the right-hand template from the second store is
    // untouched.
    EXPECT_TRUE(feature_fixtures::same_cells(*entry->first, newer));
    EXPECT_TRUE(feature_fixtures::same_cells(*entry->second, right));
    lib::unlock();
}

// update stores its own copy, path included, so later edits to the caller's template and its
// deletion cannot reach the entry.
TEST_F(TemplateLibrary, StoresACopyThatOutlivesTheCallersTemplate) {
    auto t = std::make_unique<user_palm_feature>(feature_fixtures::random_template(2, 4));
    const user_palm_feature expected = *t;
    // The path is set before the store, so the stored copy must carry it along.
    t->path = "caller.bin";
    ASSERT_TRUE(store(930, t.get(), 1));
    // Erasing a cell and then freeing the caller's template happen after the store; the entry must
    // still match expected.
    t->erase(0);
    t.reset();
    lib::data_locator locator;
    lib::lock(&locator);
    const lib::two_hand_feature* entry = locator.find(930);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(feature_fixtures::same_cells(*entry->first, expected));
    EXPECT_EQ(entry->first->path, "caller.bin");
    lib::unlock();
}

// Even for a stored id, find gives null before lock and after unlock. While locked, it gives null
// only for an absent id such as 941.
TEST_F(TemplateLibrary, FindAnswersOnlyBetweenLockAndUnlock) {
    const user_palm_feature t = feature_fixtures::random_template(1, 5);
    ASSERT_TRUE(store(940, &t, 1));
    lib::data_locator locator;
    EXPECT_EQ(locator.find(940), nullptr);
    lib::lock(&locator);
    EXPECT_NE(locator.find(940), nullptr);
    EXPECT_EQ(locator.find(941), nullptr);
    lib::unlock();
    EXPECT_EQ(locator.find(940), nullptr);
}

// Removing an id that was never stored returns false, before and independently of the rest of the
// test.
TEST_F(TemplateLibrary, RemoveForgetsTheIdEverywhere) {
    EXPECT_FALSE(lib::remove(950));
    const user_palm_feature t = feature_fixtures::random_template(1, 6);
    ASSERT_TRUE(store(950, &t, 1));
    EXPECT_TRUE(lib::exist(950));
    EXPECT_TRUE(lib::remove(950));
    EXPECT_FALSE(lib::exist(950));
}

// The list is built in ascending order by the process's first call (no other
// test here calls query), then ids are appended as they are added and erased
// as they are removed.
TEST_F(TemplateLibrary, QueryListsAscendingThenInOrderOfAddition) {
    const user_palm_feature t = feature_fixtures::random_template(1, 7);
    // The ids are stored out of order, 7 then 3 then 5.
    for (unsigned id : {7u, 3u, 5u}) ASSERT_TRUE(store(id, &t, 1));
    // The library is process-wide and may hold other ids, so only this test's ids are kept, in the
    // order query gives them.
    auto ours_in = [](const std::vector<unsigned>& ids) {
        std::vector<unsigned> out;
        for (unsigned id : ids)
            if (id == 1 || id == 3 || id == 5 || id == 7) out.push_back(id);
        return out;
    };
    EXPECT_EQ(ours_in(lib::query()), (std::vector<unsigned>{3, 5, 7}));
    // Id 1 is the smallest, but it is added after the list exists, so it goes to the end instead
    // of the front.
    ASSERT_TRUE(store(1, &t, 2));
    EXPECT_EQ(ours_in(lib::query()), (std::vector<unsigned>{3, 5, 7, 1}));
    // query hands back the same list object on every call instead of building a new one.
    EXPECT_EQ(&lib::query(), &lib::query());
    // Removing 5 erases it from the list, and the other ids keep their order.
    ASSERT_TRUE(lib::remove(5));
    EXPECT_EQ(ours_in(lib::query()), (std::vector<unsigned>{3, 7, 1}));
}

TEST_F(TemplateLibrary, LoadAndCloneFromFiles) {
    const auto file = (std::filesystem::temp_directory_path() / "palm_features_lib_template").string();
    const user_palm_feature t = feature_fixtures::random_template(5, 8);
    ASSERT_TRUE(t.save(file));

    // load does not go through store, so the id is recorded directly for TearDown.
    stored_.push_back(960);
    // load reads the file into the second-hand slot and keeps the file path in the stored
    // template.
    ASSERT_TRUE(lib::load(960, file, lib::second_hand));
    lib::data_locator locator;
    lib::lock(&locator);
    const lib::two_hand_feature* entry = locator.find(960);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->second, nullptr);
    EXPECT_TRUE(feature_fixtures::same_cells(*entry->second, t));
    EXPECT_EQ(entry->second->path, file);
    lib::unlock();

    // clone(path) returns a template the caller owns; the unique_ptr deletes it.
    std::unique_ptr<user_palm_feature> loaded(lib::clone(file));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(feature_fixtures::same_cells(*loaded, t));
    // Cloning from a pointer copies the cells but not the path, unlike update, which kept the
    // caller's path.
    std::unique_ptr<user_palm_feature> copied(lib::clone(loaded.get()));
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(feature_fixtures::same_cells(*copied, t));
    EXPECT_TRUE(copied->path.empty());
    EXPECT_EQ(lib::clone(static_cast<user_palm_feature*>(nullptr)), nullptr);

    // Once the file is gone, load fails without creating an entry, and clone(path) returns null.
    std::remove(file.c_str());
    // The id is recorded in case the failing load adds it anyway.
    stored_.push_back(961);
    EXPECT_FALSE(lib::load(961, file, lib::first_hand));
    EXPECT_FALSE(lib::exist(961));
    EXPECT_EQ(lib::clone(file), nullptr);
}

// Constructing an entry copies a into storage the entry owns, so first differs from &a. Moving the
// entry hands that storage over and leaves the source's first null.
TEST(TwoHandFeature, MovesItsTemplatesWithoutSharingThem) {
    const user_palm_feature a = feature_fixtures::random_template(1, 9);
    lib::two_hand_feature entry(&a, nullptr);
    ASSERT_NE(entry.first, nullptr);
    EXPECT_EQ(entry.second, nullptr);
    EXPECT_NE(entry.first, &a);
    lib::two_hand_feature moved(std::move(entry));
    EXPECT_EQ(entry.first, nullptr);
    ASSERT_NE(moved.first, nullptr);
    EXPECT_TRUE(feature_fixtures::same_cells(*moved.first, a));
    static_assert(!std::is_copy_constructible_v<lib::two_hand_feature>, "an entry owns its templates alone");
}

}  // namespace
