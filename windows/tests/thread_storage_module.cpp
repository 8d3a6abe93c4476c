// A DLL that keeps per-thread work storage, for the storage's test: its
// unload must take the storage's slot with it, and the objects of the threads
// still alive (a thread that ends later would otherwise call the slot's
// callback in the unloaded code).
#include <windows.h>

#include "algorithm/thread_storage.h"

namespace {

HANDLE destroyed_event = nullptr;  // set by every destructor of a `noted`

struct noted {
    int uses = 0;
    ~noted() {
        if (destroyed_event) SetEvent(destroyed_event);
    }
};

palm_algorithm::thread_storage<noted> storage;

}  // namespace

// Makes the calling thread's object; `destroyed` is set when one is destroyed.
extern "C" __declspec(dllexport) void use_storage(HANDLE destroyed) {
    destroyed_event = destroyed;
    ++storage.get().uses;
}
