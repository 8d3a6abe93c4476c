// Test material for the matching library: codes with exactly known distances
// and template strings built byte by byte. A random code with k of its 3,072
// bits flipped lies at distance exactly k / 3072 from it at degree 2 (every
// shifted comparison of random codes lies near 0.5), so a test can place each
// member of a gallery where it wants. The template strings are made here with a
// plain Base64 encoder of the little-endian template buffer, independent of the
// library's own text code.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace match_fixture {

constexpr int CODE_WORDS = 96;
constexpr int CODE_BITS = CODE_WORDS * 32;
using code = std::array<std::uint32_t, CODE_WORDS>;

struct cell {
    code print;
    code vein;
};
using cells = std::vector<cell>;

inline code random_code(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    code c{};
    for (auto& w : c) w = rng();
    return c;
}

// `base` with `flips` distinct bits inverted, chosen by `seed`.
inline code flipped(const code& base, int flips, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, CODE_BITS - 1);
    std::set<int> chosen;
    while (static_cast<int>(chosen.size()) < flips) chosen.insert(pick(rng));
    code c = base;
    for (int b : chosen) c[b / 32] ^= 1u << (b % 32);
    return c;
}

// The distance of `flips` flipped bits, as the matcher computes it unshifted.
inline float flip_distance(int flips)
{
    return static_cast<float>(flips) * (1.0f / 3072.0f);
}

// Flips that give a distance of about `d`.
inline int flips_for(double d)
{
    return static_cast<int>(d * CODE_BITS + 0.5);
}

inline std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (bytes.size() - i == 2) {
        const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    } else if (bytes.size() - i == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    }
    return out;
}

inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The template string of a template made of `cs`.
inline std::string template_text(const cells& cs)
{
    std::vector<std::uint8_t> buffer;
    put_le32(buffer, static_cast<std::uint32_t>(cs.size()));
    for (const cell& c : cs) {
        for (std::uint32_t w : c.print) put_le32(buffer, w);
        for (std::uint32_t w : c.vein) put_le32(buffer, w);
    }
    return base64(buffer);
}

// A cell of codes far from every other random cell (distances near 0.5).
inline cell random_cell(std::uint32_t seed)
{
    return {random_code(seed * 2 + 1), random_code(seed * 2 + 2)};
}

// A cell at exactly (print_flips, vein_flips) from `base`.
inline cell near_cell(const cell& base, int print_flips, int vein_flips, std::uint32_t seed)
{
    return {flipped(base.print, print_flips, seed * 7 + 3), flipped(base.vein, vein_flips, seed * 7 + 5)};
}

// A template of `count` random cells.
inline cells random_cells(int count, std::uint32_t seed)
{
    cells cs;
    for (int i = 0; i < count; ++i) cs.push_back(random_cell(seed * 1000 + i));
    return cs;
}

}  // namespace match_fixture

namespace match_fixture {

// A code that equals `a` displaced by (dy, dx), as the matcher compares them
// (bit (r, c) of `a` against bit (r + dy, c + dx) of the result), with random
// bits where `a` does not reach and `flips` of the shared bits inverted. Its
// distance to `a` is then flips / (3 (32 - |dy|)(32 - |dx|)) at that displacement.
inline code displaced(const code& a, int dy, int dx, int flips, std::uint32_t seed)
{
    code b = random_code(seed);
    auto bit = [](const code& c, int plane, int r, int col) {
        return (c[plane * 32 + r] >> (31 - col)) & 1u;
    };
    std::vector<int> shared;
    for (int plane = 0; plane < 3; ++plane)
        for (int r = 0; r < 32; ++r)
            for (int col = 0; col < 32; ++col) {
                const int rb = r + dy, cb = col + dx;
                if (rb < 0 || rb > 31 || cb < 0 || cb > 31) continue;
                std::uint32_t& word = b[plane * 32 + rb];
                const std::uint32_t mask = 1u << (31 - cb);
                word = bit(a, plane, r, col) ? (word | mask) : (word & ~mask);
                shared.push_back(plane * 1024 + rb * 32 + cb);
            }
    std::mt19937 rng(seed ^ 0x9e3779b9u);
    std::shuffle(shared.begin(), shared.end(), rng);
    for (int i = 0; i < flips; ++i) {
        const int p = shared[i];
        b[(p / 1024) * 32 + (p % 1024) / 32] ^= 1u << (31 - p % 32);
    }
    return b;
}

}  // namespace match_fixture
