/*
 * Checks what a frame, a label and a push button report right after construction, then the
 * button's text signal. A table pairs each widget with its class chain, size, focus policy and
 * properties, and one loop compares them all. Style sheets are compared as text down to their
 * indentation. The signal test logs name-based and key-based slots into one vector, which makes
 * the order between the two part of the check.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaFrame.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/widgets/KaStyle.h"

#include <memory>

using namespace kalyx::test;

namespace {

using BasicControlsTest = ControlFixture;

struct PropertyRow {
    const char* name;
    const char* type;
};

TEST_F(BasicControlsTest, ClassesCarryTheirNamesSizesPoliciesAndProperties) {
    KaFrame frame;
    KaLabel label("Label");
    KaPushButton button("PushButton");
    struct Row {
        KaWidget* widget;
        std::vector<std::string> hierarchy;
        int width;
        int height;
        FocusPolicyEnum focus;
        std::vector<PropertyRow> properties;
    };
    // Property types are compared with mangled names of the Itanium C++ ABI: 8KaString is the
    // length 8 followed by the name, b is bool, and 9KaFlagSetI14DrawTextFormatE is KaFlagSet
    // instantiated with DrawTextFormat.
    const std::vector<Row> rows = {
        {&frame, {"KaFrame", "KaWidget", "KaObject"}, 100, 100, FocusPolicyEnum::Accept, {}},
        {&label,
         {"KaLabel", "KaWidget", "KaObject"},
         200,
         30,
         FocusPolicyEnum::NoFocus,
         {{"Text", "8KaString"}, {"Alignment", "9KaFlagSetI14DrawTextFormatE"}}},
        {&button,
         {"KaPushButton", "KaWidget", "KaObject"},
         150,
         50,
         FocusPolicyEnum::Strong, // a stop of Tab, as the other controls
         {{"Text", "8KaString"}, {"Pressed", "b"}, {"Checkable", "b"}, {"Alignment", "9KaFlagSetI14DrawTextFormatE"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hierarchy.front());
        EXPECT_EQ(row.widget->className(), row.hierarchy.front());
        const KaList<KaString> hierarchy = row.widget->classHierarchy();
        // The check is fatal because the loop below indexes both lists by the size of one.
        ASSERT_EQ(hierarchy.size(), row.hierarchy.size());
        for (std::size_t i = 0; i < hierarchy.size(); ++i)
            EXPECT_EQ(hierarchy[i], row.hierarchy[i]);
        EXPECT_EQ(row.widget->width, row.width);
        EXPECT_EQ(row.widget->height, row.height);
        EXPECT_EQ(row.widget->getFocusPolicy(), row.focus);
        for (const PropertyRow& property : row.properties) {
            EXPECT_EQ(row.widget->propertyValueType(property.name), property.type) << property.name;
            // The property must be declared by the widget's own class, the front of its chain, and
            // not by a base.
            EXPECT_EQ(row.widget->propertyDeclaringClass(property.name), row.hierarchy.front()) << property.name;
        }
    }
    EXPECT_EQ(label.text(), "Label");
    EXPECT_EQ(label.alignment().mask(), 36u);
    EXPECT_EQ(button.getText(), "PushButton");
    // The label's 36 and the button's 37 differ in the lowest bit alone.
    EXPECT_EQ(button.getAlignment().mask(), 37u);
    EXPECT_FALSE(button.getPressed());
    EXPECT_FALSE(button.getCheckable());
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(frame.frameShape(), 0);
    EXPECT_EQ(frame.lineWidth(), 1);
    EXPECT_EQ(frame.midLineWidth(), 0);
}

TEST_F(BasicControlsTest, DefaultSheetsAreInstalledByteForByte) {
    KaFrame frame;
    KaPushButton button;
    KaLabel label;
    EXPECT_EQ(frame.getStyleSheet(), "\n            KaFrame {\n"
                                     "                background-color: rgb(255, 255, 255);\n"
                                     "                border-color: rgb(220, 224, 232);\n"
                                     "                border-width: 1px;\n"
                                     "                border-radius: 12px;\n"
                                     "            }\n        ");
    const std::string sheet = button.defaultStyleSheet();
    // With start position 0, rfind can match at the very beginning only, so this is a starts-with
    // test.
    EXPECT_EQ(sheet.rfind("\n            KaPushButton {\n                background-color: rgb(243, 243, 243);\n", 0),
              0u);
    EXPECT_NE(sheet.find("            KaPushButton:disabled {\n"
                         "                background-color: rgb(244, 244, 244);\n"
                         "                border-color: rgb(205, 205, 205);\n"
                         "                color: rgb(122, 122, 122);\n"
                         "            }\n        "),
              std::string::npos);
    // The searched text is 10 characters long, a brace, a newline and eight spaces. A distance of
    // 10 from the end therefore means that nothing follows it.
    EXPECT_EQ(sheet.size() - sheet.rfind("}\n        "), 10u);
    // The button keeps its default sheet apart from the one getStyleSheet returns, while the frame
    // above hands out its default there.
    EXPECT_TRUE(button.getStyleSheet().empty());
    EXPECT_TRUE(label.getStyleSheet().empty());
    EXPECT_TRUE(label.defaultStyleSheet().empty());
}

TEST_F(BasicControlsTest, TextChangedGoesOutOnceByNameAndOnceByKeyOnlyOnAChange) {
    for (const char* initial : {"OK", "PushButton"}) {
        KaPushButton button(initial);
        EXPECT_EQ(button.getText(), initial);
        std::vector<std::string> log;
        KaObject::connectByName<KaString>(&button, "TextChanged", [&](KaString t) { log.push_back("n:" + t); });
        KaObject::connect(&button, &KaPushButton::TextChanged, [&](const KaString& t) { log.push_back("k:" + t); });
        // Setting the text the button already has must stay silent.
        button.setText(initial);
        EXPECT_TRUE(log.empty());
        button.setText("Cancel");
        EXPECT_EQ(log, (std::vector<std::string>{"n:Cancel", "k:Cancel"}));
        log.clear();
        // A write through the property system has to end in the same two notifications as setText,
        // in the same order.
        EXPECT_TRUE(button.setProperty("Text", KaAny(KaString("Apply"))));
        EXPECT_EQ(log, (std::vector<std::string>{"n:Apply", "k:Apply"}));
    }
}

} // namespace
