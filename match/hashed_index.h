// A small open-addressing hash index of the matching library: the store's
// name index and a partition's slot of each member. Each entry keeps its
// value beside its hash, in one array (linear probing, backward-shift
// erasure, no tombstones; values are moved, never copied): a look-up reads a short run of adjacent entries and
// compares hashes before it reads a key, where a node-based map follows a
// chain of pointers through the heap, a cache miss each on a large gallery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "match/large_array.h"

template <class T>
class hashed_index {
public:
    // The value whose hash is `hash` and for which same(value) holds, or null.
    template <class Same>
    T* find(std::size_t hash, Same same)
    {
        const std::size_t i = index_of(tag_of(hash), same);
        return i == NONE ? nullptr : &entries[i].value;
    }
    template <class Same>
    const T* find(std::size_t hash, Same same) const
    {
        return const_cast<hashed_index*>(this)->find(hash, same);
    }

    // Room for one more value: it may fail (and then changes nothing), so
    // that the insert after it cannot.
    void make_room()
    {
        if ((count + 1) * MAX_LOAD_DEN <= entries.size() * MAX_LOAD_NUM) return;
        entry_array grown(entries.empty() ? FIRST_SIZE : 2 * entries.size());
        entries.swap(grown);
        shift = 64;
        for (std::size_t size = entries.size(); size > 1; size /= 2) --shift;
        for (entry& e : grown)
            if (e.tag != 0) place(std::move(e));
    }
    // Inserts a value not yet in the index, after make_room().
    void insert(std::size_t hash, T value) noexcept
    {
        place(entry{tag_of(hash), std::move(value)});
        ++count;
    }

    // Removes the value find() finds; false when there is none.
    template <class Same>
    bool erase(std::size_t hash, Same same) noexcept
    {
        std::size_t hole = index_of(tag_of(hash), same);
        if (hole == NONE) return false;
        // The rest of the run moves back, each entry as far as its home allows.
        for (std::size_t i = next(hole); entries[i].tag != 0; i = next(i)) {
            const std::size_t h = home(entries[i].tag);
            const bool stays = hole <= i ? (hole < h && h <= i) : (hole < h || h <= i);
            if (stays) continue;
            entries[hole] = std::move(entries[i]);
            hole = i;
        }
        entries[hole] = entry{};
        --count;
        return true;
    }

    void clear() noexcept
    {
        entry_array().swap(entries);
        count = 0;
    }
    std::size_t size() const { return count; }

private:
    struct entry {
        std::size_t tag = 0;  // 0: empty
        T value{};
    };
    static constexpr std::size_t NONE = ~std::size_t{0};
    static constexpr std::size_t FIRST_SIZE = 16;
    // At most three quarters full: the runs stay short.
    static constexpr std::size_t MAX_LOAD_NUM = 3;
    static constexpr std::size_t MAX_LOAD_DEN = 4;

    static std::size_t tag_of(std::size_t hash) { return hash | 1; }
    std::size_t next(std::size_t i) const { return (i + 1) & (entries.size() - 1); }
    // Fibonacci hashing: the high bits of the product, so that hashes that
    // differ only in some of their bits (addresses) spread over the array.
    std::size_t home(std::size_t tag) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * 0x9E3779B97F4A7C15ull) >> shift);
    }
    template <class Same>
    std::size_t index_of(std::size_t tag, Same& same) const
    {
        if (entries.empty()) return NONE;
        for (std::size_t i = home(tag);; i = next(i)) {
            const entry& e = entries[i];
            if (e.tag == 0) return NONE;
            if (e.tag == tag && same(e.value)) return i;
        }
    }
    void place(entry&& e) noexcept
    {
        std::size_t i = home(e.tag);
        while (entries[i].tag != 0) i = next(i);
        entries[i] = std::move(e);
    }

    using entry_array = std::vector<entry, large_array_allocator<entry>>;
    entry_array entries;  // a power of two in size, or empty
    std::size_t count = 0;
    unsigned shift = 64;
};
