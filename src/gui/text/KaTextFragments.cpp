/*
 * Holds a block's text as one string and, when needed, a list of runs that cut it into formatted
 * fragments by length alone. Every edit must therefore keep the run lengths adding up to the
 * text's size. Reads rebuild fragments on demand, and a missing run list or a null run format both
 * lead back to one shared default format.
 */
#include "gui/text/KaTextFragments.h"

#include <stdexcept>

namespace {

const KaTextCharFormat& defaultFormat() {
    static const KaTextCharFormat kDefault;
    return kDefault;
}

} // namespace

// The run list is duplicated, but the copied runs point at the same format objects; that sharing
// works because the formats are const.
KaTextFragments::KaTextFragments(const KaTextFragments& other)
    : text_(other.text_), runs_(other.runs_ ? std::make_unique<Runs>(*other.runs_) : nullptr) {}

KaTextFragments& KaTextFragments::operator=(const KaTextFragments& other) {
    if (this != &other) {
        text_ = other.text_;
        runs_ = other.runs_ ? std::make_unique<Runs>(*other.runs_) : nullptr;
    }
    return *this;
}

// assign() stores a null format when this returns true, so a field left out here would be lost on
// the way through. The Set flags count too: a weight equal to the default but explicitly set is
// not default.
bool KaTextFragments::isDefaultFormat(const KaTextCharFormat& f) {
    const KaTextCharFormat& d = defaultFormat();
    return f.family.empty() && f.pointSize == d.pointSize && f.weight == d.weight && f.italic == d.italic &&
           f.underlineStyle == d.underlineStyle && f.underlineColor == d.underlineColor && f.strikeOut == d.strikeOut &&
           f.foreground == d.foreground && f.background == d.background && f.anchorText.empty() &&
           f.secondText.empty() && f.thirdText.empty() && f.attribute == d.attribute && f.properties.empty() &&
           !f.familySet && !f.pointSizeSet && !f.weightSet && !f.italicSet && !f.underlineStyleSet &&
           !f.underlineColorSet && !f.strikeOutSet && !f.foregroundSet && !f.backgroundSet;
}

std::size_t KaTextFragments::size() const {
    if (runs_)
        return runs_->size();
    return text_.empty() ? 0 : 1;
}

KaTextFragment KaTextFragments::operator[](std::size_t index) const {
    if (index >= size())
        throw std::out_of_range("Index out of range");
    if (!runs_)
        return KaTextFragment(text_, defaultFormat());
    // Runs store no offsets, so the start is summed: with lengths 2, 3, 4, index 2 starts at 5.
    // Walking all fragments this way is quadratic; toList() carries the offset along instead.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start += (*runs_)[i].length;
    const Run& run = (*runs_)[index];
    return KaTextFragment(text_.substr(start, run.length), run.format ? *run.format : defaultFormat());
}

KaList<KaTextFragment> KaTextFragments::toList() const {
    KaList<KaTextFragment> list;
    if (!runs_) {
        if (!text_.empty())
            list.append(KaTextFragment(text_, defaultFormat()));
        return list;
    }
    list.reserve(runs_->size());
    std::size_t start = 0;
    for (const Run& run : *runs_) {
        list.append(KaTextFragment(text_.substr(start, run.length), run.format ? *run.format : defaultFormat()));
        start += run.length;
    }
    return list;
}

void KaTextFragments::setPlain(KaString text) {
    text_ = std::move(text);
    // Old runs would describe the lengths of the replaced text.
    runs_.reset();
}

void KaTextFragments::assign(const KaList<KaTextFragment>& list) {
    // A single empty fragment must keep a run, since empty text without runs stands for no
    // fragments at all.
    if (list.empty() || (list.size() == 1 && !list[0].text.empty() && isDefaultFormat(list[0].format))) {
        setPlain(list.empty() ? KaString() : list[0].text);
        return;
    }
    auto runs = std::make_unique<Runs>();
    runs->reserve(list.size());
    KaString text;
    for (const KaTextFragment& fragment : list) {
        text += fragment.text;
        Run run;
        run.length = fragment.text.size();
        if (!isDefaultFormat(fragment.format))
            run.format = std::make_shared<const KaTextCharFormat>(fragment.format);
        runs->push_back(std::move(run));
    }
    text_ = std::move(text);
    runs_ = std::move(runs);
}

KaTextFragments::Runs KaTextFragments::runsOrPlain_() const {
    if (runs_)
        return *runs_;
    Runs runs;
    if (!text_.empty())
        runs.push_back(Run{text_.size(), nullptr});
    return runs;
}

void KaTextFragments::append(const KaTextFragments& other) {
    if (other.empty())
        return;
    // Copying here lets a plain block stay plain; the path below always ends with runs, even for
    // two plain sides.
    if (empty()) {
        *this = other;
        return;
    }
    // Taken before text_ grows, because a plain side's run gets its length from the text: "ab"
    // plus "cde" gives lengths 2 and 3 over "abcde".
    Runs runs = runsOrPlain_();
    const Runs tail = other.runsOrPlain_();
    runs.insert(runs.end(), tail.begin(), tail.end());
    text_ += other.text_;
    runs_ = std::make_unique<Runs>(std::move(runs));
}
