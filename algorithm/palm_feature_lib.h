// The process-wide library of enrolled templates that the device libraries'
// 1:N login detection searches: for each unsigned user id, copies of up to two
// templates, one per hand. A host fills it (update, load, remove); a search
// registers a locator with lock(), looks candidates up with find() and ends
// with unlock(). The user names of the matching library are a separate store.
#pragma once

#include <string>
#include <vector>

#include "algorithm/user_palm_feature.h"

namespace palm_feature_lib {

// Selects one of the two templates of an id: 1 selects `first`, any other
// value `second`.
enum hand : int { first_hand = 1, second_hand = 2 };

// The templates of one user id. Both are copies owned by the entry, deleted
// with it; the entry can be moved but not copied, so no template is ever
// owned twice.
struct two_hand_feature {
    two_hand_feature() = default;
    // Copies of `a` and `b`; null arguments leave the slot empty.
    two_hand_feature(const palm_feature::user_palm_feature* a, const palm_feature::user_palm_feature* b);
    two_hand_feature(const two_hand_feature&) = delete;
    two_hand_feature& operator=(const two_hand_feature&) = delete;
    two_hand_feature(two_hand_feature&& other) noexcept;
    two_hand_feature& operator=(two_hand_feature&& other) noexcept;
    ~two_hand_feature();

    // Replaces the template of hand `h` by a copy of `t` (its path and cells).
    void update(const palm_feature::user_palm_feature& t, hand h);

    palm_feature::user_palm_feature* first = nullptr;
    palm_feature::user_palm_feature* second = nullptr;

private:
    void release();
};

// A search's token: find() answers only while a locator is registered by lock().
class data_locator {
public:
    // The entry of `id`, valid until unlock(); null when `id` is not stored or
    // no locator is registered. Takes no lock: call it between lock and unlock.
    two_hand_feature* find(unsigned int id);
};

// Stores a copy of `t` for hand `h` of `id`; false (nothing stored) for null.
bool update(unsigned int id, const palm_feature::user_palm_feature* t, hand h);
// Loads a template file and stores it; false when the file does not load.
bool load(unsigned int id, const std::string& path, hand h);
// Deletes both templates of `id`; false when it is not stored.
bool remove(unsigned int id);
// The library's own list of stored ids (not a copy). The first call lists the
// stored ids in ascending order; ids added later are appended, removed ids
// erased. Hold lock()/unlock() while reading it if others may change it.
std::vector<unsigned int>& query();
int size();
bool exist(unsigned int id);
// A new template loaded from `path` (null when that fails); the caller owns it.
palm_feature::user_palm_feature* clone(const std::string& path);
// A new template with copies of the cells of `t` and an empty path; null for
// null. The caller owns it.
palm_feature::user_palm_feature* clone(palm_feature::user_palm_feature* t);

// Takes the library mutex (not recursive) and registers `locator`; while it is
// held the thread calls only data_locator::find until unlock().
bool lock(data_locator* locator);
void unlock();

}  // namespace palm_feature_lib
