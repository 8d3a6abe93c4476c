// What the matching library does about its own loading and unloading: the
// seam between the code that is the same on every system (the environment,
// the partitions and their workers) and the Windows DLL's lifetime,
// windows/feature_matcher_lifetime.cpp, whose opening comment tells the whole
// story. On Linux nothing more is needed (dlclose runs the destructors, which
// join the workers, before it unmaps anything): each function below is then
// the plain action it names, inline here.
#pragma once

namespace library_lifetime {

// A reference on the library held while a parallel partition's workers run:
// on Windows a host's FreeLibrary then leaves the code loaded under them (they
// could not be joined under the loader's lock, nor run on in unloaded code).
// It is dropped once they are joined, by the thread deleting the partition,
// which holds a reference of its own meanwhile, so that this one is never the
// last. Empty until taken, and always empty elsewhere.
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
    // Used by the Windows build only.
    [[maybe_unused]] void* module = nullptr;
};

// Notes the host thread that calls an entry point: on Windows what the threads
// runtimes keep for it then goes when it ends or when the library is
// unloaded, whichever comes first.
void note_caller();

// At the unload: true, but false at a Windows process's end, when the
// library's objects are left alone (the system has stopped the other threads
// wherever they were, and destroying even a lock could wait for ever on one a
// stopped thread held).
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

inline void note_caller() {}

inline bool objects_may_go() { return true; }

#endif

}  // namespace library_lifetime
