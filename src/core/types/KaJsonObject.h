#pragma once

#include "core/types/KaJsonArena.h"
#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// std::less<std::string>'s order (bytes compared unsigned, a prefix first),
// with the leading bytes compared inline: member names are short and mostly
// differ early, where a library call per comparison cost more than the
// comparison itself.
struct KaJsonNameLess {
    bool operator()(std::string_view left, std::string_view right) const noexcept {
        const std::size_t common = left.size() < right.size() ? left.size() : right.size();
        const std::size_t inlineBytes = common < 16 ? common : 16;
        for (std::size_t i = 0; i < inlineBytes; ++i) {
            const auto leftByte = static_cast<unsigned char>(left[i]);
            const auto rightByte = static_cast<unsigned char>(right[i]);
            if (leftByte != rightByte)
                return leftByte < rightByte;
        }
        if (common > inlineBytes) {
            const int order = std::char_traits<char>::compare(left.data() + inlineBytes, right.data() + inlineBytes,
                                                              common - inlineBytes);
            if (order != 0)
                return order < 0;
        }
        return left.size() < right.size();
    }
};

namespace kajson {
struct ObjectFiller;
struct Containers;
} // namespace kajson

// JSON object: members ordered by the bytes of their names (unsigned, a prefix
// sorts first), each name once, with the interface of an ordered map.
//
// The members lie in one block, in name order: a parsed object takes them in
// one go, and writing, copying and freeing walk memory in order instead of
// chasing one heap node per member. Appending a name after the last one costs
// no search and no shift; any other insertion shifts the members after it.
// Unlike a node-based map, inserting or erasing a member invalidates
// references, pointers and iterators to members of this object (values
// nested in a member's Object or Array lie in blocks of their own and stay
// put). Names must not be changed through an iterator.
class KaJsonObject {
public:
    using key_type = std::string;
    using mapped_type = KaJsonValue;
    using value_type = std::pair<std::string, KaJsonValue>;
    using key_compare = KaJsonNameLess;
    using allocator_type = kajson::ArenaAllocator<value_type>;
    using Storage = std::vector<value_type, allocator_type>;
    using size_type = Storage::size_type;
    using difference_type = Storage::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = Storage::iterator;
    using const_iterator = Storage::const_iterator;
    using reverse_iterator = Storage::reverse_iterator;
    using const_reverse_iterator = Storage::const_reverse_iterator;

    KaJsonObject() = default;
    KaJsonObject(const KaJsonObject& other) = default;
    // The members of an object whose block lies in a parsed document's arena
    // are moved one by one into a block of this object's own.
    KaJsonObject(KaJsonObject&& other) : members_(std::move(other.members_), allocator_type()) { other.clear(); }
    KaJsonObject& operator=(const KaJsonObject& other) = default;
    KaJsonObject& operator=(KaJsonObject&& other) {
        if (this != &other) {
            members_ = std::move(other.members_);
            other.clear();
        }
        return *this;
    }
    // Of repeated names the first is kept, as a map's insert keeps it.
    KaJsonObject(std::initializer_list<value_type> members) : KaJsonObject(members.begin(), members.end()) {}
    template <typename InputIterator>
    KaJsonObject(InputIterator first, InputIterator last) {
        for (; first != last; ++first)
            insert(value_type(*first));
    }

