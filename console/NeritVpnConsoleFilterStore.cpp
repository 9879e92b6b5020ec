#include "console/NeritVpnConsoleFilterStore.h"

#include "console/VpnRangeRuleSupport.h"
#include "core/io/KaSettings.h"
#include "core/types/KaDebugMessage.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"

#include <memory>
#include <optional>

namespace {

constexpr const char* kFilterStoreCategory = "neritvpn.console.filter";
constexpr const char* kFilterStoreGroup = "filter";
constexpr const char* kActiveKey = "active";
constexpr const char* kProtocolKey = "protocol";
constexpr const char* kForwardModeKey = "forwardMode";
constexpr const char* kSourceIpKey = "sourceIp";
constexpr const char* kDestinationIpKey = "destinationIp";
constexpr const char* kPortMinKey = "portMin";
constexpr const char* kPortMaxKey = "portMax";
constexpr const char* kRouteAllKey = "routeAllTraffic";
constexpr const char* kRangeModeKey = "rangeMode";
constexpr const char* kAllowedRangesKey = "allowedRanges";
constexpr const char* kBlockedRangesKey = "blockedRanges";
// More digits than any index or port has: the text is no value of the form.
constexpr int kFilterNumberDigits = 5;

std::unique_ptr<KaSettings> makeFilterSettings_() {
    auto settings = std::make_unique<KaSettings>(KaString("NERIT"), KaString("NeritVpnConsole"));
    settings->beginGroup(kFilterStoreGroup);
    return settings;
}

// Plain decimal digits only: no sign, no blanks, nothing after them.
std::optional<int> filterDecimal_(const KaString& text) {
    if (text.empty() || text.size() > kFilterNumberDigits)
        return std::nullopt;
    int value = 0;
    for (const char byte : text) {
        if (byte < '0' || byte > '9')
            return std::nullopt;
        value = value * 10 + (byte - '0');
    }
    return value;
}

bool hasControlCharacterInFilter_(const KaString& text) {
    for (const char byte : text)
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f)
            return true;
    return false;
}

// The settings reader takes a quoted text that looks like a number or a boolean for
// that kind ("010" reads as 8), so an address field's text is stored behind this mark,
// which keeps whatever was typed as it was.
constexpr char kFilterTextMark = '\'';

// True when the stored value reads back as the one to store (whole numbers read back as
// doubles).
bool sameFilterValueStored_(const KaAny& stored, const KaAny& wanted) {
    if (wanted.typeName() == KaAny::typeNameOf<int>())
        return stored.typeName() == KaAny::typeNameOf<double>() &&
               stored.get<double>() == static_cast<double>(wanted.get<int>());
    if (wanted.typeName() == KaAny::typeNameOf<bool>())
        return stored.typeName() == KaAny::typeNameOf<bool>() && stored.get<bool>() == wanted.get<bool>();
    return stored.typeName() == KaAny::typeNameOf<KaString>() && stored.get<KaString>() == wanted.get<KaString>();
}

// Reads one group's stored values and keeps the names of the values it drops.
class StoredFilterForm_ {
public:
    explicit StoredFilterForm_(const KaSettings& settings) : settings_(settings) {}

    std::optional<bool> flag(const char* key) { return storedAs<bool>(key, "it is neither true nor false"); }
    std::optional<int> number(const char* key, int minimum, int maximum) {
        const KaAny stored = settings_.value(key, KaAny());
        if (stored.isEmpty())
            return std::nullopt;
        std::optional<int> value;
        if (stored.typeName() == KaAny::typeNameOf<double>()) {
            const double number = stored.get<double>();
            if (number >= minimum && number <= maximum && number == static_cast<double>(static_cast<int>(number)))
                value = static_cast<int>(number);
        } else if (stored.typeName() == KaAny::typeNameOf<KaString>()) {
            value = filterDecimal_(stored.get<KaString>());
        }
        if (value && *value >= minimum && *value <= maximum)
            return value;
        drop(key, "it is no number of the control's range");
        return std::nullopt;
    }
    // The text as typed: behind the mark, or (written by hand) a plain text.
    std::optional<KaString> address(const char* key) {
        const std::optional<KaString> stored = text(key);
        if (!stored)
            return std::nullopt;
        const KaString typed = stored->startsWith(KaString(1, kFilterTextMark)) ? stored->mid(1) : *stored;
        if (hasControlCharacterInFilter_(typed)) {
            drop(key, "it holds a control character");
            return std::nullopt;
        }
        return typed;
    }
    // The list's ranges that parse, in the rules editor's form; each other entry is dropped.
    std::optional<KaString> ranges(const char* key) {
        const std::optional<KaString> stored = text(key);
        if (!stored)
            return std::nullopt;
        KaString kept;
        bool faulty = false;
        for (const KaString& entry : stored->split(',')) {
            const NormalizedRange range = VpnRangeRuleSupport::normalizeRange_(entry);
            if (range.empty)
                continue;
            if (!range.valid) {
                faulty = true;
                continue;
            }
            if (!kept.empty())
                kept += ", ";
            kept += range.normalized;
        }
        if (faulty)
            drop(key, "a range in it is no IPv4 address or block (the others are kept)");
        return kept;
    }

