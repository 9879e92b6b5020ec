#pragma once

// Comparing a JSON value with what reading its written text gives back. Everything must
// come back exactly, except what the writer's documented number format changes: a double
// is written with six significant digits, and one whose written text has no fraction or
// exponent reads back as an integer.

#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"

#include <cmath>
#include <cstdio>

namespace kalyx::fuzz {

inline bool closeToSixDigits(double expected, double actual) {
    if (expected == actual)
        return true;
    const double scale = std::fabs(expected) > std::fabs(actual) ? std::fabs(expected) : std::fabs(actual);
    // Six significant digits leave at most half a unit of the sixth digit.
    return std::fabs(expected - actual) <= scale * 1e-5;
}

// True when `actual` is what reading the written `expected` may give.
inline bool sameAfterWrite(const KaJsonValue& expected, const KaJsonValue& actual) {
    using Kind = KaJsonValue::Kind;
    if (expected.kind() == Kind::Double) {
        if (actual.kind() == Kind::Int)
            return closeToSixDigits(expected.doubleValue(), static_cast<double>(actual.intValue()));
        return actual.kind() == Kind::Double && closeToSixDigits(expected.doubleValue(), actual.doubleValue());
    }
    if (expected.kind() != actual.kind())
        return false;
    switch (expected.kind()) {
    case Kind::Null:
        return true;
    case Kind::Bool:
        return expected.boolValue() == actual.boolValue();
    case Kind::Int:
        return expected.intValue() == actual.intValue();
    case Kind::String:
        return expected.stringValue() == actual.stringValue();
    case Kind::Object: {
        const KaJsonObject& a = expected.objectValue();
        const KaJsonObject& b = actual.objectValue();
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first || !sameAfterWrite(i->second, j->second))
                return false;
        }
        return true;
    }
    case Kind::Array: {
        const KaJsonArray& a = expected.arrayValue();
        const KaJsonArray& b = actual.arrayValue();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameAfterWrite(a[i], b[i]))
                return false;
        }
        return true;
    }
    case Kind::Double:
        break;
    }
    return false;
}

} // namespace kalyx::fuzz