    iterator begin() noexcept { return members_.begin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator end() const noexcept { return members_.end(); }
    const_iterator cbegin() const noexcept { return members_.cbegin(); }
    const_iterator cend() const noexcept { return members_.cend(); }
    reverse_iterator rbegin() noexcept { return members_.rbegin(); }
    reverse_iterator rend() noexcept { return members_.rend(); }
    const_reverse_iterator rbegin() const noexcept { return members_.rbegin(); }
    const_reverse_iterator rend() const noexcept { return members_.rend(); }
    const_reverse_iterator crbegin() const noexcept { return members_.crbegin(); }
    const_reverse_iterator crend() const noexcept { return members_.crend(); }

    bool empty() const noexcept { return members_.empty(); }
    size_type size() const noexcept { return members_.size(); }
    size_type max_size() const noexcept { return members_.max_size(); }
    void clear() noexcept { members_.clear(); }
    // Room for members without a new block (the parser fills an object in one go).
    void reserve(size_type count) { members_.reserve(count); }
    key_compare key_comp() const { return key_compare(); }

    iterator lower_bound(std::string_view name) { return begin() + lowerIndex_(name); }
    const_iterator lower_bound(std::string_view name) const { return begin() + lowerIndex_(name); }
    iterator upper_bound(std::string_view name) { return begin() + upperIndex_(name); }
    const_iterator upper_bound(std::string_view name) const { return begin() + upperIndex_(name); }
    std::pair<iterator, iterator> equal_range(std::string_view name) { return {lower_bound(name), upper_bound(name)}; }
    std::pair<const_iterator, const_iterator> equal_range(std::string_view name) const {
        return {lower_bound(name), upper_bound(name)};
    }
    iterator find(std::string_view name) { return begin() + findIndex_(name); }
    const_iterator find(std::string_view name) const { return begin() + findIndex_(name); }
    size_type count(std::string_view name) const { return findIndex_(name) == size() ? 0 : 1; }
    bool contains(std::string_view name) const { return findIndex_(name) != size(); }

    // Throws std::out_of_range when the member is missing.
    KaJsonValue& at(std::string_view name);
    const KaJsonValue& at(std::string_view name) const;

    // Read-only lookup: a missing member gives a shared Null value and is not
    // inserted. A null name counts as the empty name.
    const KaJsonValue& operator[](const char* name) const;
    const KaJsonValue& operator[](const KaString& name) const;
    // Writable lookup: a missing member is first inserted as Null.
    KaJsonValue& operator[](const char* name);

    // A present name keeps its value; the iterator is the member of that name.
    std::pair<iterator, bool> insert(value_type&& member);
    std::pair<iterator, bool> insert(const value_type& member) { return insert(value_type(member)); }
    iterator insert(const_iterator /*hint*/, value_type&& member) { return insert(std::move(member)).first; }
    iterator insert(const_iterator /*hint*/, const value_type& member) { return insert(member).first; }
    template <typename InputIterator>
    void insert(InputIterator first, InputIterator last) {
        for (; first != last; ++first)
            insert(value_type(*first));
    }
    void insert(std::initializer_list<value_type> members) { insert(members.begin(), members.end()); }

    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return insert(value_type(std::forward<Args>(args)...));
    }
    template <typename... Args>
    iterator emplace_hint(const_iterator /*hint*/, Args&&... args) {
        return emplace(std::forward<Args>(args)...).first;
    }
    // The value is made only when the name is missing.
    template <typename Name, typename... Args>
    std::pair<iterator, bool> try_emplace(Name&& name, Args&&... args) {
        const std::size_t index = lowerIndex_(name);
        if (index != size() && sameName_(members_[index].first, name))
            return {begin() + static_cast<difference_type>(index), false};
        return {insertAt_(index, std::string(std::forward<Name>(name)), KaJsonValue(std::forward<Args>(args)...)),
                true};
    }
    template <typename Name, typename Value>
    std::pair<iterator, bool> insert_or_assign(Name&& name, Value&& value) {
        const std::size_t index = lowerIndex_(name);
        if (index != size() && sameName_(members_[index].first, name)) {
            members_[index].second = std::forward<Value>(value);
            return {begin() + static_cast<difference_type>(index), false};
        }
        return {insertAt_(index, std::string(std::forward<Name>(name)), KaJsonValue(std::forward<Value>(value))), true};
    }

    // Each returns the member after the erased ones.
    iterator erase(const_iterator position) { return members_.erase(position); }
    iterator erase(iterator position) { return members_.erase(position); }
    iterator erase(const_iterator first, const_iterator last) { return members_.erase(first, last); }
    size_type erase(std::string_view name);

    void swap(KaJsonObject& other) {
        if (members_.get_allocator() == other.members_.get_allocator()) {
            members_.swap(other.members_);
            return;
        }
        KaJsonObject taken(std::move(other));
        other = std::move(*this);
        *this = std::move(taken);
    }
    friend void swap(KaJsonObject& left, KaJsonObject& right) { left.swap(right); }

private:
    // The parser, which hands over members already sorted and unique.
    friend struct kajson::ObjectFiller;
    // Makes and frees the records of objects, in an arena or on the heap.
    friend struct kajson::Containers;

    explicit KaJsonObject(const allocator_type& allocator) : members_(allocator) {}

    static bool sameName_(std::string_view left, std::string_view right) noexcept { return left == right; }
    std::size_t lowerIndex_(std::string_view name) const noexcept;
    std::size_t upperIndex_(std::string_view name) const noexcept;
    // The index of the member of that name, or size() when it is missing.
    std::size_t findIndex_(std::string_view name) const noexcept;
    iterator insertAt_(std::size_t index, std::string&& name, KaJsonValue&& value);

    Storage members_;
};
