// An allocator for the large arrays of the matching library that grow with
// the number of users: a partition's member slots and the hash indexes of
// the store and the partitions. Defined with the code arena
// (match/code_arena.cpp), whose blocks are made the same way.
#pragma once

#include <cstddef>

// From 2 MB up in whole huge pages, aligned to and marked for them as the
// arena's blocks are, so that filling a large gallery takes one page fault per
// 2 MB rather than one per 4 KB (each costs some microseconds, more on a
// virtual machine); smaller sizes as usual.
void* allocate_large(std::size_t bytes);
void free_large(void* memory, std::size_t bytes) noexcept;

template <class T>
struct large_array_allocator {
    using value_type = T;
    large_array_allocator() = default;
    template <class U>
    large_array_allocator(const large_array_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_large(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_large(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const large_array_allocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const large_array_allocator<U>&) const noexcept
    {
        return false;
    }
};
