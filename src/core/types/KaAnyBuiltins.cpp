/*
 * Fills the registry with the built-in types and the conversions between them.
 * KaAny::registerAllType() runs five groups in turn: held types, enumeration texts, text forms,
 * numbers, then bool and lists. A registered conversion covers one direction, so a pair that works
 * both ways takes two registrations. A converter returns a plain value with no success flag, so
 * bad input has to come out as some value of the target type.
 */
#include "core/types/CursorType.h"
#include "core/types/DrawTextFormat.h"
#include "core/types/EchoModeEnum.h"
#include "core/types/EntryType.h"
#include "core/types/FocusPolicyEnum.h"
#include "core/types/KaAny.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"
#include "core/types/WindowFlag.h"

#include <sstream>

namespace {

using StringList = std::vector<std::string>;
using ByteVector = std::vector<unsigned char>;

// General notation with the given number of significant digits, "C" locale.
KaString floatingText(double value, int precision) {
    // The classic locale keeps '.' as the decimal point and leaves digits ungrouped. At 10 digits
    // the float 0.1 comes out as 0.1000000015, because widening exposes its rounding; the double
    // 0.1 at 15 digits gives 0.1.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(precision);
    stream << value;
    return KaString(stream.str());
}

// Each thread hands out pointers into its own buffer; a pointer stays valid
// until that thread's next such conversion.
const char* textInThreadBuffer(const KaString& text) {
    thread_local std::string buffer;
    buffer.assign(text.data(), text.size());
    return buffer.c_str();
}

// Blanks around a piece are dropped, so "red, green" gives "red" and "green".
StringList splitTrimmed(const KaString& text) {
    StringList pieces;
    for (const KaString& piece : text.split(','))
        pieces.push_back(piece.trimmed());
    return pieces;
}

// No space follows the comma and nothing is escaped: the list {"a,b", "c"} becomes "a,b,c", which
// splitTrimmed() reads as three pieces. An empty list gives empty text.
KaString joined(const StringList& list) {
    KaString text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0)
            text += ',';
        text += list[i];
    }
    return text;
}

// The three flag sets are registered as types alone; none of the groups below gives them a text
// form.
void registerMetaTypes() {
    KaAny::registerMetaType<KaString>();
    KaAny::registerMetaType<KaJsonValue>();
    KaAny::registerMetaType<KaJsonObject>();
    KaAny::registerMetaType<KaJsonArray>();
    KaAny::registerMetaType<KaJsonDocument>();
    KaAny::registerMetaType<StringList>();
    KaAny::registerMetaType<KaFlagSet<DrawTextFormat>>();
    KaAny::registerMetaType<KaFlagSet<WindowFlag>>();
    KaAny::registerMetaType<KaFlagSet<EntryType>>();
    KaAny::registerMetaType<CursorType>();
    KaAny::registerMetaType<FocusPolicyEnum>();
    KaAny::registerMetaType<EchoModeEnum>();
}

// One call covers both directions of an enumeration: the first function turns a value into text,
// the second turns text into a value.
void registerEnumerationTexts() {
    KaAny::registerStringSerialization<CursorType>(&cursorTypeName, &cursorTypeFromText);
    KaAny::registerStringSerialization<FocusPolicyEnum>(&focusPolicyName, &focusPolicyFromText);
    KaAny::registerStringSerialization<EchoModeEnum>(&echoModeName, &echoModeFromText);
}

void registerTextConversions() {
    KaAny::registerConversion<const char*, KaString>([](const char* const& text) { return KaString(text); });
    KaAny::registerConversion<std::string, KaString>([](const std::string& text) { return KaString(text); });
    KaAny::registerConversion<KaString, std::string>([](const KaString& text) { return text.toStdString(); });
    KaAny::registerConversion<KaString, const char*>(&textInThreadBuffer);
    KaAny::registerConversion<KaString, ByteVector>(
        [](const KaString& text) { return ByteVector(text.begin(), text.end()); });
}

// Unlike KaAny::toInt(), these rules cannot tell a failure from a real zero: converting the long
// long 2147483648 to int gives 0 and nothing else.
void registerNumberConversions() {
    KaAny::registerConversion<KaString, int>([](const KaString& text) { return text.toInt(); });
    KaAny::registerConversion<int, KaString>([](const int& value) { return KaString::number(value); });
    KaAny::registerConversion<KaString, long long>([](const KaString& text) { return text.toLongLong(); });
    KaAny::registerConversion<long long, KaString>([](const long long& value) { return KaString::number(value); });
    KaAny::registerConversion<int, long long>([](const int& value) { return static_cast<long long>(value); });
    // Out of range gives 0: a silently wrapped number would be a different value.
    KaAny::registerConversion<long long, int>([](const long long& value) {
        return value >= -2147483648LL && value <= 2147483647LL ? static_cast<int>(value) : 0;
    });
    KaAny::registerConversion<KaString, float>([](const KaString& text) { return text.toFloat(); });
    KaAny::registerConversion<float, KaString>(
        [](const float& value) { return floatingText(static_cast<double>(value), 10); });
    // Read at single precision, as the float conversion does, then widened.
    KaAny::registerConversion<KaString, double>(
        [](const KaString& text) { return static_cast<double>(text.toFloat()); });
    // Fifteen digits is the longest decimal a double is sure to carry, so 0.1 prints cleanly, yet
    // 1.0 / 3.0 prints as 0.333333333333333 and has lost its last bits. Going back through the
    // rule above loses more, since "0.1" returns as the nearest float, about 0.1000000015.
    KaAny::registerConversion<double, KaString>([](const double& value) { return floatingText(value, 15); });
}

void registerOtherConversions() {
    // An exact match: "1", "yes" and "True" give false here, although KaAny::toBool() reads them
    // as true.
    KaAny::registerConversion<KaString, bool>([](const KaString& text) { return text == "true"; });
    KaAny::registerConversion<bool, KaString>([](const bool& value) { return KaString(value ? "true" : "false"); });
    KaAny::registerConversion<KaString, StringList>(&splitTrimmed);
    KaAny::registerConversion<StringList, KaString>(&joined);
}

} // namespace

// The order is part of the contract: rule lists keep registration order.
// Nothing here may build a KaAny (that would re-enter the one-time fill).
void KaAny::registerAllType() {
    registerMetaTypes();
    registerEnumerationTexts();
    registerTextConversions();
    registerNumberConversions();
    registerOtherConversions();
}
