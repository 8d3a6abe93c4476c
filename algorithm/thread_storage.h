// Work storage kept per thread: made on a thread's first use, freed when the
// thread ends. On Linux it is a plain thread_local object. mingw-w64's
// thread_local objects with destructors (GCC 12, winpthreads) corrupt the heap
// when several threads that hold more than one of them end at once, so the
// Windows builds keep each object in a fiber-local storage slot whose callback
// deletes it at thread exit (not at the process's end, when nothing is freed).
// In a DLL the slot goes with the storage, when the DLL is unloaded, and the
// objects of the threads still alive with it.
//
//   PALM_THREAD_LOCAL(palm_image, work);   // then use `work` as the object
#pragma once

#if defined(_WIN32)

namespace palm_algorithm {

namespace thread_storage_detail {
// A new slot whose values `destroy` frees at thread exit; throws
// std::bad_alloc when the system has none left.
unsigned long allocate(void (*destroy)(void*));
// At a DLL's unload, frees the slot, which calls `destroy` for every thread's
// value, on the calling thread; nothing in a program or at the process's end.
void release(unsigned long slot);
void* get(unsigned long slot);
void set(unsigned long slot, void* value);
// Whether the process is ending: the system then calls the slots' callbacks
// for the exiting thread after it has stopped the others, wherever they were
// (in the heap, holding its lock), so nothing may be freed.
bool process_ending();
}  // namespace thread_storage_detail

template <typename T>
class thread_storage {
public:
    thread_storage() : _slot(thread_storage_detail::allocate(&destroy)) {}
    ~thread_storage() { thread_storage_detail::release(_slot); }
    thread_storage(const thread_storage&) = delete;
    thread_storage& operator=(const thread_storage&) = delete;

    // The calling thread's object, made on first use.
    T& get() {
        if (T* object = find()) return *object;
        holder* made = new holder();
        try {
            thread_storage_detail::set(_slot, made);
        } catch (...) {
            delete made;
            throw;
        }
        return made->object;
    }
    // The calling thread's object, or null when it made none.
    T* find() const {
        holder* found = static_cast<holder*>(thread_storage_detail::get(_slot));
        return found ? &found->object : nullptr;
    }

private:
    // Deleted as what was made, whatever T's destructor is.
    struct holder {
        T object{};
    };
    static void destroy(void* made) {
        if (thread_storage_detail::process_ending()) return;  // the process's memory goes with it
        delete static_cast<holder*>(made);
    }

    // Objects of threads still running at the process's end are the
    // system's to reclaim.
    unsigned long _slot;
};

}  // namespace palm_algorithm

#define PALM_THREAD_LOCAL(type, name)                               \
    static ::palm_algorithm::thread_storage<type> name##_per_thread; \
    type& name = name##_per_thread.get()

#else

#define PALM_THREAD_LOCAL(type, name) thread_local type name

#endif
