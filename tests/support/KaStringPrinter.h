#pragma once

#include "core/types/KaString.h"

#include <ostream>

// Lets GoogleTest print a KaString as one quoted text instead of as a container of characters.
inline void PrintTo(const KaString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
