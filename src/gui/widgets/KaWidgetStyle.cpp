/*
 * Turns style sheet text set on widgets into the resolved look that painting and layout read.
 * Setting a sheet parses it, gives the widget a new sheets revision and marks the style caches of
 * the whole subtree dirty; nothing is merged until someone asks. The resolveStyled functions all
 * go through resolvedStyleSnapshot_, which reuses a cached snapshot while the sheet chain, state
 * flags, font and object name are unchanged. On a miss it takes the merged sheet from
 * getToolSheet, reads every property once and stores the result with the size limits worked out
 * from it.
 */
#include "core/types/KaSaturate.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KaWidgetClassSet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <exception>

namespace {

// Stands for "the widget's present flags". It has every bit set, so it must be replaced by
// styleStateFlags_() before a sheet sees it, or it would match as all states at once.
constexpr unsigned kCurrentState = ~0u;

int limit(int value, int low, int high) {
    return std::clamp(value, low, high);
}

// A channel outside 0 to 255 is pulled to the nearer end, so 300 becomes 255 and -5 becomes 0.
KaColor limitChannels(const KaColor& c) {
    return {limit(c.red, 0, 255), limit(c.green, 0, 255), limit(c.blue, 0, 255)};
}

// Bare declarations apply to the widget's own class.
KaString wrapBareDeclarations(const KaString& text, const KaString& className) {
    // A brace means the text already holds full rules with selectors, so it is passed on
    // unchanged.
    if (text.find('{') != std::string::npos)
        return text;
    // For class KaButton, "color: red" becomes "KaButton { color: red }".
    return KaString("%1 { %2 }").arg(className).arg(text);
}

// Font families are held as code points; invalid bytes are taken as they are.
std::u32string utf8ToU32(const std::string& text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow it, and the mask keeps its payload bits: 0x1F,
        // 0x0F or 0x07 for one, two or three more. The bytes C3 A9 give 0x03, then (0x03 << 6) |
        // 0x29 = 0xE9.
        const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
        // A sequence cut off by the end of the text would read past it, so its lead byte is kept
        // as a code point and decoding goes on with the next byte.
        if (i + extra >= text.size() + (extra == 0 ? 1 : 0) && extra > 0) {
            out.push_back(byte);
            ++i;
            continue;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

bool readBoolProperty(const KaObject* object, const KaString& name) {
    if (!object->propertyExist(name))
        return false;
    try {
        KaAny value = object->property(name);
        return value.get<bool>();
    } catch (const std::exception&) {
        return false; // a "Pressed" of another type adds nothing
    }
}

// Finds out once how a name is registered, so that later reads can skip the look-up. A bool yields
// a pointer to its storage, which is then read directly without a KaAny.
KaWidget::StatePropertySource_ statePropertySource(const KaObject* object, const KaString& name) {
    KaWidget::StatePropertySource_ source;
    source.storage = object->registeredPropertyStorage<bool>(name);
    // Every registered property has a value type; a dynamic one has none.
    source.registeredOtherType = source.storage == nullptr && !object->propertyValueType(name).empty();
    return source;
}

// A registered value wins over a dynamic one of the same name, as in KaObject::property.
bool readStateProperty(const KaObject* object, const KaString& name, const KaWidget::StatePropertySource_& source) {
    if (source.storage != nullptr)
        return *source.storage;
    if (source.registeredOtherType)
        return readBoolProperty(object, name);
    // With no dynamic properties at all this is one test of an empty table.
    return object->dynamicPropertyExist(name) && readBoolProperty(object, name);
}

// Sheets of all widgets draw revisions from one counter, so a revision names one content.
std::uint64_t nextSheetsRevision() {
    // The first number handed out is 1, which leaves 0 free to mean "no sheets". Relaxed order is
    // enough because only uniqueness matters, not the order of other memory.
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

void KaWidget::on_StyleSheet_changed(const KaString&) {
    ownSheet_.clear();
    // The revision falls back to 0 only when both the own and the default text are empty, since
    // one number covers both sheets. With either present, a new number makes every chain that
    // contains this widget differ from its old one.
    sheetsRevision_ = StyleSheet_.empty() && defaultStyleSheetText_.empty() ? 0 : nextSheetsRevision();
    if (StyleSheet_.empty()) {
        // With no text there is nothing to parse, but the rules that were there may have reached
        // descendants, so the whole subtree is still marked.
        updateStyleTree_();
        return;
    }
    ownSheet_.parseStyleSheet(wrapBareDeclarations(StyleSheet_, className()));
    markStyleCachesDirty_();
    update();
    // Children inherit these rules through the merge, so their caches are stale too. The loop
    // walks its own copy of the list, so changes to the child list during the calls don't disturb
    // the iteration.
    for (KaWidget* child : KaList<KaWidget*>(childWidgets()))
        child->updateStyleTree_();
}

void KaWidget::setDefaultStyleSheet(const KaString& text) {
    // Setting the same text again keeps the revision, so existing snapshots stay usable.
    if (text == defaultStyleSheetText_)
        return;
    defaultStyleSheetText_ = text;
    defaultSheet_.clear();
    sheetsRevision_ = StyleSheet_.empty() && defaultStyleSheetText_.empty() ? 0 : nextSheetsRevision();
    if (!text.empty())
        defaultSheet_.parseStyleSheet(wrapBareDeclarations(text, className()));
    markStyleCachesDirty_();
    update();
    for (KaWidget* child : KaList<KaWidget*>(childWidgets()))
        child->updateStyleTree_();
}

void KaWidget::markStyleCachesDirty_() {
    ++styleEpochCount_;
    // Two caches are marked separately: toolSheetDirty_ covers the merged sheet, styleDirty_ the
    // resolved snapshot. They are refreshed at different times, as a snapshot may prove usable
    // without any merge.
    toolSheetDirty_ = true;
    // The snapshot is kept: resolvedStyleSnapshot_ compares the sheet chain before using it.
    styleDirty_ = true;
    // Sheets set minimum and maximum sizes, paddings and fonts.
    invalidateSizeHints();
}

// Lists the sheet revisions that shape this widget's look, outermost ancestor first. With
// revisions 4 on the root, 0 on its child and 9 here, the chain is {4, 9}. Equal chains mean equal
// sheets in the same order, which is what lets a snapshot be reused. The walk ends at the first
// parent that is not a widget.
std::vector<std::uint64_t> KaWidget::styleSheetChain_() const {
    std::vector<std::uint64_t> chain;
    for (const KaWidget* w = this; w != nullptr; w = dynamic_cast<const KaWidget*>(w->parent())) {
        // A widget without sheets adds nothing to the merge.
        if (w->sheetsRevision_ != 0)
            chain.push_back(w->sheetsRevision_);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void KaWidget::updateStyleTree_() {
    markStyleCachesDirty_();
    update();
    for (KaWidget* child : KaList<KaWidget*>(childWidgets()))
        child->updateStyleTree_();
}

// Marks the subtree like updateStyleTree_ but requests no repaint; that is left to the caller.
void KaWidget::invalidateEffectiveStyleCacheRecursive_() {
    markStyleCachesDirty_();
    for (KaWidget* child : childWidgets())
        child->invalidateEffectiveStyleCacheRecursive_();
}

// The sheet returned may belong to an ancestor, so callers must not change it or hold on to it:
// the next merge clears and refills it in place.
StyleSheet* KaWidget::getToolSheet() {
    // Without sheets of its own a widget's merge equals its parent's: share that one
    // instead of holding a copy of every ancestor rule per widget.
    if (defaultStyleSheetText_.empty() && StyleSheet_.empty()) {
        if (auto* up = dynamic_cast<KaWidget*>(parent()))
            return up->getToolSheet();
    }
    // Nothing here checks the ancestors again, so whatever changes a sheet higher up must mark
    // this widget dirty. The setters do so by walking down the subtree.
    if (!toolSheetDirty_)
        return &toolSheet_;
    toolSheet_.clear();
    KaList<KaWidget*> chain;
    for (KaWidget* w = this; w != nullptr; w = dynamic_cast<KaWidget*>(w->parent()))
        chain.push_back(w);
    // Merges run in two passes from the root down, all default sheets before any own sheet. For
    // parent P and child C the order is P default, C default, P own, C own, so a sheet set on an
    // ancestor still comes after the child's defaults.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        toolSheet_.mergeFrom((*it)->defaultSheet_);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        toolSheet_.mergeFrom((*it)->ownSheet_);
    toolSheetDirty_ = false;
    return &toolSheet_;
}

unsigned KaWidget::styleStateFlags_() const {
    unsigned bits = 0;
    if (Focus_)
        bits |= StyleSheet::StateFocus;
    if (Hover_)
        bits |= StyleSheet::StateHover;
    // A widget below a disabled one takes no input either, and looks it.
    if (!isEnabledInHierarchy())
        bits |= StyleSheet::StateDisabled;
    // Made once: every paint of a styled widget asks for both.
    static const KaString pressed("Pressed");
    static const KaString checked("Checked");
    const std::type_info* type = &typeid(*this);
    // The dynamic type changes while constructors run: in a base constructor it is still the base,
    // whose derived properties may not be registered yet. Looking the sources up again when the
    // type differs keeps an early answer from sticking.
    if (type != statePropertiesType_) {
        pressedSource_ = statePropertySource(this, pressed);
        checkedSource_ = statePropertySource(this, checked);
        statePropertiesType_ = type;
    }
    if (readStateProperty(this, pressed, pressedSource_))
        bits |= StyleSheet::StatePressed;
    if (readStateProperty(this, checked, checkedSource_))
        bits |= StyleSheet::StateChecked;
    return bits;
}

namespace {

// Classes whose paints may keep a resolved look (hasSheetStyledClass_).
constinit KaWidgetClassSet sheetStyledClasses;

} // namespace

// The set is constant-initialized, so static initializers in other files may declare classes in
// any order.
bool KaWidget::declareSheetStyledClass_(const std::type_info& type) {
    return sheetStyledClasses.declare(type); // when full, the class is asked each time, as any other
}

// Asks about the exact dynamic type, so a class derived from a declared one has to be declared
// itself.
bool KaWidget::hasSheetStyledClass_() const {
    return sheetStyledClasses.contains(typeid(*this));
}

const KaList<KaString>& KaWidget::styleSelectors_() const {
    if (!styleSelectorsValid_) {
        styleSelectorsCache_ = classHierarchy();
        // Rules written for KaWidget must reach every widget, so the name is added when the class
        // hierarchy doesn't list it. The result is kept for the widget's life, as nothing here
        // resets the flag.
        if (std::find(styleSelectorsCache_.begin(), styleSelectorsCache_.end(), KaString("KaWidget")) ==
            styleSelectorsCache_.end())
            styleSelectorsCache_.push_back("KaWidget");
        styleSelectorsValid_ = true;
    }
    return styleSelectorsCache_;
}

// An empty result means the property is not set; the readers below rely on that to keep their
// defaults.
KaString KaWidget::resolveStyleProperty_(const StyleSheet* sheet, const KaString& property, unsigned stateFlags) const {
    if (sheet == nullptr)
        return KaString();
    return sheet->resolveProperty_(styleSelectors_(), getObjectName(), stateFlags, property, nullptr);
}

namespace {

// The old value is the fallback for the parse, and the result is held to 0 to 32, so 40 becomes
// 32.
void resolveRadius(const StyleSheet* sheet, const KaString& text, bool& has, int& value) {
    has = true;
    value = limit(StyleSheet::parsePixelValue(text, value), 0, 32);
    (void)sheet;
}

// Follows the shorthand order top, right, bottom, left, with missing sides taken from their
// opposites: "4px 8px" gives 4 above and below and 8 at the sides. Pieces after the fourth are
// ignored.
void resolvePadding(const KaString& text, KaWidget::ResolvedStyleSnapshot_& s) {
    const KaList<KaString> pieces = StyleSheet::splitSpace_(text);
    auto px = [&](std::size_t i) { return StyleSheet::parsePixelValue(pieces[i], 0); };
    switch (pieces.size()) {
    case 0:
        s.paddingTop = s.paddingRight = s.paddingBottom = s.paddingLeft = 0;
        break;
    case 1:
        s.paddingTop = s.paddingRight = s.paddingBottom = s.paddingLeft = px(0);
        break;
    case 2:
        s.paddingTop = s.paddingBottom = px(0);
        s.paddingRight = s.paddingLeft = px(1);
        break;
    case 3:
        s.paddingTop = px(0);
        s.paddingRight = s.paddingLeft = px(1);
        s.paddingBottom = px(2);
        break;
    default:
        s.paddingTop = px(0);
        s.paddingRight = px(1);
        s.paddingBottom = px(2);
        s.paddingLeft = px(3);
        break;
    }
}

// Takes the first family of a list and strips matching quotes, so '"My Font", serif' gives My
// Font. Trimming after the cut matters, as a trailing space would hide the closing quote.
std::u32string fontFamilyFrom(const KaString& text) {
    KaString family = StyleSheet::trim_(text);
    const auto comma = family.find(',');
    if (comma != std::string::npos)
        family = StyleSheet::trim_(KaString(family.substr(0, comma)));
    // A lone quote character is both first and last; without this test size() - 2 would wrap
    // around.
    if (family.size() >= 2) {
        const char first = family.front();
        const char last = family.back();
        if ((first == '"' && last == '"') || (first == '\'' && last == '\''))
            family = KaString(family.substr(1, family.size() - 2));
    }
    return utf8ToU32(family);
}

} // namespace

namespace {

long long borderAllowance(const KaWidget::ResolvedStyleSnapshot_& s) {
    // The border takes room on both sides of an axis. Doubling in long long can't overflow.
    return s.borderStyleNone ? 0 : 2LL * std::max(0, s.borderWidth);
}

// Minimum sizes in a sheet describe the content, so padding and border are added: min-width 100,
// paddings of 4 and 4 and a border of 1 make 110. Sums are done in long long, then held to 0 and
// the int range.
KaSize styleMinimumSize(const KaWidget::ResolvedStyleSnapshot_& s) {
    const long long border = borderAllowance(s);
    const long long w = static_cast<long long>(s.paddingLeft) + s.paddingRight + border + s.minWidth;
    const long long h = static_cast<long long>(s.paddingTop) + s.paddingBottom + border + s.minHeight;
    return {kaSaturateToInt(std::max<long long>(0, w)), kaSaturateToInt(std::max<long long>(0, h))};
}

KaSize styleMaximumSize(const KaWidget::ResolvedStyleSnapshot_& s) {
    const long long border = borderAllowance(s);
    auto axis = [&](int maximum, int a, int b) {
        // The largest int means "no maximum" and must come through unchanged; negative padding
        // would otherwise turn it into a real limit.
        if (maximum == 0x7fffffff)
            return 0x7fffffff;
        return kaSaturateToInt(std::max<long long>(0, static_cast<long long>(maximum) + a + b + border));
    };
    return {axis(s.maxWidth, s.paddingLeft, s.paddingRight), axis(s.maxHeight, s.paddingTop, s.paddingBottom)};
}

} // namespace

// Returns the widget's cached snapshot, rebuilding it when an input differs. The reference is to a
// member that a later call with another state overwrites, so copy what must outlive such a call.
// Each sheet chain keeps one state only, so asking for two states in turn rebuilds every time.
const KaWidget::ResolvedStyleSnapshot_& KaWidget::resolvedStyleSnapshot_(unsigned stateFlags) const {
    if (stateFlags == kCurrentState)
        stateFlags = styleStateFlags_();
    if (styleDirty_) {
        std::vector<std::uint64_t> chain = styleSheetChain_();
        if (chain != styleSnapshotChain_) {
            // Two snapshots are kept, so switching back to the previous sheets costs no rebuild.
            // With A current and B previous, a new chain B just swaps them; a new chain C swaps,
            // finds B unsuitable and reuses its slot, leaving A as previous.
            std::swap(styleSnapshot_, previousStyleSnapshot_);
            std::swap(styleSnapshotChain_, previousStyleSnapshotChain_);
            if (chain != styleSnapshotChain_) {
                styleSnapshot_.valid = false;
                styleSnapshotChain_ = std::move(chain);
            }
        }
        styleDirty_ = false;
    }
    // Compared in place: this runs for every styled look-up, and a copy of the font or
    // of a long name allocates.
    const KaFont& font = font_;
    const KaString nameCopy = objectNameStorage_ != nullptr ? KaString() : getObjectName();
    const KaString& name = objectNameStorage_ != nullptr ? *objectNameStorage_ : nameCopy;
    // Equal revisions settle the font cheaply. When they differ the fonts themselves are compared,
    // so a font changed and set back still hits.
    if (styleSnapshot_.valid && styleSnapshot_.forState == stateFlags &&
        (styleSnapshot_.baseFontRevision == fontRevision_ || styleSnapshot_.baseFont == font) &&
        styleSnapshot_.baseObjectName == name)
        return styleSnapshot_;
    // getToolSheet may rebuild its merge in place and so is not const, though the look of the
    // widget doesn't change.
    const StyleSheet* sheet = const_cast<KaWidget*>(this)->getToolSheet();
    // Built in a local and stored only at the end, so an exception on the way leaves the old
    // snapshot whole.
    ResolvedStyleSnapshot_ s;
    s.valid = true;
    s.serial = ++styleSnapshotBuilds_;
    s.baseFontRevision = fontRevision_;
    s.forState = stateFlags;
    s.baseFont = font;
    s.baseObjectName = name;
    s.font = font;
    if (sheet != nullptr) {
        auto read = [&](const char* property) { return resolveStyleProperty_(sheet, property, stateFlags); };
        // The three colours also tell whether a rule with pseudo-states gives them.
        auto readWithState = [&](const char* property, bool& fromStateRule) {
            return sheet->resolveProperty_(styleSelectors_(), name, stateFlags, property, &fromStateRule);
        };
        if (const KaString text = readWithState("background-color", s.backgroundFromStateRule); !text.empty()) {
            s.hasBackground = true;
            s.backgroundVisible = true;
            try {
                float alpha = 1.0f;
                s.background = limitChannels(sheet->parseColor(text, &alpha));
                s.backgroundAlpha = alpha;
                s.backgroundVisible = alpha > 0.0f;
            } catch (const std::exception&) {
                // A background that can't be parsed still counts as given, but as an invisible
                // one.
                s.backgroundVisible = false;
                s.backgroundAlpha = 1.0f;
            }
        }
        if (const KaString text = readWithState("border-color", s.borderColorFromStateRule); !text.empty()) {
            s.hasBorderColor = true;
            try {
                float alpha = 1.0f;
                // The alpha is dropped here, as the snapshot holds one only for the background.
                s.borderColor = limitChannels(sheet->parseColor(text, &alpha));
            } catch (const std::exception&) {
            }
        }
        if (const KaString text = read("border-width"); !text.empty()) {
            s.hasBorderWidth = true;
            s.borderWidth = limit(StyleSheet::parsePixelValue(text, s.borderWidth), 0, 20);
        }
        // Only "none" is told apart, in any letter case; it removes the border from both the drawn
        // width and the size limits.
        if (const KaString text = read("border-style"); !text.empty())
            s.borderStyleNone = text.toLower() == "none";
        if (const KaString text = read("border-radius"); !text.empty())
            resolveRadius(sheet, text, s.hasBorderRadius, s.borderRadius);
        if (const KaString text = read("border-top-left-radius"); !text.empty())
            resolveRadius(sheet, text, s.hasTopLeftRadius, s.topLeftRadius);
        if (const KaString text = read("border-top-right-radius"); !text.empty())
            resolveRadius(sheet, text, s.hasTopRightRadius, s.topRightRadius);
        if (const KaString text = read("border-bottom-right-radius"); !text.empty())
            resolveRadius(sheet, text, s.hasBottomRightRadius, s.bottomRightRadius);
        if (const KaString text = read("border-bottom-left-radius"); !text.empty())
            resolveRadius(sheet, text, s.hasBottomLeftRadius, s.bottomLeftRadius);
        if (const KaString text = readWithState("color", s.textColorFromStateRule); !text.empty()) {
            s.hasTextColor = true;
            try {
                float alpha = 1.0f;
                s.textColor = limitChannels(sheet->parseColor(text, &alpha));
            } catch (const std::exception&) {
                // Unlike the background, an unreadable text colour counts as not given, so callers
                // get their fallback.
                s.hasTextColor = false;
            }
        }
        if (const KaString text = read("padding"); !text.empty())
            resolvePadding(text, s);
        // Single sides are read after the shorthand and override it wherever they stand in the
        // sheet: "padding: 4px" with "padding-left: 10px" gives 4, 4, 4 and 10.
        if (const KaString text = read("padding-top"); !text.empty())
            s.paddingTop = StyleSheet::parsePixelValue(text, s.paddingTop);
        if (const KaString text = read("padding-right"); !text.empty())
            s.paddingRight = StyleSheet::parsePixelValue(text, s.paddingRight);
        if (const KaString text = read("padding-bottom"); !text.empty())
            s.paddingBottom = StyleSheet::parsePixelValue(text, s.paddingBottom);
        if (const KaString text = read("padding-left"); !text.empty())
            s.paddingLeft = StyleSheet::parsePixelValue(text, s.paddingLeft);
        // A missing property reads as empty text and takes the fallback: 0 for minimums, the
        // largest int, meaning no limit, for maximums. Negative values become 0.
        s.minWidth = std::max(0, StyleSheet::parsePixelValue(read("min-width"), 0));
        s.minHeight = std::max(0, StyleSheet::parsePixelValue(read("min-height"), 0));
        s.maxWidth = std::max(0, StyleSheet::parsePixelValue(read("max-width"), 0x7fffffff));
        s.maxHeight = std::max(0, StyleSheet::parsePixelValue(read("max-height"), 0x7fffffff));
        if (const KaString text = read("font-family"); !text.empty()) {
            const std::u32string family = fontFamilyFrom(text);
            if (!family.empty() && family != s.font.family)
                s.font.family = family;
        }
        const long long px = StyleSheet::parsePixelValue(read("font-size"), 0);
        // A missing, zero or negative size keeps the size of the widget's own font.
        if (px > 0) {
            const long long scaled = px * 72;
            // Pixels become points at 96 per inch, and adding 48 rounds to the nearest: 13 px
            // gives 936, then 984 / 96 = 10. The result is never below 1.
            s.font.pointSize = scaled < 137 ? 1 : kaSaturateToInt((scaled + 48) / 96);
            s.font.pixelSize = kaSaturateToInt(px);
        }
        if (const KaString text = read("font-weight"); !text.empty())
            s.font.weight = StyleSheet::parseFontWeightValue(text, s.font.weight);
        s.boxShadow = read("box-shadow");
    }
    // Must follow all the reads above, since the limits use the final paddings, border and sizes.
    s.limitMinimum = styleMinimumSize(s);
    s.limitMaximum = styleMaximumSize(s);
    styleSnapshot_ = s;
    return styleSnapshot_;
}

// Returns whether a sheet gives a background. If not, the arguments keep the caller's values; if
// so, visible may still be false.
bool KaWidget::resolveStyledBackground(unsigned state, KaColor& colour, float& alpha, bool& visible) const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    if (s.hasBackground) {
        colour = s.background;
        alpha = s.backgroundAlpha;
        visible = s.backgroundVisible;
    }
    return s.hasBackground;
}

bool KaWidget::resolveStyledBorder(unsigned state, KaColor& colour, int& width_, int& radius) const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    if (s.hasBorderColor)
        colour = s.borderColor;
    if (s.hasBorderWidth)
        width_ = s.borderWidth;
    // Comes after the width, so "border-style: none" wins over any border-width.
    if (s.borderStyleNone)
        width_ = 0;
    if (s.hasBorderRadius)
        radius = s.borderRadius;
    return s.hasBorderColor || s.hasBorderWidth || s.borderStyleNone || s.hasBorderRadius;
}

// Changes only corners with a property of their own. A plain border-radius isn't spread to them,
// so callers should fill the arguments with the general radius first.
void KaWidget::resolveStyledBorderCorners(unsigned state, int& topLeft, int& topRight, int& bottomRight,
                                          int& bottomLeft) const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    if (s.hasTopLeftRadius)
        topLeft = s.topLeftRadius;
    if (s.hasTopRightRadius)
        topRight = s.topRightRadius;
    if (s.hasBottomRightRadius)
        bottomRight = s.bottomRightRadius;
    if (s.hasBottomLeftRadius)
        bottomLeft = s.bottomLeftRadius;
}

KaColor KaWidget::resolveStyledTextColor(unsigned state, const KaColor& fallback) const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    return s.hasTextColor ? s.textColor : fallback;
}

KaStylePadding KaWidget::resolveStyledPadding(unsigned state) const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    return {s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft};
}

// The widget's own font with only the parts a sheet gives replaced, so it is usable without any
// sheet.
KaFont KaWidget::resolveStyledFont(unsigned state) const {
    return resolvedStyleSnapshot_(state).font;
}

KaString KaWidget::resolveStyledBoxShadow(unsigned state) const {
    return resolvedStyleSnapshot_(state).boxShadow;
}

// Tells whether a rule with pseudo-states supplies the property. The three colours are answered
// from the snapshot; any other property is resolved against the merged sheet on each call.
bool KaWidget::hasExplicitStyledStateProperty(unsigned state, const KaString& property) const {
    if (property == "background-color")
        return resolvedStyleSnapshot_(state).backgroundFromStateRule;
    if (property == "border-color")
        return resolvedStyleSnapshot_(state).borderColorFromStateRule;
    if (property == "color")
        return resolvedStyleSnapshot_(state).textColorFromStateRule;
    if (state == kCurrentState)
        state = styleStateFlags_();
    const StyleSheet* sheet = const_cast<KaWidget*>(this)->getToolSheet();
    bool explicitState = false;
    sheet->resolveProperty_(styleSelectors_(), getObjectName(), state, property, &explicitState);
    return explicitState;
}

KaSize KaWidget::resolvedStyleMinimumSize_() const {
    return resolvedStyleSnapshot_(kCurrentState).limitMinimum;
}

KaSize KaWidget::resolvedStyleMaximumSize_() const {
    return resolvedStyleSnapshot_(kCurrentState).limitMaximum;
}

// Gives both limits from one snapshot look-up, so they belong to the same state.
KaWidget::StyleSizeLimits_ KaWidget::resolvedStyleSizeLimits_() const {
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(kCurrentState);
    return {s.limitMinimum, s.limitMaximum};
}

// The sheet passed in serves only as a switch: null leaves everything alone, while the values come
// from the widget's own merged sheet.
void KaWidget::resolveBorder(const StyleSheet* sheet, KaColor& colour, int& width_, int& radius) const {
    if (sheet == nullptr)
        return;
    resolveStyledBorder(kCurrentState, colour, width_, radius);
}
