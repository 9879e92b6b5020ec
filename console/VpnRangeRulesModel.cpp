#include "console/VpnRangeRulesModel.h"

#include "console/VpnRangeRuleSupport.h"

#include <cstdint>
#include <string>
#include <utility>

namespace {

// Each cell's internal pointer: the entry's key and the column packed into a
// non-null value that no other cell, and no later entry, ever gets.
void* cellPointer_(std::uint64_t key, int column) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key * VpnRangeRulesModel::kColumnCount + column + 1));
}

bool isText_(const KaAny& value) {
    return value.typeName() == KaAny::typeNameOf<KaString>() || value.typeName() == KaAny::typeNameOf<std::string>();
}

// The built-in number types read as an int by KaAny::toInt (truncating, range-checked).
bool isNumber_(const KaAny& value) {
    const std::string& type = value.typeName();
    return type == KaAny::typeNameOf<int>() || type == KaAny::typeNameOf<bool>() ||
           type == KaAny::typeNameOf<long long>() || type == KaAny::typeNameOf<unsigned int>() ||
           type == KaAny::typeNameOf<float>() || type == KaAny::typeNameOf<double>();
}

// The kind a non-text value names: 0 Allow, anything else Block. A value whose
// conversion fails or does not fit an int counts as 0.
bool allowFromNumber_(const KaAny& value) {
    try {
        bool ok = false;
        const int number = value.toInt(&ok);
        return !ok || number == 0;
    } catch (...) {
        return true;
    }
}

} // namespace

VpnRangeRulesModel::VpnRangeRulesModel(KaObject* parent) : KaAbstractItemModel(parent) {}

VpnRangeRulesModel::~VpnRangeRulesModel() = default;

// ---- Table shape --------------------------------------------------------------------

KaModelIndex VpnRangeRulesModel::index(int row, int column, const KaModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column >= kColumnCount ||
        static_cast<std::size_t>(row) >= entries_.size())
        return KaModelIndex();
    return KaModelIndex(row, column, cellPointer_(entries_[static_cast<std::size_t>(row)].key, column), this);
}

KaModelIndex VpnRangeRulesModel::parent(const KaModelIndex&) const {
    return KaModelIndex();
}

int VpnRangeRulesModel::rowCount(const KaModelIndex& parent) const {
    // Items have no children: a view or proxy that walks the tree must find it flat.
    if (parent.isValid())
        return 0;
    return static_cast<int>(entries_.size());
}

int VpnRangeRulesModel::columnCount(const KaModelIndex&) const {
    return kColumnCount;
}

const VpnRangeRulesModel::Entry* VpnRangeRulesModel::entryAt_(const KaModelIndex& index) const {
    if (index.model != this || index.row < 0 || index.column < 0 ||
        static_cast<std::size_t>(index.row) >= entries_.size())
        return nullptr;
    return &entries_[static_cast<std::size_t>(index.row)];
}

// ---- Derived values -----------------------------------------------------------------

KaString VpnRangeRulesModel::kindText(const Entry& entry) {
    return entry.allow ? KaString("Allow") : KaString("Block");
}

bool VpnRangeRulesModel::modeUses(bool allow) const {
    return rangeMode_ == (allow ? kAllowOnlyListed : kBlockOnlyListed);
}

KaString VpnRangeRulesModel::stateText(const Entry& entry) const {
    // A range still being typed is no rule yet: the agent gets it once its editor closes.
    if (entry.text.trimmed().empty() || (editedKey_ != 0 && entry.key == editedKey_))
        return "Draft";
    if (!entry.valid)
        return "Invalid";
    // Off, the agent gets no list at all: the rule is only kept here.
    if (!filteringActive_)
        return "Stored";
    const Delivery delivery = listDelivery(entry.allow);
    // A list the agent would not take is said whatever the mode: switching modes won't help.
    if (delivery == Delivery::Refused)
        return "Not sent";
    if (!modeUses(entry.allow))
        return "Stored";
    switch (delivery) {
    case Delivery::Confirmed:
        return "Active";
    case Delivery::Sending:
        return "Sending";
    // Sent, and no answer came: neither in force nor refused, as far as anyone knows.
    case Delivery::Unanswered:
        return "Unconfirmed";
    default:
        return "Not sent";
    }
}

bool VpnRangeRulesModel::isActive(const Entry& entry) const {
    return stateText(entry) == "Active";
}

// ---- Data ---------------------------------------------------------------------------

KaAny VpnRangeRulesModel::data(const KaModelIndex& index, int role) const {
    const Entry* entry = entryAt_(index);
    if (!entry)
        return KaAny();
    switch (role) {
    case DisplayRole:
        if (index.column == 0)
            return KaAny(kindText(*entry));
        if (index.column == 1)
            return KaAny(entry->valid ? entry->normalized : entry->text);
        if (index.column == 2)
            return KaAny(stateText(*entry));
        return KaAny();
    case ToolTipRole:
        if (entry->text.trimmed().empty())
            return KaAny(KaString("Draft rule. Double-click the destination range to enter a CIDR."));
        if (entry->valid)
            return KaAny(entry->normalized);
        return KaAny(KaString("Invalid IPv4 or CIDR notation. Example: 10.44.0.0/24 or 192.168.10.12"));
    case SearchTextRole: {
        KaString text = kindText(*entry) + " " + stateText(*entry);
        if (!entry->text.empty())
            text += " " + entry->text;
        if (!entry->normalized.empty())
            text += " " + entry->normalized;
        return KaAny(text);
    }
    case KindRole:
        return KaAny(kindText(*entry));
    case StateRole:
        return KaAny(stateText(*entry));
    case ValidRole:
        return KaAny(entry->valid);
    case ActiveRole:
        return KaAny(isActive(*entry));
    case RawTextRole:
        return KaAny(entry->text);
    case NormalizedRole:
        return KaAny(entry->normalized);
    default:
        return KaAny();
    }
}