    const KaList<KaString>& dropped() const { return dropped_; }

private:
    // The stored text, or nothing when the key is missing or holds no text (dropped).
    std::optional<KaString> text(const char* key) { return storedAs<KaString>(key, "it is not text"); }
    // The stored value of that type, or nothing when the key is missing or holds another
    // type (dropped, for the reason given).
    template <typename T>
    std::optional<T> storedAs(const char* key, const char* why) {
        const KaAny stored = settings_.value(key, KaAny());
        if (stored.isEmpty())
            return std::nullopt;
        if (stored.typeName() == KaAny::typeNameOf<T>())
            return stored.get<T>();
        drop(key, why);
        return std::nullopt;
    }
    void drop(const char* key, const char* why) {
        KA_LOG_WARNING(kFilterStoreCategory)
            << "Stored filter value " << kFilterStoreGroup << "/" << key << " dropped: " << why;
        dropped_.append(KaString(key));
    }

    const KaSettings& settings_;
    KaList<KaString> dropped_;
};

void restoreFilterIndex_(StoredFilterForm_& stored, const char* key, KaComboBox* combo) {
    if (combo == nullptr)
        return;
    if (const std::optional<int> index = stored.number(key, 0, combo->count() - 1))
        combo->setCurrentIndex(*index);
}

void restoreFilterPort_(StoredFilterForm_& stored, const char* key, KaSpinBox* spin) {
    if (spin == nullptr)
        return;
    if (const std::optional<int> port = stored.number(key, spin->minimum(), spin->maximum()))
        spin->setValue(*port);
}

void restoreFilterText_(const std::optional<KaString>& value, KaLineEdit* edit) {
    if (edit != nullptr && value)
        edit->setText(*value);
}

void restoreFilterCheck_(const std::optional<bool>& value, KaCheckBox* box) {
    if (box != nullptr && value)
        box->setCheckState(*value ? KaCheckBox::Checked : KaCheckBox::Unchecked);
}

} // namespace

NeritVpnConsoleSettingsSave neritVpnConsoleSaveFilterForm(const KaCheckBox* filteringActiveCheck,
                                                          const NeritVpnFilterControls& c) {
    const auto settings = makeFilterSettings_();
    // Only what differs is set: the store marks any set value as a change, and an
    // unchanged form must not rewrite the file on every keystroke's save.
    auto store = [&settings](const char* key, const KaAny& value) {
        if (!sameFilterValueStored_(settings->value(key, KaAny()), value))
            settings->setValue(key, value);
    };
    auto typed = [](const KaLineEdit* edit) { return KaAny(KaString(1, kFilterTextMark) + edit->text()); };
    if (filteringActiveCheck != nullptr)
        store(kActiveKey, KaAny(neritVpnConsoleIsChecked(filteringActiveCheck)));
    if (c.protocolCombo != nullptr)
        store(kProtocolKey, KaAny(c.protocolCombo->currentIndex()));
    if (c.forwardModeCombo != nullptr)
        store(kForwardModeKey, KaAny(c.forwardModeCombo->currentIndex()));
    if (c.sourceIpEdit != nullptr)
        store(kSourceIpKey, typed(c.sourceIpEdit));
    if (c.destinationIpEdit != nullptr)
        store(kDestinationIpKey, typed(c.destinationIpEdit));
    if (c.portMinSpin != nullptr)
        store(kPortMinKey, KaAny(c.portMinSpin->value()));
    if (c.portMaxSpin != nullptr)
        store(kPortMaxKey, KaAny(c.portMaxSpin->value()));
    if (c.routeAllTrafficCheck != nullptr)
        store(kRouteAllKey, KaAny(neritVpnConsoleIsChecked(c.routeAllTrafficCheck)));
    if (c.rangeModeCombo != nullptr)
        store(kRangeModeKey, KaAny(c.rangeModeCombo->currentIndex()));
    if (c.allowedRangesEdit != nullptr)
        store(kAllowedRangesKey, KaAny(c.allowedRangesEdit->text()));
    if (c.blockedRangesEdit != nullptr)
        store(kBlockedRangesKey, KaAny(c.blockedRangesEdit->text()));
    settings->endGroup();
    return neritVpnConsoleSyncSettings(*settings);
}

KaList<KaString> neritVpnConsoleRestoreFilterForm(KaCheckBox* filteringActiveCheck, const NeritVpnFilterControls& c) {
    const auto settings = makeFilterSettings_();
    StoredFilterForm_ stored(*settings);
    restoreFilterIndex_(stored, kProtocolKey, c.protocolCombo);
    restoreFilterIndex_(stored, kForwardModeKey, c.forwardModeCombo);
    restoreFilterText_(stored.address(kSourceIpKey), c.sourceIpEdit);
    restoreFilterText_(stored.address(kDestinationIpKey), c.destinationIpEdit);
    restoreFilterPort_(stored, kPortMinKey, c.portMinSpin);
    restoreFilterPort_(stored, kPortMaxKey, c.portMaxSpin);
    restoreFilterCheck_(stored.flag(kRouteAllKey), c.routeAllTrafficCheck);
    restoreFilterIndex_(stored, kRangeModeKey, c.rangeModeCombo);
    restoreFilterText_(stored.ranges(kAllowedRangesKey), c.allowedRangesEdit);
    restoreFilterText_(stored.ranges(kBlockedRangesKey), c.blockedRangesEdit);
    restoreFilterCheck_(stored.flag(kActiveKey), filteringActiveCheck);
    return stored.dropped();
}
