/*
 * Exercises object properties through typed getters and setters and by name through KaAny values.
 * A tracing subclass appends hook calls and signal deliveries to one vector, so a test can compare
 * the exact sequence that a single change produces. Warnings are read from a log capture created
 * before the call that should log. Names without a declared property are covered too, both as a
 * failed lookup and as a value stored on one instance.
 */
#include "core/object/KaObject.h"

#include "support/KaAnyLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The defaults, "initial" and 3, are what the tests below expect to read before anything is set.
class PropertyTestLabel : public KaObject {
    KA_CLASS(PropertyTestLabel, KaObject)
    KA_PROPERTY(PropertyTestLabel, KaString, Text, "initial")
    KA_PROPERTY(PropertyTestLabel, int, Count, 3)
};

// Logs every change hook and change signal in the order they happen.
class PropertyTestTracedLabel : public PropertyTestLabel {
    KA_CLASS(PropertyTestTracedLabel, PropertyTestLabel)
public:
    PropertyTestTracedLabel() {
        // ObjectNameChanged is connected twice, by member pointer and by name. The pointer
        // connection is made first, yet the expected traces put "name:" ahead of "key:", so
        // delivery between the two kinds does not follow connection order.
        KaObject::connect(this, &KaObject::ObjectNameChanged,
                          [this](KaString name) { trace.push_back("key:" + name); });
        KaObject::connectByName<KaString>(this, "ObjectNameChanged",
                                          [this](KaString name) { trace.push_back("name:" + name); });
        KaObject::connect(this, &PropertyTestLabel::TextChanged,
                          [this](KaString text) { trace.push_back("text:" + text); });
        KaObject::connect(this, &PropertyTestLabel::CountChanged,
                          [this](int count) { trace.push_back("count:" + std::to_string(count)); });
    }

    void on_ObjectName_changed(const KaString& name) override { trace.push_back("hook:" + name); }
    // Count has no hook override here, so changing it adds just a "count:" entry.
    void on_Text_changed(const KaString& text) override { trace.push_back("textHook:" + text); }

    std::vector<std::string> trace;
};

namespace {

constexpr const char* kCategory = "ka.core.object.kaobject";

TEST(KaObjectPropertyTest, ObjectNameRoundTrip) {
    KaObject object;
    ASSERT_TRUE(object.propertyExist("ObjectName"));
    KaAny initial = object.property("ObjectName");
    ASSERT_EQ(initial.typeName(), KaAny::typeNameOf<KaString>());
    EXPECT_EQ(initial.get<KaString>(), "");

    object.setObjectName("alpha");
    EXPECT_EQ(object.getObjectName(), "alpha");
    EXPECT_EQ(object.property("ObjectName").get<KaString>(), "alpha");
    EXPECT_EQ(object.propertyDeclaringClass("ObjectName"), "KaObject");
    EXPECT_EQ(object.propertyValueType("ObjectName"), KaAny::typeNameOf<KaString>());
}

TEST(KaObjectPropertyTest, HookRunsBeforeBothEmissionsAndEqualValuesEmitNothing) {
    PropertyTestTracedLabel label;
    label.setObjectName("a");
    EXPECT_EQ(label.trace, (std::vector<std::string>{"hook:a", "name:a", "key:a"}));

    label.trace.clear();
    // Setting "a" over "a" stops before the hook as well as before the signals, which is why the
    // whole trace stays empty.
    label.setObjectName("a");
    EXPECT_TRUE(label.trace.empty());

    // Through the by-name setter path the same steps happen.
    ASSERT_TRUE(label.setProperty("ObjectName", KaAny(KaString("b"))));
    EXPECT_EQ(label.trace, (std::vector<std::string>{"hook:b", "name:b", "key:b"}));
}

TEST(KaObjectPropertyTest, UnknownNameLogsOneWarning) {
    KaObject object;
    KaAnyLogCapture capture;
    EXPECT_FALSE(object.propertyExist("Missing"));
    EXPECT_FALSE(object.propertyExist("objectname")) << "names are case-sensitive";
    EXPECT_TRUE(capture.messages(kCategory).empty()) << "propertyExist logs nothing";

    // The name differs from ObjectName only in the case of its first letter. The capture has been
    // open since before the propertyExist calls, so exactly one record also shows that those calls
    // logged nothing under another category.
    EXPECT_TRUE(object.property("objectName").isEmpty());
    const std::vector<KaAnyLogCapture::Record> records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, kCategory);
    EXPECT_EQ(records[0].message, "Property not found: objectName");
}

TEST(KaObjectPropertyTest, DeclaredPropertiesAreReadableAndSettableByName) {
    PropertyTestTracedLabel label;
    EXPECT_EQ(label.property("Text").get<KaString>(), "initial");
    EXPECT_EQ(label.property("Count").toInt(), 3);
    EXPECT_EQ(label.propertyDeclaringClass("Text"), "PropertyTestLabel");
    EXPECT_EQ(label.propertyValueType("Count"), KaAny::typeNameOf<int>());

    label.setText("next");
    EXPECT_EQ(label.trace, (std::vector<std::string>{"textHook:next", "text:next"}));
    ASSERT_TRUE(label.setProperty("Count", KaAny(8)));
    EXPECT_EQ(label.getCount(), 8);
    EXPECT_EQ(label.trace.back(), "count:8");

    label.trace.clear();
    // The result is true although nothing changes: it reports that the value was accepted, not
    // that it differed.
    ASSERT_TRUE(label.setProperty("Count", KaAny(8)));
    EXPECT_TRUE(label.trace.empty()) << "an equal value emits nothing";
}

// Has no conversion to int, so storing it in Count must fail and leave the default 3 in place.
struct UnconvertibleValue {
    int payload = 0;
};

TEST(KaObjectPropertyTest, MismatchedValueIsRefused) {
    PropertyTestLabel label;
    KaAnyLogCapture capture;
    EXPECT_FALSE(label.setProperty("Count", KaAny(UnconvertibleValue{})));
    EXPECT_EQ(label.getCount(), 3);
    EXPECT_EQ(capture.messages(kCategory), std::vector<std::string>{"Property type mismatch: Count"});
}

TEST(KaObjectPropertyTest, DynamicValuesAreReadAfterGetters) {
    KaObject object;
    // KaObject declares no Extra, so the value is kept on this instance and the call still
    // succeeds.
    ASSERT_TRUE(object.setProperty("Extra", KaAny(5)));
    EXPECT_TRUE(object.propertyExist("Extra"));
    EXPECT_EQ(object.property("Extra").toInt(), 5);

    // An empty KaAny removes the stored value, and removal counts as success.
    ASSERT_TRUE(object.setProperty("Extra", KaAny()));
    EXPECT_FALSE(object.propertyExist("Extra"));
}

} // namespace
