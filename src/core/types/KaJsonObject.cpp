/*
 * Looks up, inserts and erases the members of a JSON object held as a vector sorted by name.
 * Lookups by name start from lowerIndex_, whose index is either the member of that name or the
 * place where it belongs. findIndex_ turns a miss into size(), while insert passes the index on to
 * insertAt_.
 */
#include "core/types/KaJsonObject.h"

namespace {

// One Null serves every failed read-only lookup, so those can return a reference without touching
// the object.
const KaJsonValue& sharedNull() {
    static const KaJsonValue nullValue;
    return nullValue;
}

} // namespace

// Names usually arrive in order (parsed, sorted or built in order), so a name
// after the last member is answered without a search.
std::size_t KaJsonObject::lowerIndex_(std::string_view name) const noexcept {
    const KaJsonNameLess less;
    // The empty test must come first, as back() needs a member. With members "a" and "c", "d"
    // gives 2 after one comparison, while "b" and "c" both go on to the search and give 1.
    if (members_.empty() || less(members_.back().first, name))
        return members_.size();
    const auto found = std::lower_bound(
        members_.begin(), members_.end(), name,
        [&less](const value_type& member, std::string_view wanted) { return less(member.first, wanted); });
    return static_cast<std::size_t>(found - members_.begin());
}

std::size_t KaJsonObject::upperIndex_(std::string_view name) const noexcept {
    const std::size_t index = lowerIndex_(name);
    return index != size() && sameName_(members_[index].first, name) ? index + 1 : index;
}

std::size_t KaJsonObject::findIndex_(std::string_view name) const noexcept {
    const std::size_t index = lowerIndex_(name);
    return index != size() && sameName_(members_[index].first, name) ? index : size();
}

// The index must come from lowerIndex_ for a name that is missing, with no change to members_ in
// between; otherwise the order that the binary search relies on is lost.
KaJsonObject::iterator KaJsonObject::insertAt_(std::size_t index, std::string&& name, KaJsonValue&& value) {
    if (index == members_.size()) {
        members_.emplace_back(std::move(name), std::move(value));
        return members_.end() - 1;
    }
    return members_.emplace(members_.begin() + static_cast<difference_type>(index), std::move(name), std::move(value));
}

std::pair<KaJsonObject::iterator, bool> KaJsonObject::insert(value_type&& member) {
    const std::size_t index = lowerIndex_(member.first);
    // A present name returns before anything is moved, so the caller's member stays intact.
    if (index != size() && sameName_(members_[index].first, member.first))
        return {begin() + static_cast<difference_type>(index), false};
    return {insertAt_(index, std::move(member.first), std::move(member.second)), true};
}

KaJsonValue& KaJsonObject::at(std::string_view name) {
    const std::size_t index = findIndex_(name);
    if (index == size())
        throw std::out_of_range("KaJsonObject::at: no member of that name");
    return members_[index].second;
}

const KaJsonValue& KaJsonObject::at(std::string_view name) const {
    const std::size_t index = findIndex_(name);
    if (index == size())
        throw std::out_of_range("KaJsonObject::at: no member of that name");
    return members_[index].second;
}

KaJsonObject::size_type KaJsonObject::erase(std::string_view name) {
    const std::size_t index = findIndex_(name);
    if (index == size())
        return 0;
    members_.erase(members_.begin() + static_cast<difference_type>(index));
    return 1;
}

const KaJsonValue& KaJsonObject::operator[](const char* name) const {
    const std::size_t index = findIndex_(name ? name : "");
    return index == size() ? sharedNull() : members_[index].second;
}

const KaJsonValue& KaJsonObject::operator[](const KaString& name) const {
    const std::size_t index = findIndex_(name);
    return index == size() ? sharedNull() : members_[index].second;
}

KaJsonValue& KaJsonObject::operator[](const char* name) {
    // The key string is built only when the name is missing.
    return try_emplace(name ? name : "").first->second;
}