KaAny VpnRangeRulesModel::headerData(int section, KaOrientation orientation, int role) const {
    if (orientation != Horizontal || role != DisplayRole)
        return KaAny();
    switch (section) {
    case 0:
        return KaAny(KaString("Rule"));
    case 1:
        return KaAny(KaString("Destination range"));
    case 2:
        return KaAny(KaString("State"));
    default:
        return KaAny();
    }
}

KaItemFlags VpnRangeRulesModel::flags(const KaModelIndex& index) const {
    if (index.model == nullptr || index.row < 0 || index.column < 0)
        return 0;
    if (index.column <= 1)
        return ItemIsValid | ItemIsEditable | ItemIsEnabled;
    return ItemIsValid | ItemIsEnabled;
}

// ---- Editing ------------------------------------------------------------------------

bool VpnRangeRulesModel::setRangeText_(Entry& entry, const KaAny& value) {
    const KaString text = value.toString().trimmed();
    // A comma would make one row here but several ranges for the agent and the next rebuild.
    if (text.find(',') != KaString::npos)
        return false;
    const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(text);
    bool changed = false;
    if (entry.text != text) {
        entry.text = text;
        changed = true;
    }
    if (entry.normalized != range.normalized) {
        entry.normalized = range.normalized;
        changed = true;
    }
    if (entry.valid != range.valid) {
        entry.valid = range.valid;
        changed = true;
    }
    return changed;
}

bool VpnRangeRulesModel::setKind_(Entry& entry, const KaAny& value) {
    bool allow = true;
    // Texts name the kind in words; the delegate's combo index and other numbers go
    // through the int path.
    if (isText_(value)) {
        const KaString word = value.toString().trimmed().toLower();
        if (word == "allow" || word == "0" || word == "true")
            allow = true;
        else if (word == "block" || word == "1" || word == "false")
            allow = false;
        else
            return false;
    } else if (isNumber_(value) || value.canConvert<int>()) {
        allow = allowFromNumber_(value);
    } else {
        return false;
    }
    if (entry.allow == allow)
        return false;
    entry.allow = allow;
    return true;
}

bool VpnRangeRulesModel::setData(const KaModelIndex& index, const KaAny& value, int role) {
    if (!entryAt_(index) || (role != DisplayRole && role != EditRole))
        return false;
    Entry& entry = entries_[static_cast<std::size_t>(index.row)];
    bool changed = false;
    if (index.column == 1)
        changed = setRangeText_(entry, value);
    else if (index.column == 0)
        changed = setKind_(entry, value);
    if (!changed)
        return false;
    dataChanged(this->index(index.row, 0), this->index(index.row, 2));
    return true;
}

// ---- Rows and the stored texts ------------------------------------------------------

void VpnRangeRulesModel::appendEntry_(bool allow, const KaString& text) {
    Entry entry;
    entry.allow = allow;
    entry.text = text.trimmed();
    const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(entry.text);
    entry.normalized = range.normalized;
    entry.valid = range.valid;
    entry.key = nextKey_++;
    entries_.push_back(std::move(entry));
}

bool VpnRangeRulesModel::removeEntry_(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size())
        return false;
    entries_.erase(entries_.begin() + row);
    return true;
}

void VpnRangeRulesModel::clearEntries_() {
    entries_.clear();
}

void VpnRangeRulesModel::restoreEntries_(std::vector<Entry> entries) {
    entries_ = std::move(entries);
}

void VpnRangeRulesModel::appendCsvList_(const KaString& text, bool allow) {
    for (const KaString& piece : text.split(',')) {
        const KaString range = piece.trimmed();
        if (!range.empty())
            appendEntry_(allow, range);
    }
}

KaString VpnRangeRulesModel::exportCsv_(bool allow) const {
    KaString joined;
    for (const Entry& entry : entries_) {
        if (entry.allow != allow)
            continue;
        // An invalid rule stays in the table (drawn red) but never reaches the agent.
        if (!entry.valid)
            continue;
        const KaString value = entry.normalized;
        if (value.empty())
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

void VpnRangeRulesModel::setFilteringActive(bool active) {
    if (filteringActive_ == active)
        return;
    filteringActive_ = active;
    statesChanged();
}

void VpnRangeRulesModel::setListDelivery(bool allow, Delivery delivery) {
    Delivery& held = allow ? allowDelivery_ : blockDelivery_;
    if (held == delivery)
        return;
    held = delivery;
    statesChanged();
}

void VpnRangeRulesModel::setEditedEntry_(std::uint64_t key) {
    if (editedKey_ == key)
        return;
    editedKey_ = key;
    statesChanged();
}

void VpnRangeRulesModel::setRangeMode(int mode) {
    const int clamped = mode < kAllowAll ? kAllowAll : (mode > kBlockOnlyListed ? kBlockOnlyListed : mode);
    if (clamped == rangeMode_)
        return;
    rangeMode_ = clamped;
    modelReset();
}
