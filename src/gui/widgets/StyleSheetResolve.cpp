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

// True when the two names are equal once a leading "Q" is read as "Ka".
bool equalNormalised(std::string_view a, std::string_view b) {
    const bool aQ = a.starts_with('Q');
    const bool bQ = b.starts_with('Q');
    if (aQ == bQ)
        return a == b;
    const std::string_view q = aQ ? a : b;
    const std::string_view other = aQ ? b : a;
    return other.starts_with("Ka") && other.substr(2) == q.substr(1);
}

// The expanded class list: each name followed by its alias, without repeats.
class ExpandedSelectors {
public:
    explicit ExpandedSelectors(const KaList<KaString>& selectors) {
        names_.reserve(selectors.size() * 2);
        for (const KaString& name : selectors) {
            if (name.empty())
                continue;
            addUnique_(name);
            std::string alias = aliasOf(name);
            if (alias != name)
                addUnique_(std::move(alias));
        }
    }

    bool contains(std::string_view name) const {
        return std::any_of(names_.begin(), names_.end(), [&](const std::string& entry) { return entry == name; });
    }

    // Score part of a class: nearer to the most derived class counts more.
    int classScore(std::string_view typePart) const {
        const int n = static_cast<int>(names_.size());
        for (int i = 0; i < n; ++i) {
            if (equalNormalised(names_[static_cast<std::size_t>(i)], typePart))
                return 100 + (n - i);
        }
        return 100;
    }

private:
    void addUnique_(std::string name) {
        if (!contains(name))
            names_.push_back(std::move(name));
    }

    std::vector<std::string> names_;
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
        if (!rule.idPart.empty() && rule.idPart != objectName)
            continue;
        const bool anyClass = matchesEveryClass(rule.typePart);
        if (!anyClass && !expanded.contains(rule.typePart))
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
