#include "gui/text/KaTextBlock.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t clampToInt(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

void KaTextBlock::markTextChanged() {
    textCacheStale_ = true;
    highlighted_ = false;
}

const KaString& KaTextBlock::text() const {
    if (textCacheStale_) {
        textCache_.clear();
        for (const KaTextFragment& fragment : fragments)
            textCache_ += fragment.text;
        textCacheStale_ = false;
    }
    return textCache_;
}

std::int32_t KaTextBlock::length() const {
    std::int64_t sum = 0;
    for (const KaTextFragment& fragment : fragments)
        sum += static_cast<std::int64_t>(fragment.text.size());
    return clampToInt(sum);
}

void KaTextBlock::insertText(std::int32_t position, const KaString& text, const KaTextCharFormat& format) {
    markTextChanged();
    if (fragments.empty()) {
        fragments.append(KaTextFragment(text, format));
        return;
    }
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, length());
    std::int64_t start = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        KaTextFragment& target = fragments[i];
        const std::int64_t fragmentLength = static_cast<std::int64_t>(target.text.size());
        if (start + fragmentLength < at) {
            start += fragmentLength;
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(at - start);
        if (target.format == format) {
            target.text.insert(offset, text);
        } else if (offset == 0) {
            fragments.insert(i, KaTextFragment(text, format));
        } else if (offset < target.text.size()) {
            KaTextFragment tail(target.text.substr(offset), target.format);
            target.text.resize(offset);
            fragments.insert(i + 1, KaTextFragment(text, format));
            fragments.insert(i + 2, std::move(tail));
        } else {
            fragments.insert(i + 1, KaTextFragment(text, format));
        }
        normalize();
        return;
    }
    // Past every fragment: join the last one when the formats match.
    if (fragments.back().format == format)
        fragments.back().text += text;
    else
        fragments.append(KaTextFragment(text, format));
    normalize();
}

void KaTextBlock::removeText(std::int32_t position, std::int32_t count) {
    if (count <= 0)
        return;
    markTextChanged();
    const std::int64_t at = std::clamp<std::int64_t>(position, 0, length());
    std::int64_t left = count;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < fragments.size() && left > 0;) {
        KaTextFragment& fragment = fragments[i];
        const std::int64_t end = start + static_cast<std::int64_t>(fragment.text.size());
        if (end <= at) {
            start = end;
            ++i;
            continue;
        }
        const std::int64_t cut = std::min(left, end - at);
        fragment.text.erase(static_cast<std::size_t>(at - start), static_cast<std::size_t>(cut));
        left -= cut;
        if (fragment.text.empty()) {
            fragments.removeAt(i);
            continue;
        }
        start += static_cast<std::int64_t>(fragment.text.size());
        ++i;
    }
    normalize();
}

void KaTextBlock::normalize() {
    for (std::size_t i = fragments.size(); i-- > 0;) {
        if (fragments[i].text.empty())
            fragments.removeAt(i);
    }
    if (fragments.size() < 2)
        return;
    for (std::size_t i = fragments.size() - 1; i-- > 0;) {
        if (fragments[i].format == fragments[i + 1].format) {
            fragments[i].text += fragments[i + 1].text;
            fragments.removeAt(i + 1);
        }
    }
}
