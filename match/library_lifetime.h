// What the matching library does about its own loading and unloading: the
// seam between the code that is the same on every system (the environment,
// the partitions and their workers) and the Windows DLL's lifetime,
// windows/feature_matcher_lifetime.cpp, whose opening comment tells the whole
// story. On Linux nothing more is needed (dlclose runs the destructors, which
// join the workers, before it unmaps anything): each function below is then
// the plain action it names, inline here.
#pragma once

#include <atomic>
#include <thread>

#include <boost/thread/thread.hpp>

#include "match/parallel_scan.h"

namespace library_lifetime {

// A reference on the library held while a parallel partition's workers run:
// on Windows a host's FreeLibrary then leaves the code loaded under them (they
// could not be joined under the loader's lock, nor run on in unloaded code).
// Empty until taken, and always empty elsewhere.
class library_hold {
public:
    library_hold() = default;
    // Drops a reference still held.
    ~library_hold();
    library_hold(const library_hold&) = delete;
    library_hold& operator=(const library_hold&) = delete;

    // Throws std::runtime_error when the library cannot be held.
    void take();

private:
    friend void stop_last_worker(library_hold&, boost::thread&, match_thread_data&);
    void* module = nullptr;
};

// Stops a partition's last worker, once the others are joined, and returns
// when it no longer touches `data`. Joined, or, when `hold` holds the library,
// handed the hold to drop as it ends (leave_worker): the hold may be the
// library's last reference, and dropped by the calling thread it would unload
// the library under that thread.
void stop_last_worker(library_hold& hold, boost::thread& worker, match_thread_data& data);

// The end of a worker's thread function: a worker handed the hold drops it as
// its thread ends and does not return.
void leave_worker(match_thread_data& data);

// Notes the host thread that calls an entry point: on Windows what the threads
// runtimes keep for it then goes when it ends or when the library is
// unloaded, whichever comes first.
void note_caller();

// The callers inside a deletion of partitions, counted while this lives. On
// Windows the last worker of a parallel partition may unload the library while
// the thread that deleted the partition is still on its way out: the unload
// waits for it to leave before anything of the library is destroyed.
inline std::atomic<int> deleting_callers{0};

class deleting_caller {
public:
    deleting_caller() { deleting_callers.fetch_add(1); }
    ~deleting_caller() { deleting_callers.fetch_sub(1); }
    deleting_caller(const deleting_caller&) = delete;
    deleting_caller& operator=(const deleting_caller&) = delete;
};

// At the unload: true once no caller is inside a deletion; false at a Windows
// process's end, when the library's objects are left alone (the system has
// stopped the other threads wherever they were, and destroying even a lock
// could wait for ever on one a stopped thread held).
bool objects_may_go();

// An object of the library's, built when the library is loaded and destroyed
// when it is unloaded, as objects_may_go() allows.
template <typename T>
class library_object {
public:
    library_object() : object() {}
    ~library_object()
    {
        if (objects_may_go()) object.~T();
    }
    library_object(const library_object&) = delete;
    library_object& operator=(const library_object&) = delete;

    T& get() { return object; }

private:
    union {
        T object;
    };
};

#if !defined(_WIN32)

inline library_hold::~library_hold() = default;

inline void library_hold::take() {}

inline void stop_last_worker(library_hold&, boost::thread& worker, match_thread_data& data)
{
    data.stop();
    worker.join();
}

inline void leave_worker(match_thread_data&) {}

inline void note_caller() {}

inline bool objects_may_go()
{
    while (deleting_callers.load() != 0) std::this_thread::yield();
    return true;
}

#endif

}  // namespace library_lifetime
