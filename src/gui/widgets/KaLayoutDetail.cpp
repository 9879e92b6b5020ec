#include "gui/widgets/KaLayoutDetail.h"

#include "core/types/KaAny.h"
#include "core/types/KaDebug.h"
#include "core/types/KaDebugMessage.h"
#include "gui/widgets/KaSizePolicy.h"
#include "gui/widgets/KaSpacerItem.h"
#include "gui/widgets/KaWidgetInterface.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace {
constexpr const char* kCategory = "ka.gui.widgets.layout";

using namespace KaSizePolicy;

struct ClassPolicy {
    const char* className;
    int horizontal;
    int vertical;
};

constexpr ClassPolicy kClassPolicies[] = {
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

// Whether this widget's property was already reported: every pass reads it again, and the
// log should say it once. Keyed by serial, so a new widget at a freed address is reported too.
bool firstReport(KaWidgetInterface* widget, const char* property) {
    static std::set<std::pair<std::uint64_t, std::string>> reported;
    return reported.emplace(widget->serial(), property).second;
}

// A property that is not text keeps the class default instead of breaking the layout pass.
KaString policyNameFromProperty(KaWidgetInterface* widget, const char* property, const KaString& fallback) {
    if (!widget->propertyExist(property))
        return fallback;
    const KaAny value = widget->property(property);
    if (value.typeName() != KaAny::typeNameOf<KaString>()) {
        if (firstReport(widget, property))
            KA_LOG_WARNING(kCategory) << "Size-policy property " << property << " is not text; using the default";
        return fallback;
    }
    return value.get<KaString>();
}
} // namespace

KaLayoutDetail::PolicyPair KaLayoutDetail::defaultWidgetSizePolicy_(KaWidgetInterface* widget) {
    if (widget == nullptr)
        return {Preferred, Preferred};
    const KaString name = widget->className();
    for (const ClassPolicy& entry : kClassPolicies) {
        if (name == entry.className)
            return {entry.horizontal, entry.vertical};
    }
    return {Preferred, Preferred};
}

KaLayoutDetail::PolicyPair KaLayoutDetail::widgetSizePolicy_(KaWidgetInterface* widget) {
    const PolicyPair defaults = defaultWidgetSizePolicy_(widget);
    if (widget == nullptr)
        return defaults;
    const KaString horizontal = policyNameFromProperty(widget, "HorizontalPolicy", policyName(defaults.first));
    const KaString vertical = policyNameFromProperty(widget, "VerticalPolicy", policyName(defaults.second));
    return {spacerPolicyFromString_(horizontal), spacerPolicyFromString_(vertical)};
}

int KaLayoutDetail::spacerPolicyFromString_(const KaString& text) {
    KaString name = text.trimmed();
    const auto colon = name.find_last_of(':');
    if (colon != std::string::npos)
        name = KaString(name.substr(colon + 1)).trimmed();
    for (const PolicyName& entry : kPolicyNames) {
        if (name == entry.name)
            return entry.value;
    }
    return Minimum;
}

KaLayoutDetail::PolicyPair KaLayoutDetail::itemSizePolicy_(KaLayoutItem* item) {
    if (item == nullptr)
        return {Preferred, Preferred};
    if (KaSpacerItem* spacer = item->spacerItem())
        return {spacer->horizontalPolicy(), spacer->verticalPolicy()};
    return widgetSizePolicy_(item->widget());
}
