// The open-addressing index against std::map: random insertions and erasures
// of keys whose hashes are distinct, all equal (one long run) or few (runs
// that meet and wrap around the end of the array); after every step each key
// is found exactly when the map has it, with its value.
#include <cstdint>
#include <map>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "match/hashed_index.h"

namespace {

using entry = std::pair<int, int>;  // (key, value)

TEST(hashed_index, finds_what_a_map_finds_through_insertions_and_erasures)
{
    struct hash_case {
        const char* what;
        std::size_t (*hash_of)(int key);
    };
    const hash_case cases[] = {
        {"distinct hashes", [](int key) { return static_cast<std::size_t>(key) * 2654435761u + 7; }},
        {"one hash for all keys", [](int) { return std::size_t{42}; }},
        {"three hashes", [](int key) { return static_cast<std::size_t>(key % 3) * 977; }},
        {"hashes that differ only in the low bit", [](int key) { return static_cast<std::size_t>(key & 1); }},
    };
    for (const hash_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(5);
        hashed_index<entry> index;
        std::map<int, int> oracle;
        for (int step = 0; step < 3000; ++step) {
            const int key = static_cast<int>(rng() % 200);
            const auto same = [key](const entry& e) { return e.first == key; };
            if (rng() % 3 != 0) {
                if (!oracle.count(key)) {
                    index.make_room();
                    index.insert(c.hash_of(key), {key, step});
                    oracle[key] = step;
                }
            } else {
                ASSERT_EQ(index.erase(c.hash_of(key), same), oracle.erase(key) == 1) << "step " << step;
            }
            ASSERT_EQ(index.size(), oracle.size());
            for (int k = 0; k < 200; ++k) {
                const entry* found = index.find(c.hash_of(k), [k](const entry& e) { return e.first == k; });
                auto it = oracle.find(k);
                ASSERT_EQ(found != nullptr, it != oracle.end()) << "key " << k << " step " << step;
                if (found) {
                    ASSERT_EQ(found->second, it->second) << "key " << k;
                }
            }
        }
        index.clear();
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(index.find(c.hash_of(1), [](const entry& e) { return e.first == 1; }), nullptr);
    }
}

}  // namespace
