// Seeded feature and template fixtures shared by the feature tests.
#pragma once

#include <cstdint>
#include <random>

#include "algorithm/user_palm_feature.h"

namespace feature_fixtures {

// Fills each of the CODE_WORDS words with one draw from the generator, so the same seed and the
// same order of calls always give the same code.
inline void fill_random(palm_feature::single_feature& f, std::mt19937& rng) {
    for (int w = 0; w < palm_feature::single_feature::CODE_WORDS; ++w) f.code[w] = static_cast<uint32_t>(rng());
}

// Advances the generator by CODE_WORDS draws; callers that draw several features rely on that
// fixed step to keep later features reproducible.
inline palm_feature::single_feature random_feature(std::mt19937& rng) {
    palm_feature::single_feature f;
    fill_random(f, rng);
    return f;
}

// A template of `cells` cells with seeded random codes.
inline palm_feature::user_palm_feature random_template(int cells, unsigned seed) {
    // Each call seeds its own generator, so a template depends only on `cells` and `seed`. Within
    // a cell, `first` is drawn before `second`.
    std::mt19937 rng(seed);
    palm_feature::user_palm_feature t;
    for (int i = 0; i < cells; ++i) {
        palm_feature::palm_cell<palm_feature::single_feature> cell;
        fill_random(cell.first, rng);
        fill_random(cell.second, rng);
        t.add(cell);
    }
    return t;
}

inline bool same_code(const palm_feature::single_feature& a, const palm_feature::single_feature& b) {
    for (int w = 0; w < palm_feature::single_feature::CODE_WORDS; ++w)
        if (a.code[w] != b.code[w]) return false;
    return true;
}

// Sizes are compared first, so `b[i]` is never read past its end. Both codes of each cell are
// compared at the same index, so the order of the cells matters.
inline bool same_cells(const palm_feature::user_palm_feature& a, const palm_feature::user_palm_feature& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (!same_code(a[i].first, b[i].first) || !same_code(a[i].second, b[i].second)) return false;
    return true;
}

}  // namespace feature_fixtures
