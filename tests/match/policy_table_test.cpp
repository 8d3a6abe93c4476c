// The acceptance policies as the public header tells a server about them: the
// header's table holds the library's limits, and what it says about which
// policy is strictest holds for the library's own acceptance rule over a grid
// of distance pairs.
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "match/rcg_partition_def.h"

namespace {

// The rows "policy t1 t2 tsum" of the table in the header's comment.
std::vector<match_policy_row> header_table() {
    std::ifstream header(FEATURE_MATCHER_HEADER);
    const std::regex row(R"(^ \*\s+([0-9])\s+([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)(\s.*)?$)");
    std::vector<match_policy_row> rows;
    std::string line;
    std::smatch m;
    while (std::getline(header, line)) {
        if (!std::regex_match(line, m, row)) continue;
        EXPECT_EQ(std::stoi(m[1]), static_cast<int>(rows.size())) << line;
        rows.push_back({std::strtof(m[2].str().c_str(), nullptr), std::strtof(m[3].str().c_str(), nullptr),
                        std::strtof(m[4].str().c_str(), nullptr)});
    }
    return rows;
}

TEST(policy_table, the_header_lists_the_limits_the_library_applies) {
    const std::vector<match_policy_row> rows = header_table();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(MATCH_POLICY_COUNT)) << FEATURE_MATCHER_HEADER;
    for (int p = 0; p < MATCH_POLICY_COUNT; ++p) {
        EXPECT_EQ(rows[p].t1, MATCH_DISTANCE_LOGIN[p].t1) << "policy " << p;
        EXPECT_EQ(rows[p].t2, MATCH_DISTANCE_LOGIN[p].t2) << "policy " << p;
        EXPECT_EQ(rows[p].tsum, MATCH_DISTANCE_LOGIN[p].tsum) << "policy " << p;
    }
    EXPECT_EQ(MATCH_DEFAULT_POLICY, 1);
}

// The pairs of a fine grid over the region where the policies differ that
// `policy` accepts, by the library's rule.
std::set<std::pair<int, int>> accepted(int policy) {
    const match_policy_row& r = MATCH_DISTANCE_LOGIN[policy];
    std::set<std::pair<int, int>> pairs;
    for (int i = 0; i <= 400; ++i) {
        for (int j = 0; j <= 400; ++j) {
            const float d1 = 0.2f + static_cast<float>(i) * 0.0005f;
            const float d2 = 0.2f + static_cast<float>(j) * 0.0005f;
            if (decision({d1, d2}, r.t1, r.t2, r.tsum)) pairs.insert({i, j});
        }
    }
    return pairs;
}

bool includes(const std::set<std::pair<int, int>>& wider, const std::set<std::pair<int, int>>& narrower) {
    for (const auto& p : narrower)
        if (!wider.count(p)) return false;
    return true;
}

TEST(policy_table, the_strictest_and_the_loosest_are_as_the_header_says) {
    std::vector<std::set<std::pair<int, int>>> sets;
    for (int p = 0; p < MATCH_POLICY_COUNT; ++p) sets.push_back(accepted(p));
    for (int p = 0; p < MATCH_POLICY_COUNT; ++p) {
        EXPECT_TRUE(includes(sets[p], sets[2])) << "policy " << p << " refuses a pair policy 2 accepts";
        EXPECT_TRUE(includes(sets[4], sets[p])) << "policy 4 refuses a pair policy " << p << " accepts";
    }
    EXPECT_TRUE(includes(sets[3], sets[0]));
    for (const int other : {0, 3}) {
        EXPECT_FALSE(includes(sets[1], sets[other])) << other;
        EXPECT_FALSE(includes(sets[other], sets[1])) << other;
    }
}

}  // namespace
