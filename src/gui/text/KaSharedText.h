#pragma once

#include "core/types/KaString.h"

#include <memory>
#include <ostream>

// An immutable byte string whose copies share one buffer. Formats copied into every run
// of a parse carry their font family and link target this way, so a megabyte attribute
// costs a megabyte once, not once per run.
class KaSharedText {
public:
    KaSharedText() = default;
    KaSharedText(const KaString& text) : text_(text.empty() ? nullptr : std::make_shared<const KaString>(text)) {}
    KaSharedText(const char* text) : KaSharedText(KaString(text)) {}

    const KaString& str() const {
        static const KaString kEmpty;
        return text_ ? *text_ : kEmpty;
    }
    operator const KaString&() const { return str(); }
    bool empty() const { return !text_; }
    std::size_t size() const { return text_ ? text_->size() : 0; }

    friend bool operator==(const KaSharedText& a, const KaSharedText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const KaSharedText& a, const char* b) { return a.str() == KaString(b); }
    friend bool operator==(const KaSharedText& a, const KaString& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const KaSharedText& text) { return out << text.str(); }

private:
    std::shared_ptr<const KaString> text_;
};
