#include "core/types/KaAny.h"

#include "core/types/KaDebugMessage.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Magnitudes up to and including this one count as false in toBool(), so a rounding remainder of
// 1e-17 reads as zero. NaN is false too, because comparing it yields false.
constexpr double kDoubleTruthThreshold = 2.220446049250313e-16; // 2^-52
constexpr float kFloatTruthThreshold = 1.1920928955078125e-07f; // 2^-23
constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;

void setOk(bool* ok, bool value) {
    if (ok != nullptr)
        *ok = value;
}

bool textMeansTrue(const KaString& text) {
    const KaString word = text.trimmed().toLower();
    return word == "true" || word == "1" || word == "yes" || word == "on";
}

// Finite values within the 32-bit range, truncated toward zero; anything else fails.
int truncatedToInt(double value, bool* ok) {
    // The range is tested before the cast because casting an out-of-range double to int is
    // undefined. -3.9 gives -3, while 2147483647.5 lies above kIntMax and fails.
    if (std::isfinite(value) && value >= kIntMin && value <= kIntMax) {
        setOk(ok, true);
        return static_cast<int>(value);
    }
    setOk(ok, false);
    return 0;
}

// The standard text-to-double reading: leading white space skipped, the longest
// numeric prefix read; no number or a number out of range fails.
bool readStdStringDouble(const std::string& text, double& result) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return false;
    result = value;
    return true;
}

} // namespace

// A type converts to itself without a rule. The lists are read as they stand: this method does not
// start the registry's one-time fill itself, as convert() does.
bool KaAny::canConvert(const std::string& targetTypeName) const {
    if (typeName_ == targetTypeName)
        return true;
    const auto& rules = getConversionRules();
    auto found = rules.find(typeName_);
    if (found == rules.end())
        return false;
    for (const std::string& target : found->second) {
        if (target == targetTypeName)
            return true;
    }
    return false;
}

// Looks for a direct converter; rules are not chained through a third type. An unknown pair is
// logged and gives a default-constructed KaAny, so a caller asks canConvert() first or checks the
// type name of the result.
KaAny KaAny::convert(const std::string& targetTypeName) const {
    ensureRegistryInitialized();
    if (typeName_ == targetTypeName)
        return KaAny(*this);
    const auto& converters = getConverters();
    auto found = converters.find(TypePair(typeName_, targetTypeName));
    if (found != converters.end())
        return found->second(*this);
    KA_LOG_ERROR("ka.core.types.kaany") << "No conversion rule registered from " << typeName_ << " to "
                                        << targetTypeName;
    return KaAny();
}

// Views call this on every painted value, so it must never throw: a converter
// that throws, or one whose result is not text, gives the empty text.
KaString KaAny::toString() const {
    ensureRegistryInitialized();
    const std::string& textType = typeNameOf<KaString>();
    try {
        if (typeName_ == textType)
            return get<KaString>();
        if (!canConvert(textType))
            return KaString();
        const KaAny converted = convert(textType);
        if (converted.typeName() != textType)
            return KaString();
        return converted.get<KaString>();
    } catch (...) {
        return KaString();
    }
}

// Text is true for the four words of textMeansTrue() in any letter case: " Yes " is true, "2" is
// false. The registered KaString to bool rule accepts just "true", but held text returns before
// reaching it.
bool KaAny::toBool() const {
    switch (kindOf_(typeName_)) {
    case Kind_::Bool:
        return get<bool>();
    case Kind_::Int:
        return get<int>() != 0;
    case Kind_::LongLong:
        return get<long long>() != 0;
    case Kind_::UInt:
        return get<unsigned int>() != 0;
    case Kind_::Double:
        return std::fabs(get<double>()) > kDoubleTruthThreshold;
    case Kind_::Float:
        return std::fabs(get<float>()) > kFloatTruthThreshold;
    case Kind_::StdString:
        return textMeansTrue(KaString(get<std::string>()));
    case Kind_::Bytes:
        break;
    case Kind_::Heap:
        if (typeName_ == typeNameOf<KaString>())
            return textMeansTrue(get<KaString>());
        break;
    }
    const std::string& boolType = typeNameOf<bool>();
    if (canConvert(boolType))
        return convert(boolType).get<bool>();
    return false;
}

// ok may be null. A failure gives 0 with ok set to false, which tells it apart from a held 0: an
// unsigned 3000000000 fails this way.
int KaAny::toInt(bool* ok) const {
    switch (kindOf_(typeName_)) {
    case Kind_::Int:
        setOk(ok, true);
        return get<int>();
    case Kind_::LongLong: {
        const long long value = get<long long>();
        const bool inRange = value >= -2147483648LL && value <= 2147483647LL;
        setOk(ok, inRange);
        return inRange ? static_cast<int>(value) : 0;
    }
    case Kind_::UInt: {
        const unsigned int value = get<unsigned int>();
        const bool inRange = value <= 2147483647u;
        setOk(ok, inRange);
        return inRange ? static_cast<int>(value) : 0;
    }
    case Kind_::Bool:
        setOk(ok, true);
        return get<bool>() ? 1 : 0;
    case Kind_::Float:
        return truncatedToInt(static_cast<double>(get<float>()), ok);
    case Kind_::Double:
        return truncatedToInt(get<double>(), ok);
    case Kind_::StdString:
        return KaString(get<std::string>()).toInt(ok);
    case Kind_::Bytes:
        break;
    case Kind_::Heap:
        if (typeName_ == typeNameOf<KaString>())
            return get<KaString>().toInt(ok);
        break;
    }
    const std::string& intType = typeNameOf<int>();
    if (canConvert(intType)) {
        // Here ok says that a rule exists, not that the reading went well: the converter has no
        // channel for reporting a failure.
        setOk(ok, true);
        return convert(intType).get<int>();
    }
    setOk(ok, false);
    return 0;
}

double KaAny::toDouble() const {
    if (typeName_.empty())
        return 0.0;
    switch (kindOf_(typeName_)) {
    case Kind_::Double:
        return get<double>();
    case Kind_::Float:
        return static_cast<double>(get<float>());
    case Kind_::Bool:
        return get<bool>() ? 1.0 : 0.0;
    case Kind_::Int:
        return static_cast<double>(get<int>());
    case Kind_::LongLong:
        return static_cast<double>(get<long long>());
    case Kind_::UInt:
        return static_cast<double>(get<unsigned int>());
    case Kind_::StdString: {
        double result = 0.0;
        if (readStdStringDouble(get<std::string>(), result))
            return result;
        break;
    }
    case Kind_::Bytes:
        break;
    case Kind_::Heap:
        if (typeName_ == typeNameOf<KaString>()) {
            const KaString& text = get<KaString>();
            double result = 0.0;
            if (text.parseNumericDouble(result))
                return result;
            // After this entry the text still reaches the registered KaString to double rule
            // below, which reads it with toFloat().
            KA_LOG_ERROR("ka.core.types.kastring") << "Invalid double conversion in KaString: " << text;
        }
        break;
    }
    const std::string& doubleType = typeNameOf<double>();
    if (canConvert(doubleType))
        return convert(doubleType).get<double>();
    return 0.0;
}
