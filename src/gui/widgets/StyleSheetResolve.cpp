#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <bit>
#include <string>

namespace {

// Class names are written with the toolkit's "Ka" prefix or with "Q" instead; both
// forms name the same class. The empty view means "no alias".
std::string_view aliasPrefixFor(std::string_view name) {
    if (name.size() >= 3 && name.starts_with("Ka"))
        return "Q";
    if (name.starts_with("Q"))
        return "Ka";
    return {};
}

std::string aliasOf(std::string_view name) {
    const std::string_view prefix = aliasPrefixFor(name);
    if (prefix.empty())
        return std::string(name);
    const std::size_t cut = prefix == "Q" ? 2 : 1;
    std::string alias(prefix);
    alias.append(name.substr(cut));
    return alias;
}

// A name of the expanded class list, held as a prefix and the rest so that an alias
// ("Q" + "PushButton") needs no storage of its own. Plain members without
// initialisers, so that the in-place table costs nothing to set up.
struct ClassName {
    const char* prefixData;
    std::size_t prefixSize;
    const char* restData;
    std::size_t restSize;

    static ClassName of(std::string_view prefix, std::string_view rest) {
        return {prefix.data(), prefix.size(), rest.data(), rest.size()};
    }
    std::string_view prefix() const { return {prefixData, prefixSize}; }
    std::string_view rest() const { return {restData, restSize}; }
    std::size_t size() const { return prefixSize + restSize; }
    char at(std::size_t i) const { return i < prefixSize ? prefixData[i] : restData[i - prefixSize]; }

    bool equals(std::string_view text) const {
        return text.size() == size() && text.starts_with(prefix()) && text.substr(prefixSize) == rest();
    }
    bool equals(const ClassName& other) const {
        if (other.size() != size())
            return false;
        for (std::size_t i = 0; i < size(); ++i) {
            if (at(i) != other.at(i))
                return false;
        }
        return true;
    }

    // The same name with a leading "Q" read as "Ka".
    ClassName normalised() const {
        if (prefix() == "Q")
            return of("Ka", rest());
        if (prefixSize == 0 && rest().starts_with('Q'))
            return of("Ka", rest().substr(1));
        return *this;
    }
};

// Length, first and last character: different signatures mean different names, so
// most rules are told apart without comparing text.
std::uint32_t signatureOf(std::size_t size, char first, char last) {
    return static_cast<std::uint32_t>(size) << 16 ^ static_cast<std::uint32_t>(static_cast<unsigned char>(first)) << 8 ^
           static_cast<unsigned char>(last);
}

// The expanded class list: each name followed by its alias, without repeats. Widget
// class lists are short, so the names live in place unless there are very many.
class ExpandedSelectors {
public:
    explicit ExpandedSelectors(const KaList<KaString>& selectors) {
        for (const KaString& name : selectors) {
            if (name.empty())
                continue;
            addUnique_(ClassName::of({}, name));
            const std::string_view prefix = aliasPrefixFor(name);
            if (!prefix.empty())
                addUnique_(ClassName::of(prefix, std::string_view(name).substr(prefix == "Q" ? 2 : 1)));
        }
    }

    int size() const { return static_cast<int>(count_); }

    bool contains(std::string_view name) const {
        if (name.empty())
            return false;
        // Most rules name a class with another signature: one bit test rejects them.
        const std::uint32_t signature = signatureOf(name.size(), name.front(), name.back());
        if ((signatureBits_ >> bitOf_(signature) & 1) == 0)
            return false;
        const ClassName* names = names_();
        const std::uint32_t* signatures = signatures_();
        for (std::size_t i = 0; i < count_; ++i) {
            if (signatures[i] == signature && names[i].equals(name))
                return true;
        }
        return false;
    }

    // Score part of a class: nearer to the most derived class counts more.
    int classScore(std::string_view typePart) const {
        const ClassName wanted = ClassName::of({}, typePart).normalised();
        for (std::size_t i = 0; i < count_; ++i) {
            if (names_()[i].normalised().equals(wanted))
                return 100 + size() - static_cast<int>(i);
        }
        return 100;
    }

private:
    static constexpr std::size_t kInPlace = 12;

    static unsigned bitOf_(std::uint32_t signature) { return (signature * 0x9E3779B1u) >> 26; }

