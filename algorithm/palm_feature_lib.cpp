// The in-memory template library: one map from user id to the two templates
// of that id, a list of the ids, and one mutex that guards both and the
// registered search locator.
#include "algorithm/palm_feature_lib.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

namespace palm_feature_lib {

namespace {

using palm_feature::user_palm_feature;

// Built on first use, so that a library loaded in any order finds it ready.
struct library_state {
    // The map owns every template. g_user_ids lists the same ids, appended by update and erased by
    // remove.
    std::map<unsigned int, two_hand_feature> _palm_id_map_feature;
    std::vector<unsigned int> g_user_ids;
    boost::mutex _data_protected;
    // Read by find() without the mutex, hence atomic.
    std::atomic<data_locator*> _current_data_locator{nullptr};
};

library_state& state() {
    // A function-local static is initialised once, even under concurrent first calls.
    static library_state s;
    return s;
}

user_palm_feature* copy_of(const user_palm_feature* t) { return t ? new user_palm_feature(*t) : nullptr; }

}  // namespace

two_hand_feature::two_hand_feature(const user_palm_feature* a, const user_palm_feature* b) {
    // a's copy is held by a unique_ptr while b is copied, so the copy of a is freed if copying b
    // throws.
    std::unique_ptr<user_palm_feature> a_copy(copy_of(a));
    second = copy_of(b);
    first = a_copy.release();
}

// The move leaves the source with null pointers, so its destructor deletes nothing.
two_hand_feature::two_hand_feature(two_hand_feature&& other) noexcept : first(other.first), second(other.second) {
    other.first = other.second = nullptr;
}

two_hand_feature& two_hand_feature::operator=(two_hand_feature&& other) noexcept {
    if (this != &other) {
        release();
        first = other.first;
        second = other.second;
        other.first = other.second = nullptr;
    }
    return *this;
}

two_hand_feature::~two_hand_feature() { release(); }

void two_hand_feature::release() {
    delete first;
    first = nullptr;
    delete second;
    second = nullptr;
}

void two_hand_feature::update(const user_palm_feature& t, hand h) {
    // The copy is made before the old slot is deleted. A throwing copy therefore leaves the old
    // template in place, and passing the slot's own template still works.
    auto copy = std::make_unique<user_palm_feature>(t);
    user_palm_feature*& slot = h == first_hand ? first : second;
    delete slot;
    slot = copy.release();
}

two_hand_feature* data_locator::find(unsigned int id) {
    library_state& s = state();
    // The map is read without the mutex. The answer holds only while the thread that called lock()
    // holds that mutex.
    if (s._current_data_locator.load() == nullptr) return nullptr;
    auto it = s._palm_id_map_feature.find(id);
    return it == s._palm_id_map_feature.end() ? nullptr : &it->second;
}

bool update(unsigned int id, const user_palm_feature* t, hand h) {
    if (!t) return false;
    library_state& s = state();
    boost::lock_guard<boost::mutex> guard(s._data_protected);
    auto it = s._palm_id_map_feature.find(id);
    if (it == s._palm_id_map_feature.end()) {
        // A new id gets an empty entry and is appended to the id list, so ids added after the
        // first query() follow in insertion order.
        it = s._palm_id_map_feature.emplace(id, two_hand_feature()).first;
        s.g_user_ids.push_back(id);
    }
    it->second.update(*t, h);
    return true;
}

bool load(unsigned int id, const std::string& path, hand h) {
    user_palm_feature local;
    // The file is loaded into a local template, and update then stores a copy of it.
    if (!local.load(path)) return false;
    return update(id, &local, h);
}

bool remove(unsigned int id) {
    library_state& s = state();
    boost::lock_guard<boost::mutex> guard(s._data_protected);
    auto it = s._palm_id_map_feature.find(id);
    if (it == s._palm_id_map_feature.end()) return false;
    s._palm_id_map_feature.erase(it);
    auto listed = std::find(s.g_user_ids.begin(), s.g_user_ids.end(), id);
    if (listed != s.g_user_ids.end()) s.g_user_ids.erase(listed);
    return true;
}

std::vector<unsigned int>& query() {
    library_state& s = state();
    static std::once_flag g_user_ids_generated;
    // The list is rebuilt from the map only once per process. Later calls return it as it stands,
    // kept in step by update and remove.
    std::call_once(g_user_ids_generated, [&s] {
        boost::lock_guard<boost::mutex> guard(s._data_protected);
        s.g_user_ids.clear();
        for (const auto& entry : s._palm_id_map_feature) s.g_user_ids.push_back(entry.first);
    });
    return s.g_user_ids;
}

int size() {
    library_state& s = state();
    boost::lock_guard<boost::mutex> guard(s._data_protected);
    return static_cast<int>(s._palm_id_map_feature.size());
}

bool exist(unsigned int id) {
    library_state& s = state();
    boost::lock_guard<boost::mutex> guard(s._data_protected);
    return s._palm_id_map_feature.count(id) != 0;
}

user_palm_feature* clone(const std::string& path) {
    auto t = std::make_unique<user_palm_feature>();
    if (!t->load(path)) return nullptr;
    return t.release();
}

user_palm_feature* clone(user_palm_feature* t) {
    if (!t) return nullptr;
    auto copy = std::make_unique<user_palm_feature>();
    // Only the cells are copied, so the clone's path is left empty.
    copy->cells = t->cells;
    return copy.release();
}

bool lock(data_locator* locator) {
    library_state& s = state();
    // The mutex stays locked after return until unlock(); this function always returns true.
    s._data_protected.lock();
    s._current_data_locator.store(locator);
    return true;
}

void unlock() {
    library_state& s = state();
    // The locator is cleared before the mutex is released, so find() already answers null once
    // another thread can change the map.
    s._current_data_locator.store(nullptr);
    s._data_protected.unlock();
}

}  // namespace palm_feature_lib
