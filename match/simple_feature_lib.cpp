// The template store: interned names and the templates stored under them. A
// name is interned once, by its bytes, and found again through a hash index
// of its place in the ordered name list; a template is found by the address
// of its interned name. Storing again under a name replaces the codes of the
// template in place, so that the partitions that point at it read the new
// codes; every change that can run out of memory can first make its room, so
// that a push that fails leaves the store as it was.
#include "match/simple_feature_lib.h"

#include <cstring>
#include <functional>
#include <iterator>

stored_template::stored_template(const palm_feature::user_palm_feature& feature)
    : codes(2 * static_cast<std::size_t>(feature.size()))
{
    for (int i = 0; i < feature.size(); ++i) {
        copy_code(feature[i].first.code, codes[2 * i]);
        copy_code(feature[i].second.code, codes[2 * i + 1]);
    }
}

palm_feature::user_palm_feature stored_template::to_feature() const
{
    palm_feature::user_palm_feature feature;
    feature.cells.resize(static_cast<std::size_t>(size()));
    for (int i = 0; i < size(); ++i) {
        std::memcpy(feature[i].first.code, print(i), sizeof codes[0].words);
        std::memcpy(feature[i].second.code, vein(i), sizeof codes[0].words);
    }
    return feature;
}

const std::string* simple_feature_lib::find(std::string_view name) const
{
    const name_place* place = find_place(name, std::hash<std::string_view>{}(name));
    return place ? &**place : nullptr;
}

const simple_feature_lib::name_place* simple_feature_lib::find_place(std::string_view name, std::size_t hash) const
{
    return name_index.find(hash, [&](const name_place& known) { return *known == name; });
}

const std::string* simple_feature_lib::intern(std::string_view name)
{
    const std::size_t hash = std::hash<std::string_view>{}(name);
    if (const name_place* known = find_place(name, hash)) return &**known;
    name_index.make_room();
    names.emplace_back(name);
    name_index.insert(hash, std::prev(names.end()));
    return &names.back();
}

const stored_template* simple_feature_lib::find_template(const std::string* name) const
{
    const auto* found = features.find(address_hash(name), same_name(name));
    return found ? found->second.get() : nullptr;
}

void simple_feature_lib::make_room(const std::string* name)
{
    if (!name || !find_template(name)) features.make_room();
}

void simple_feature_lib::store(const std::string* name, std::unique_ptr<stored_template> stored) noexcept
{
    // A template already there keeps its address (the partitions point at it).
    if (auto* found = features.find(address_hash(name), same_name(name))) {
        *found->second = std::move(*stored);
        return;
    }
    features.insert(address_hash(name), {name, std::move(stored)});
}

void simple_feature_lib::store(const std::string* name, const palm_feature::user_palm_feature& feature)
{
    auto stored = std::make_unique<stored_template>(feature);
    make_room(name);
    store(name, std::move(stored));
}

void simple_feature_lib::erase(const std::string* name)
{
    features.erase(address_hash(name), same_name(name));
    const std::size_t hash = std::hash<std::string_view>{}(*name);
    const auto same = [&](const name_place& known) { return &*known == name; };
    const name_place* place = name_index.find(hash, same);
    if (!place) return;
    const name_place listed = *place;
    name_index.erase(hash, same);
    names.erase(listed);
}

void simple_feature_lib::clear()
{
    features.clear();
    name_index.clear();
    names.clear();
}
