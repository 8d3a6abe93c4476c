// The capture registry: one capture object per sensor, filed under its device id
// or under sixteen zero digits for the default sensor. It is guarded by its own
// mutex, since workers look their device up while entry points start and stop
// runs on other devices.
#include "data_capture/palm_data_capture.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdio>
#include <map>

namespace palm_data_capture {

const char* const DEFAULT_DEVICE_KEY = "0000000000000000";

namespace {

struct capture_registry {
    boost::mutex lock;
    // Looked up by view: finding and removing a capture never allocate, as
    // stopping a run from a destructor needs.
    std::map<std::string, std::shared_ptr<i_data_capture>, std::less<>> instances;
    capture_factory factory;
};

capture_registry& registry() {
    static capture_registry* r = new capture_registry;  // lives for the process
    return *r;
}

std::shared_ptr<i_data_capture> make_capture(capture_registry& r, const std::string& key) {
    std::unique_ptr<i_data_capture> made = r.factory ? r.factory(key) : make_platform_capture(key);
    if (!made) return nullptr;
    // The last holder may be a workflow worker that a stop has interrupted
    // (one left running past the join limit drops its reference when its
    // host finally returns). Deleting joins the capture thread, and a join
    // is an interruption point: the pending interruption would leave the
    // destructor as an exception and end the process.
    return std::shared_ptr<i_data_capture>(made.release(), [](i_data_capture* capture) {
        boost::this_thread::disable_interruption no_interruption;
        delete capture;
    });
}

// Sixteen zero digits name the default sensor whichever way they arrive.
bool is_default(const std::string& device_id) {
    return device_id.empty() || device_id == DEFAULT_DEVICE_KEY;
}

}  // namespace

std::string device_id_text(const camera_esam_id& id) {
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", id.id[i]);
    return std::string(text, 16);
}

i_data_capture* get_instance(const std::string& device_id) {
    capture_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    auto& instances = r.instances;
    const bool default_registered = instances.count(DEFAULT_DEVICE_KEY) != 0;
    if (!is_default(device_id)) {
        if (default_registered) return nullptr;
        auto found = instances.find(device_id);
        if (found != instances.end()) return found->second.get();
        auto made = make_capture(r, device_id);
        if (!made) return nullptr;
        instances[device_id] = made;
        return made.get();
    }
    if (instances.empty()) {
        auto made = make_capture(r, DEFAULT_DEVICE_KEY);
        if (!made) return nullptr;
        instances[DEFAULT_DEVICE_KEY] = made;
        return made.get();
    }
    if (instances.size() == 1 && default_registered) return instances.begin()->second.get();
    return nullptr;
}

std::shared_ptr<i_data_capture> find_instance(const std::string& device_id) {
    capture_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    auto found = r.instances.find(is_default(device_id) ? std::string_view(DEFAULT_DEVICE_KEY)
                                                        : std::string_view(device_id));
    return found == r.instances.end() ? nullptr : found->second;
}

void shut_down(std::string_view device_id) {
    capture_registry& r = registry();
    decltype(r.instances) removed;
    {
        boost::mutex::scoped_lock guard(r.lock);
        if (device_id.empty()) {
            removed.swap(r.instances);
        } else {
            auto found = r.instances.find(device_id);
            if (found == r.instances.end()) return;
            removed.insert(r.instances.extract(found));
        }
    }
    // Stopping joins capture threads: done outside the lock so that other
    // devices' workers are not held up. Key order, as the map iterates.
    // A worker left running past the join limit may still hold an object; it
    // is stopped and closed here all the same, so that the node is free for
    // the next start and never read by two captures, and the late holder
    // meets a closed sensor (every request false, no frame).
    boost::this_thread::disable_interruption no_interruption;
    for (auto& entry : removed) {
        try {
            entry.second->destroy();
        } catch (...) {
        }
        entry.second.reset();
    }
}

void set_capture_factory(capture_factory factory) {
    capture_registry& r = registry();
    boost::mutex::scoped_lock guard(r.lock);
    r.factory = std::move(factory);
}

}  // namespace palm_data_capture
