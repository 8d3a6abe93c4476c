// The template store of the matching library. A server keeps its users'
// templates in one store under interned user names: every name the
// environment knows is there once, in the order the names became known, and a
// name that has a template keeps it as one block of its codes
// (stored_template), at one address from its first push until the name is
// erased. The partitions (match/rcg_partition_def.h) hold their members by the
// address of the interned name and read the templates in place; the matching
// environment (match/func.h) owns the store and changes it only under its
// writer lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "algorithm/palm_feature_define.h"
#include "algorithm/user_palm_feature.h"
#include "match/hashed_index.h"

// One code's 96 words on a cache-line boundary (384 bytes, six lines).
struct alignas(64) code_words {
    std::uint32_t words[palm_feature::single_feature::CODE_WORDS];
};

// Copies a code's 96 words from wherever they are held.
inline void copy_code(const std::uint32_t* from, code_words& to)
{
    std::memcpy(to.words, from, sizeof to.words);
}

// Interned names are compared by address.
inline std::size_t address_hash(const std::string* name)
{
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(name));
}

// Whether an index entry (name, value) is that of `name`.
inline auto same_name(const std::string* name)
{
    return [name](const auto& entry) { return entry.first == name; };
}

// A stored template: the codes of its cells in one block, cell i's print code
// at 2i and its vein code at 2i + 1, about the raw code bytes in memory.
class stored_template {
public:
    explicit stored_template(const palm_feature::user_palm_feature& feature);

    int size() const { return static_cast<int>(codes.size() / 2); }
    const std::uint32_t* print(int cell) const { return codes[2 * cell].words; }
    const std::uint32_t* vein(int cell) const { return codes[2 * cell + 1].words; }
    // The template as the login processor compares it (1:1).
    palm_feature::user_palm_feature to_feature() const;

private:
    std::vector<code_words> codes;
};

// The template store: every known user name once, interned, in the order the
// names became known, and the template of each name that has one.
class simple_feature_lib {
public:
    simple_feature_lib() = default;
    simple_feature_lib(const simple_feature_lib&) = delete;
    simple_feature_lib& operator=(const simple_feature_lib&) = delete;

    // The interned name equal to `name` byte for byte, or null.
    const std::string* find(std::string_view name) const;
    // The interned name for `name`, appended to the name list when new (a
    // failure appends nothing).
    const std::string* intern(std::string_view name);
    // The template stored under an interned name, or null. It stays at its
    // address until the name is erased; storing again changes its codes.
    const stored_template* find_template(const std::string* name) const;

    // Room to store a template under `name` (interned, or null for a name
    // not yet known), so that the store() after it cannot fail.
    void make_room(const std::string* name);
    // Replaces the cells stored under `name` (interned) by those of `stored`,
    // after make_room(name).
    void store(const std::string* name, std::unique_ptr<stored_template> stored) noexcept;
    // The same from a feature, making room first; a failure changes nothing.
    void store(const std::string* name, const palm_feature::user_palm_feature& feature);
    // Removes the name, its template and its place in the name list, in
    // constant time: the names after it keep their order.
    void erase(const std::string* name);
    void clear();

    // The interned names, in the order they became known.
    const std::list<std::string>& name_list() const { return names; }
    std::size_t template_count() const { return features.size(); }

private:
    using name_place = std::list<std::string>::iterator;
    const name_place* find_place(std::string_view name, std::size_t hash) const;

    // Each template on its own, so that it stays at its address.
    hashed_index<std::pair<const std::string*, std::unique_ptr<stored_template>>> features;
    // A list, so that each name stays at its address and leaves its place
    // without moving the names after it (a large store deletes users one by
    // one as fast as it stores them).
    std::list<std::string> names;
    // Each name's place in the list, so that finding or erasing a name does
    // not scan it.
    hashed_index<name_place> name_index;
};
