/*
 * Works out the horizontal and vertical size policy of a widget or layout item. A widget starts
 * from a default found by class name, and its "HorizontalPolicy" and "VerticalPolicy" properties
 * may then replace either half. The class part is computed apart from the property part, so a
 * caller can keep the first and repeat just the second. Property values are read as text and go
 * through the same name parser as spacer policies. Spacers skip all this and answer with their own
 * two policies.
 */
#include "gui/widgets/KaLayoutDetail.h"

#include "core/types/KaAny.h"
#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"
#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaSpacerItem.h"
#include "gui/widgets/KaWidgetInterface.h"
#include "gui/widgets/KaWidgetItem.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace {
constexpr const char* kCategory = "ka.gui.widgets.layout";

using namespace KaSizePolicy;

struct ClassPolicyRow {
    const char* className;
    int horizontal;
    int vertical;
};

// The class name must match exactly: a subclass that reports a name not listed here gets Preferred
// in both directions, not its base's row.
constexpr ClassPolicyRow kClassPolicies[] = {
    {"KaPushButton", Minimum, Fixed},
    {"KaToolButton", Minimum, Fixed},
    {"KaCheckBox", Minimum, Fixed},
    {"KaRadioButton", Minimum, Fixed},
    {"KaLineEdit", Expanding, Fixed},
    {"KaComboBox", Preferred, Fixed},
    {"KaSpinBox", Preferred, Fixed},
    {"KaDoubleSpinBox", Preferred, Fixed},
    {"KaProgressBar", Expanding, Fixed},
    {"KaSlider", Expanding, Fixed},
    {"KaScrollArea", Expanding, Expanding},
    {"KaSplitter", Expanding, Expanding},
    {"KaTabWidget", Expanding, Expanding},
    {"KaToolBox", Expanding, Expanding},
    {"KaStackedWidget", Expanding, Expanding},
    {"KaTextEdit", Expanding, Expanding},
    {"KaPlainTextEdit", Expanding, Expanding},
};

struct PolicyName {
    const char* name;
    int value;
};

// Read in both directions, value to name and name to value, so a default turned into text parses
// back to the same number. A new policy needs a row here to survive that trip.
constexpr PolicyName kPolicyNames[] = {
    {"Fixed", Fixed},
    {"Minimum", Minimum},
    {"Maximum", Maximum},
    {"Preferred", Preferred},
    {"MinimumExpanding", MinimumExpanding},
    {"Expanding", Expanding},
    {"Ignored", Ignored},
};

KaString policyName(int value) {
    for (const PolicyName& entry : kPolicyNames) {
        if (entry.value == value)
            return entry.name;
    }
    return "Preferred";
}

// Made once: every pass asks for both names on every item.
const KaString& horizontalPolicyName() {
    static const KaString name("HorizontalPolicy");
    return name;
}

const KaString& verticalPolicyName() {
    static const KaString name("VerticalPolicy");
    return name;
}

// Whether this widget's property was already reported: every pass reads it again, and the
// log should say it once. Keyed by serial, so a new widget at a freed address is reported too.
bool firstReport(KaWidgetInterface* widget, const KaString& property) {
    // emplace reports true just for the first insertion of a serial and property pair, so the two
    // policy properties of one widget are reported separately.
    static std::set<std::pair<std::uint64_t, std::string>> reported;
    return reported.emplace(widget->serial(), property).second;
}

// A property that is not text keeps the class default instead of breaking the layout pass.
KaString policyNameFromProperty(KaWidgetInterface* widget, const KaString& property, const KaString& fallback) {
    if (!widget->propertyExist(property))
        return fallback;
    const KaAny value = widget->property(property);
    // The type is compared before get<KaString>() is called, so a number or other value stored
    // under the name falls back rather than being read as text.
    if (value.typeName() != KaAny::typeNameOf<KaString>()) {
        if (firstReport(widget, property)) {
            KA_LOG_WARNING(kCategory) << "Size-policy property " << property << " is not text; using the default";
        }
        return fallback;
    }
    return value.get<KaString>();
}
} // namespace