    void addUnique_(const ClassName& name) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (names_()[i].equals(name))
                return;
        }
        const std::uint32_t signature = signatureOf(name.size(), name.at(0), name.at(name.size() - 1));
        signatureBits_ |= std::uint64_t{1} << bitOf_(signature);
        if (count_ == kInPlace) {
            spillNames_.assign(inPlaceNames_, inPlaceNames_ + kInPlace);
            spillSignatures_.assign(inPlaceSignatures_, inPlaceSignatures_ + kInPlace);
        }
        if (count_ >= kInPlace) {
            spillNames_.push_back(name);
            spillSignatures_.push_back(signature);
        } else {
            inPlaceNames_[count_] = name;
            inPlaceSignatures_[count_] = signature;
        }
        ++count_;
    }

    const ClassName* names_() const { return count_ > kInPlace ? spillNames_.data() : inPlaceNames_; }
    const std::uint32_t* signatures_() const {
        return count_ > kInPlace ? spillSignatures_.data() : inPlaceSignatures_;
    }

    std::size_t count_ = 0;
    std::uint64_t signatureBits_ = 0; // one bit per name, chosen by bitOf_ of its signature
    ClassName inPlaceNames_[kInPlace];
    std::uint32_t inPlaceSignatures_[kInPlace];
    std::vector<ClassName> spillNames_;
    std::vector<std::uint32_t> spillSignatures_;
};

bool matchesEveryClass(const KaString& typePart) {
    return typePart.empty() || typePart == "*";
}

} // namespace

KaString StyleSheet::aliasSelector_(const KaString& selector) {
    return KaString(aliasOf(selector));
}

KaString StyleSheet::resolveProperty_(const KaList<KaString>& selectors, const KaString& objectName,
                                      unsigned stateFlags, const KaString& property, bool* explicitState) const {
    if (explicitState)
        *explicitState = false;
    const ExpandedSelectors expanded(selectors);
    int best = -1;
    int bestOrder = -1;
    const Rule* winner = nullptr;
    const KaString* result = nullptr;
    for (const Rule& rule : rules) {
        if ((rule.stateMask & ~stateFlags) != 0)
            continue;
        const bool anyClass = matchesEveryClass(rule.typePart);
        if (!anyClass && !expanded.contains(rule.typePart))
            continue;
        if (!rule.idPart.empty() && rule.idPart != objectName)
            continue;
        const auto value = rule.declarations.find(property);
        if (value == rule.declarations.end())
            continue;
        int score = rule.idPart.empty() ? 0 : 10000;
        if (!anyClass)
            score += expanded.classScore(rule.typePart);
        score += 10 * std::popcount(rule.stateMask);
        if (score > best || (score == best && rule.order >= bestOrder)) {
            best = score;
            bestOrder = rule.order;
            winner = &rule;
            result = &value->second;
        }
    }
    if (!winner)
        return KaString();
    // The flag tells whether the value itself comes from a state rule, whatever
    // rules without states were seen before or after it.
    if (explicitState)
        *explicitState = winner->stateMask != 0;
    return *result;
}

KaString StyleSheet::getStyleProperty(const KaString& selector, const KaString& property) const {
    const auto lookUp = [&](const KaString& name) -> const KaString* {
        const auto entry = selectorTable.find(name);
        if (entry == selectorTable.end())
            return nullptr;
        const auto value = entry->second.find(property);
        return value == entry->second.end() ? nullptr : &value->second;
    };
    if (const KaString* value = lookUp(selector))
        return *value;
    const KaString alias = aliasSelector_(selector);
    if (alias != selector) {
        if (const KaString* value = lookUp(alias))
            return *value;
    }
    return KaString();
}

void StyleSheet::mergeFrom(const StyleSheet& other) {
    if (&other == this) {
        const StyleSheet copy(other);
        mergeFrom(copy);
        return;
    }
    for (const auto& [selector, declarations] : other.selectorTable) {
        Declarations& entry = selectorTable[selector];
        for (const auto& [name, value] : declarations)
            entry.insert_or_assign(name, value);
    }
    // Each distinct order number of the other sheet gets the next number here, in
    // ascending order: rules keep their relative order, and the state-alias rules
    // that share their block rule's number keep sharing it.
    std::vector<int> orders;
    orders.reserve(other.rules.size());
    for (const Rule& rule : other.rules)
        orders.push_back(rule.order);
    std::sort(orders.begin(), orders.end());
    orders.erase(std::unique(orders.begin(), orders.end()), orders.end());
    rules.reserve(rules.size() + other.rules.size());
    for (const Rule& rule : other.rules) {
        Rule copy = rule;
        const auto rank = std::lower_bound(orders.begin(), orders.end(), rule.order) - orders.begin();
        copy.order = nextOrder + static_cast<int>(rank);
        rules.push_back(std::move(copy));
    }
    nextOrder += static_cast<int>(orders.size());
}