KaLayoutDetail::PolicyPair KaLayoutDetail::defaultWidgetSizePolicy_(KaWidgetInterface* widget) {
    if (widget == nullptr)
        return {Preferred, Preferred};
    const KaString name = widget->className();
    for (const ClassPolicyRow& entry : kClassPolicies) {
        if (name == entry.className)
            return {entry.horizontal, entry.vertical};
    }
    return {Preferred, Preferred};
}

KaLayoutDetail::PolicyPair KaLayoutDetail::widgetSizePolicy_(KaWidgetInterface* widget) {
    if (widget == nullptr)
        return defaultWidgetSizePolicy_(widget);
    return overriddenSizePolicy_(widget, classSizePolicy_(widget));
}

KaLayoutDetail::ClassPolicy KaLayoutDetail::classSizePolicy_(KaWidgetInterface* widget) {
    ClassPolicy known;
    known.defaults = defaultWidgetSizePolicy_(widget);
    if (widget != nullptr) {
        // Every registered property has a value type; a dynamic one has none.
        known.horizontalRegistered = !widget->propertyValueType(horizontalPolicyName()).empty();
        known.verticalRegistered = !widget->propertyValueType(verticalPolicyName()).empty();
    }
    return known;
}

KaLayoutDetail::PolicyPair KaLayoutDetail::overriddenSizePolicy_(KaWidgetInterface* widget, const ClassPolicy& known) {
    PolicyPair result = known.defaults;
    if (widget == nullptr)
        return result;
    // A default comes from the name table, so only a property present changes it.
    const KaString& horizontal = horizontalPolicyName();
    const KaString& vertical = verticalPolicyName();
    // The registered flag is tested first, which spares the dynamic lookup. The current default
    // goes in as fallback text, so an unusable value parses back to the default and leaves this
    // half unchanged.
    if (known.horizontalRegistered || widget->dynamicPropertyExist(horizontal))
        result.first = spacerPolicyFromString_(policyNameFromProperty(widget, horizontal, policyName(result.first)));
    if (known.verticalRegistered || widget->dynamicPropertyExist(vertical))
        result.second = spacerPolicyFromString_(policyNameFromProperty(widget, vertical, policyName(result.second)));
    return result;
}

int KaLayoutDetail::spacerPolicyFromString_(const KaString& text) {
    KaString name = text.trimmed();
    // Qualified names are accepted: in "KaSizePolicy::Expanding" the last colon is at index 13, so
    // the text from index 14, "Expanding", is compared.
    const auto colon = name.find_last_of(':');
    if (colon != std::string::npos)
        name = KaString(name.substr(colon + 1)).trimmed();
    for (const PolicyName& entry : kPolicyNames) {
        if (name == entry.name)
            return entry.value;
    }
    // Unknown or empty text gives Minimum here, whereas a missing property never reaches this
    // point with empty text, because its caller supplies the default's name.
    return Minimum;
}

KaLayoutDetail::PolicyPair KaLayoutDetail::itemSizePolicy_(KaLayoutItem* item) {
    if (item == nullptr)
        return {Preferred, Preferred};
    if (KaSpacerItem* spacer = item->spacerItem())
        return {spacer->horizontalPolicy(), spacer->verticalPolicy()};
    // An item with neither spacer nor widget passes null on and gets Preferred in both directions.
    return widgetSizePolicy_(item->widget());
}

KaLayoutDetail::PolicyPair KaLayoutDetail::ownItemSizePolicy_(KaLayoutItem* item) {
    if (item == nullptr)
        return {Preferred, Preferred};
    if (KaSpacerItem* spacer = item->spacerItem())
        return {spacer->horizontalPolicy(), spacer->verticalPolicy()};
    // The cast is unchecked, so the item must really be a KaWidgetItem once the spacer case is
    // ruled out; other kinds belong in itemSizePolicy_, which relies on virtual calls alone.
    return static_cast<KaWidgetItem*>(item)->sizePolicy();
}
