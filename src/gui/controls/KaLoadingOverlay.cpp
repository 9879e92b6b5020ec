/*
 * Covers its parent with a backdrop, a panel, an animated spinner and a caption while it is
 * active, and can take the keyboard focus and swallow input meanwhile. Activation fits the overlay
 * to the parent, shows it, captures the focus and starts a timer; a tick advances spinnerPhase_
 * and requests a repaint, which lays everything out anew from sheet, properties and caption.
 * Deactivating or hiding stops the timer and hands the focus back. Showing, hiding and moving the
 * focus can run outside handlers that destroy the overlay, so the code around those calls checks
 * that it still lives.
 */
#include "gui/controls/KaLoadingOverlay.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaTimer.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/StyleSheet.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <numbers>

// The lookups below ask the sheet before the property, so a key listed here outranks the property
// it corresponds to.
const char* const KaLoadingOverlay::kDefaultStyleSheet = "\n"
                                                         "        KaLoadingOverlay {\n"
                                                         "            background-color: rgba(7, 11, 19, 0.42);\n"
                                                         "            panel-background-color: rgba(15, 23, 42, 0.92);\n"
                                                         "            panel-border-color: rgba(148, 163, 184, 0.28);\n"
                                                         "            panel-shadow-color: rgba(2, 6, 23, 0.40);\n"
                                                         "            color: rgb(241, 245, 249);\n"
                                                         "            spinner-color: rgb(125, 211, 252);\n"
                                                         "            spinner-trail-color: rgba(148, 163, 184, 0.18);\n"
                                                         "            spinner-glow-color: rgba(56, 189, 248, 0.34);\n"
                                                         "            spinner-style: segments;\n"
                                                         "            spinner-size: 68px;\n"
                                                         "            spinner-thickness: 6px;\n"
                                                         "            spinner-segment-count: 12;\n"
                                                         "            spinner-segment-length: 18px;\n"
                                                         "            spinner-sweep: 220;\n"
                                                         "            box-width: 178px;\n"
                                                         "            box-min-height: 154px;\n"
                                                         "            box-padding: 26px;\n"
                                                         "            box-spacing: 16px;\n"
                                                         "            box-radius: 26px;\n"
                                                         "        }\n"
                                                         "    ";

namespace {

constexpr double kPi = std::numbers::pi;
// The height of the caption's box when its text takes one or two lines.
constexpr long long kCaptionLineBox = 38;

// Where the caption's trailing dots start (its size when it has none).
std::size_t animatedStem(const KaString& caption) {
    // "Loading.." gives 7, a caption of dots alone gives 0.
    std::size_t stem = caption.size();
    while (stem > 0 && caption[stem - 1] == '.')
        --stem;
    return stem;
}

// NaN becomes 0, and the value is clamped before the cast because converting a double outside the
// int range is undefined.
int roundInt(double value) {
    if (!(value == value))
        return 0;
    return static_cast<int>(std::clamp(std::round(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

KaString trimmed(const KaString& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return KaString(std::string_view(text).substr(begin, end - begin));
}

// Changes ASCII letters only, so the bytes of longer UTF-8 characters pass through as they are.
KaString lowered(KaString text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool contains(const KaString& text, const char* part) {
    return std::string_view(text).find(part) != std::string_view::npos;
}

// Drops the alpha; used where a colour must appear at full strength, such as the caption and the
// spinner's solid dots.
KaColor opaque(const KaLoadingOverlay::ColorSpec_& c) {
    return {std::clamp(c.red, 0, 255), std::clamp(c.green, 0, 255), std::clamp(c.blue, 0, 255)};
}

KaLoadingOverlay::ColorSpec_ withAlpha(const KaLoadingOverlay::ColorSpec_& c, double alpha) {
    return {c.red, c.green, c.blue, static_cast<float>(alpha)};
}

} // namespace

// While the base constructor runs, a virtual call cannot reach this class's newParentEvent, so the
// parent given here has to be observed explicitly.
KaLoadingOverlay::KaLoadingOverlay(KaWidget* parent) : KaWidget(parent) {
    initDefaults_();
    // A resized parent stays covered: the first parent is followed too.
    observeParent_(parent);
}

// The resize and the style calls come before the timer exists, which is one reason why the
// handlers test animationTimer_ for null. The final hide leaves a new overlay invisible until it
// is activated or shown.
void KaLoadingOverlay::initDefaults_() {
    resize(180, 160);
    if (getFocusPolicy() != FocusPolicyEnum::Accept)
        setFocusPolicy(FocusPolicyEnum::Accept);
    if (getCursor() != CursorType::Arrow)
        setCursor(CursorType::Arrow);
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 10;
    font.pixelSize = 0;
    font.weight = 500;
    font.italic = false;
    font.underline = false;
    setFont(font);
    setStyleSheet(kDefaultStyleSheet);
    // The unclamped interval given here does not last: both places that start the timer set the
    // clamped one first.
    animationTimer_ = new KaTimer(this, getAnimationInterval());
    KaObject::connect(animationTimer_, &KaTimer::timeout, this, [this]() { tick_(); });
    hide();
}

KaLoadingOverlay::~KaLoadingOverlay() {
    if (animationTimer_ != nullptr && animationTimer_->isActive())
        animationTimer_->stop();
    // Cuts the resize connection, so that a later resize of the parent cannot call into the
    // destroyed overlay.
    if (KaWidget* observed = liveObservedParent_())
        KaObject::disconnect(observed, this);
    observedParent_ = nullptr;
    observedObject_ = nullptr;
    // In a parent's teardown the focus target may be a widget of the dying window: give
    // the focus back only while both the parent and the target live.
    KaObject* up = parent();
    if (up != nullptr && !KaObject::isLive(up)) {
        removeFocusOwnerEntriesForWidget_(this);
        focusRestoreTarget_ = nullptr;
        focusTargetObject_ = nullptr;
        return;
    }
    releaseFocusCapture_();
}

// observedObject_ and observedParent_ stand for the same widget and are set and cleared together.
// Liveness is checked through the first before the second is read; the focus target below follows
// the same pattern.
KaWidget* KaLoadingOverlay::liveObservedParent_() const {
    return observedObject_ != nullptr && KaObject::isLive(observedObject_) ? observedParent_.data() : nullptr;
}

KaWidget* KaLoadingOverlay::liveFocusTarget_() const {
    return focusTargetObject_ != nullptr && KaObject::isLive(focusTargetObject_) ? focusRestoreTarget_.data() : nullptr;
}

// ---- Hooks -----------------------------------------------------------------------

void KaLoadingOverlay::on_Active_changed(const bool& active) {
    // Taken before any call that may run outside handlers. Checking pointer and serial together
    // also rules out a new object that happens to sit at the same address.
    const std::uint64_t serial = this->serial();
    if (active) {
        // Fitted before show, so the overlay does not appear at its old size first.
        if (getAutoFillParent())
            syncToParent_();
        show();
        if (!isLive(this, serial))
            return;
        // showEvent may already have done both steps. Repeating them changes nothing:
        // captureFocus_ does not record the overlay as its own target, and startTimerIfDue_ leaves
        // a running timer alone.
        if (getBlockInput())
            captureFocus_();
        startTimerIfDue_();
    } else {
        if (animationTimer_ != nullptr && animationTimer_->isActive())
            animationTimer_->stop();
        // Done before hide; when hideEvent calls it again, the target is already cleared and
        // nothing is handed over twice.
        releaseFocusCapture_();
        if (!isLive(this, serial))
            return;
        hide();
        if (!isLive(this, serial))
            return;
    }
    update();
}

// Turning the option off leaves the geometry as it is.
void KaLoadingOverlay::on_AutoFillParent_changed(const bool& fill) {
    if (fill)
        syncToParent_();
}

// An overlay that is inactive or hidden has no focus to take or return yet; activation and
// showEvent read the property when the time comes.
void KaLoadingOverlay::on_BlockInput_changed(const bool& block) {
    if (getActive() && isVisibleInHierarchy()) {
        if (block)
            captureFocus_();
        else
            releaseFocusCapture_();
    }
    update();
}

void KaLoadingOverlay::on_AnimationInterval_changed(const int&) {
    if (animationTimer_ == nullptr)
        return;
    // A stopped timer just takes the new interval. One that should be running is restarted below,
    // so that the change applies at once and not after the next start.
    if (!animationTimer_->isActive())
        animationTimer_->setInterval(clampedInterval_());
    if (getActive() && getShowSpinner() && isVisibleInHierarchy()) {
        animationTimer_->stop();
        animationTimer_->setInterval(clampedInterval_());
        animationTimer_->start();
    }
    update();
}

// For properties that the paint reads afresh: the generated hook keeps no copy and only asks for a
// repaint.
#define KA_OVERLAY_REPAINT_HOOK(Type, Name)                                                                            \
    void KaLoadingOverlay::on_##Name##_changed(const Type&) {                                                          \
        update();                                                                                                      \
    }
// The timer serves only the spinner, so it stops with it. The tooltip is checked again because the
// spinner's height and spacing become room for caption lines, or are taken from them.
void KaLoadingOverlay::on_ShowSpinner_changed(const bool& spinner) {
    if (!spinner && animationTimer_ != nullptr && animationTimer_->isActive())
        animationTimer_->stop();
    syncCaptionToolTip_();
    if (spinner)
        startTimerIfDue_();
    update();
}

KA_OVERLAY_REPAINT_HOOK(bool, ShowBackdrop)
KA_OVERLAY_REPAINT_HOOK(bool, ShowPanel)
KA_OVERLAY_REPAINT_HOOK(KaString, OverlayColor)
KA_OVERLAY_REPAINT_HOOK(KaString, PanelColor)
KA_OVERLAY_REPAINT_HOOK(KaString, PanelBorderColor)
KA_OVERLAY_REPAINT_HOOK(KaString, PanelShadowColor)
KA_OVERLAY_REPAINT_HOOK(KaString, SpinnerColor)
KA_OVERLAY_REPAINT_HOOK(KaString, SpinnerTrailColor)
KA_OVERLAY_REPAINT_HOOK(KaString, SpinnerGlowColor)
KA_OVERLAY_REPAINT_HOOK(KaString, SpinnerStyle)
KA_OVERLAY_REPAINT_HOOK(KaString, TextColor)
KA_OVERLAY_REPAINT_HOOK(int, SpinnerSize)
KA_OVERLAY_REPAINT_HOOK(int, SpinnerThickness)
KA_OVERLAY_REPAINT_HOOK(int, SegmentCount)
KA_OVERLAY_REPAINT_HOOK(int, SegmentLength)
KA_OVERLAY_REPAINT_HOOK(int, SpinnerSweepDegrees)
KA_OVERLAY_REPAINT_HOOK(int, AnimationStep)
KA_OVERLAY_REPAINT_HOOK(int, BoxWidth)
KA_OVERLAY_REPAINT_HOOK(int, BoxMinHeight)
KA_OVERLAY_REPAINT_HOOK(int, BoxPadding)
KA_OVERLAY_REPAINT_HOOK(int, BoxSpacing)
KA_OVERLAY_REPAINT_HOOK(int, BoxRadius)
#undef KA_OVERLAY_REPAINT_HOOK

void KaLoadingOverlay::on_Text_changed(const KaString&) {
    syncCaptionToolTip_();
    update();
}

// ---- Activation, parent and focus ------------------------------------------------

bool KaLoadingOverlay::isBlocking() const {
    // The input handlers swallow events only while this holds. An active overlay hidden by an
    // ancestor blocks nothing.
    return getActive() && getBlockInput() && isVisibleInHierarchy();
}

int KaLoadingOverlay::clampedInterval_() const {
    // Keeps the interval within 12 to 1000: a property of 0 gives 12, one of 5000 gives 1000.
    return std::max(12, std::min(getAnimationInterval(), 1000));
}

// Does nothing unless the overlay is active, visible, showing its spinner and not yet ticking,
// which is why every paint can call it.
void KaLoadingOverlay::startTimerIfDue_() {
    if (animationTimer_ == nullptr || !getActive() || !getShowSpinner() || !isVisibleInHierarchy() ||
        animationTimer_->isActive())
        return;
    animationTimer_->setInterval(clampedInterval_());
    animationTimer_->start();
}

// Takes the parent's whole area from its origin; a parent that is no widget leaves the geometry
// alone.
void KaLoadingOverlay::syncToParent_() {
    auto* up = dynamic_cast<KaWidget*>(parent());
    if (up == nullptr)
        return;
    const int w = up->width;
    const int h = up->height;
    move(0, 0);
    resize(w, h);
}

void KaLoadingOverlay::captureFocus_() {
    KaWidget* top = topLevelWidget_();
    KaWidget* focused = top->findFocusedWidgetInHierarchy_();
    // If the overlay already holds the focus, the target remembered earlier is kept; recording the
    // overlay itself would lose the widget to return to.
    if (focused != nullptr && focused != this) {
        focusRestoreTarget_ = focused;
        focusTargetObject_ = focused;
    }
    requestFocusOwnership_();
}

void KaLoadingOverlay::releaseFocusCapture_() {
    const std::uint64_t serial = this->serial();
    if (getFocus()) {
        removeFocusOwnerEntriesForWidget_(this);
        setFocusState_(false);
        if (!isLive(this, serial))
            return;
    }
    // Looked up only after the focus change above, whose handlers may have destroyed the target.
    // The fields are cleared before the hand-over, so a nested call finds nothing left to restore.
    KaWidget* target = liveFocusTarget_();
    focusRestoreTarget_ = nullptr;
    focusTargetObject_ = nullptr;
    if (target != nullptr && target != this && target->isVisibleInHierarchy())
        target->requestFocusOwnership_();
}

void KaLoadingOverlay::observeParent_(KaWidget* parentWidget) {
    observedParent_ = parentWidget;
    observedObject_ = parentWidget;
    if (parentWidget == nullptr)
        return;
    // The captured pointer is compared with the parent observed now, so a connection that outlives
    // a change of parent does nothing.
    KaObject::connect(parentWidget, &KaWidget::resized, this, [this, parentWidget](int, int) {
        if (liveObservedParent_() == parentWidget && getAutoFillParent())
            syncToParent_();
    });
}

void KaLoadingOverlay::newParentEvent(KaObject* newParent) {
    KaWidget::newParentEvent(newParent);
    auto* parentWidget = dynamic_cast<KaWidget*>(newParent);
    // Reconnects only when the parent really differs; connecting again to the same one would run
    // the resize handler twice.
    if (parentWidget != liveObservedParent_()) {
        if (KaWidget* old = liveObservedParent_())
            KaObject::disconnect(old, this);
        observedParent_ = nullptr;
        observedObject_ = nullptr;
        observeParent_(parentWidget);
    }
    if (getAutoFillParent())
        syncToParent_();
}

// The size is synced even for an inactive overlay, but the timer and the focus are left alone
// then: a plain show only displays it.
void KaLoadingOverlay::showEvent(Event*) {
    if (getAutoFillParent())
        syncToParent_();
    if (!getActive())
        return;
    startTimerIfDue_();
    if (getBlockInput())
        captureFocus_();
}

// Active stays set, so when the overlay is shown again showEvent resumes the animation and takes
// the focus back.
void KaLoadingOverlay::hideEvent(Event*) {
    if (animationTimer_ != nullptr && animationTimer_->isActive())
        animationTimer_->stop();
    releaseFocusCapture_();
}

// A new size changes the caption's line width and its room, and with them whether the text is cut.
void KaLoadingOverlay::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    syncCaptionToolTip_();
    update();
}

// ---- Input -----------------------------------------------------------------------

void KaLoadingOverlay::keyPressEvent(KeyEvent* event) {
    // Key events do not go on to the base class in either case; while the overlay is not blocking,
    // the event is simply left as it came.
    if (event != nullptr && isBlocking())
        event->accept();
}

void KaLoadingOverlay::keyReleaseEvent(KeyEvent* event) {
    if (event != nullptr && isBlocking())
        event->accept();
}

// Accepting the event ends its handling here. A null event or an overlay that is not blocking
// takes the base class's path, as in the release, double-click and wheel handlers.
void KaLoadingOverlay::mousePressEvent(MouseEvent* event) {
    if (event != nullptr && isBlocking())
        event->accept();
    else
        KaWidget::mousePressEvent(event);
}

void KaLoadingOverlay::mouseReleaseEvent(MouseEvent* event) {
    if (event != nullptr && isBlocking())
        event->accept();
    else
        KaWidget::mouseReleaseEvent(event);
}

void KaLoadingOverlay::mouseDoubleClickEvent(MouseEvent* event) {
    if (event != nullptr && isBlocking())
        event->accept();
    else
        KaWidget::mouseDoubleClickEvent(event);
}

void KaLoadingOverlay::wheelEvent(WheelEvent* event) {
    if (event != nullptr && isBlocking())
        event->accept();
    else
        KaWidget::wheelEvent(event);
}

void KaLoadingOverlay::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (!isBlocking()) {
        KaWidget::mouseMoveEvent(event);
        return;
    }
    // The base handler is skipped while blocking, so hover is tracked here. The right and bottom
    // edges are exclusive: x equal to width is outside.
    const bool inside = event->x >= 0 && event->x < width && event->y >= 0 && event->y < height;
    setHover(inside);
    event->accept();
}

// ---- Style resolution ------------------------------------------------------------

StyleSheet* KaLoadingOverlay::sheet_() const {
    return const_cast<KaLoadingOverlay*>(this)->getToolSheet();
}

KaString KaLoadingOverlay::styleValue_(const KaString& key) const {
    const StyleSheet* sheet = sheet_();
    if (key.empty() || sheet == nullptr)
        return {};
    KaList<KaString> selectors = classHierarchy();
    // The names are appended only when missing. The search below runs from the back, so an
    // appended name is asked before the rest of the hierarchy.
    for (const char* name : {"KaLoadingOverlay", "KaWidget"})
        if (std::find(selectors.begin(), selectors.end(), KaString(name)) == selectors.end())
            selectors.push_back(name);
    // The least derived selector with an answer wins.
    for (auto it = selectors.rbegin(); it != selectors.rend(); ++it) {
        if (it->empty())
            continue;
        KaString value = sheet->getStyleProperty(*it, key);
        if (!value.empty())
            return value;
    }
    return {};
}

// The first key with a non-empty value wins, in the order given. An empty key yields nothing,
// which lets callers pass fewer than three names.
KaString KaLoadingOverlay::firstStyleValue_(const KaString& a, const KaString& b, const KaString& c) const {
    for (const KaString* key : {&a, &b, &c}) {
        KaString value = styleValue_(*key);
        if (!value.empty())
            return value;
    }
    return {};
}

// A style value outranks the property, and the property is the parser's default. The fallback
// counts only if property and result are both 0: property 0 without a style gives 68 for the
// spinner size, whereas a parsed 0 beside a property of 40 stays 0 and is raised to 18 by the
// caller's clamp.
int KaLoadingOverlay::resolveMetric_(const KaString& key, int property, int fallback, const KaString& second,
                                     const KaString& third) const {
    const KaString text = firstStyleValue_(key, second, third);
    const int value = text.empty() ? property : StyleSheet::parsePixelValue(text, property);
    return property == 0 && value == 0 ? fallback : value;
}

// Tries the sheet's keys, then the property's text, then the fallback. The property's text also
// needs the sheet, whose parser reads it, so without a sheet the result is the fallback.
KaLoadingOverlay::ColorSpec_ KaLoadingOverlay::resolveColor_(const KaString& key, const KaString& property,
                                                             const ColorSpec_& fallback, const KaString& second) const {
    KaString text = firstStyleValue_(key, second, {});
    if (text.empty())
        text = property;
    if (text.empty())
        return fallback;
    const StyleSheet* sheet = sheet_();
    if (sheet == nullptr)
        return fallback;
    try {
        float alpha = 1.0f;
        const KaColor parsed = sheet->parseColor(text, &alpha);
        // NaN would pass through the clamp below unchanged, so it is replaced first, here by full
        // opacity.
        if (!(alpha == alpha))
            alpha = 1.0f;
        return {std::clamp(parsed.red, 0, 255), std::clamp(parsed.green, 0, 255), std::clamp(parsed.blue, 0, 255),
                std::clamp(alpha, 0.0f, 1.0f)};
    } catch (const std::exception&) {
        return fallback;
    }
}

// Blends the colour over black, because the painter draws without alpha. The panel's 15, 23, 42 at
// 0.92 becomes 14, 21, 39. A NaN alpha counts as 0 and gives black.
KaColor KaLoadingOverlay::approximateAlphaColor_(const ColorSpec_& colour) {
    const double alpha = colour.alpha == colour.alpha ? std::clamp(static_cast<double>(colour.alpha), 0.0, 1.0) : 0.0;
    const auto channel = [alpha](int value) { return std::clamp(roundInt(value * alpha), 0, 255); };
    return {channel(colour.red), channel(colour.green), channel(colour.blue)};
}

KaString KaLoadingOverlay::resolveSpinnerStyle_() const {
    KaString text = firstStyleValue_("spinner-style", "spinner-variant", {});
    if (text.empty())
        text = getSpinnerStyle();
    text = lowered(trimmed(text));
    if (text.empty())
        return "segments";
    // Tested before the ring words, since "minimal-ring" contains "ring" as well and would
    // otherwise end up as the plain ring.
    if (contains(text, "minimal") || contains(text, "sob") || contains(text, "subtle"))
        return "minimal-ring";
    if (contains(text, "ring") || contains(text, "arc") || contains(text, "trail"))
        return "ring";
    return "segments";
}

// ---- Layout and painting ---------------------------------------------------------

KaLoadingOverlay::LayoutSpec_ KaLoadingOverlay::layoutSpec_() const {
    // Painting and the tooltip both take their geometry from here, so they agree on whether the
    // caption is cut. Sums run in 64 bits and are narrowed when stored. With the sheet's defaults,
    // a one-line caption and an 800 by 600 overlay, the panel is 178 by 174 at 311, 213 and the
    // spinner sits at 366, 239.
    LayoutSpec_ spec;
    const long long W = width;
    const long long H = height;
    const KaString caption = trimmed(getText());
    spec.hasText = !caption.empty();
    const long long spinner =
        getShowSpinner() ? std::clamp(resolveMetric_("spinner-size", getSpinnerSize(), 68), 18, 320) : 0;
    const long long padding = std::clamp(resolveMetric_("box-padding", getBoxPadding(), 26), 8, 80);
    const long long spacing =
        getShowSpinner() ? std::clamp(resolveMetric_("box-spacing", getBoxSpacing(), 16), 4, 48) : 0;
    const long long minWidth = spinner + 2 * padding;
    // At least the spinner with its padding, at most 640. The clamps above limit that minimum to
    // 320 + 160 = 480, so the cap cannot cut into the spinner.
    const long long boxWidth = std::min<long long>(
        std::max<long long>(resolveMetric_("box-width", getBoxWidth(), kaSaturateToInt(minWidth + 18)), minWidth), 640);
    const long long minHeight = resolveMetric_("box-min-height", getBoxMinHeight(), 154);
    // The caption's box: one line box, or as many lines as its text wraps into, up to what
    // the overlay's height leaves under the spinner.
    long long captionHeight = kCaptionLineBox;
    if (spec.hasText) {
        // The caption may use what is left of the panel's greatest possible height: in an overlay
        // 600 high, 600 - 52 - 68 - 16 = 464. Without a panel the overlay's own size sets the
        // limits.
        const long long panelWidth = getShowPanel() ? std::min(boxWidth, W) : W;
        const long long tallest = getShowPanel() ? std::min<long long>(H, 640) : H;
        fitCaption_(spec, caption, std::max<long long>(0, panelWidth - 2 * padding),
                    tallest - 2 * padding - spinner - spacing);
        // Short captions keep the fixed box, so one line or two small ones do not change the
        // panel's height. Three lines of 20 need 60 and make it grow.
        captionHeight = std::max<long long>(kCaptionLineBox,
                                            static_cast<long long>(spec.captionLines.size()) * spec.captionLineHeight);
    }
    const long long content = spec.hasText ? spinner + spacing + captionHeight : spinner;
    const long long needed = content + 2 * padding;
    KaRect panel{0, 0, width, height};
    if (getShowPanel()) {
        // The minimum height is clamped, but the content's need is not: the default content takes
        // 68 + 16 + 38 + 52 = 174 and exceeds the styled 154.
        const long long panelHeight = std::max(std::clamp<long long>(minHeight, 72, 640), needed);
        // Negative when the box is larger than the overlay; the panel then starts at 0 and is cut
        // to the overlay's size.
        const long long dx = W - boxWidth;
        const long long dy = H - panelHeight;
        panel = {dx < 2 ? 0 : kaSaturateToInt(dx / 2), dy < 2 ? 0 : kaSaturateToInt(dy / 2),
                 kaSaturateToInt(std::min(boxWidth, W)), kaSaturateToInt(std::min(panelHeight, H))};
    }
    spec.panelRect = panel;
    // Centres the content vertically but keeps at least the padding above it, so in a panel that
    // was cut short the content starts below the top edge and not above it.
    const long long gap = std::max<long long>((static_cast<long long>(panel.height) - content) / 2, padding);
    const long long sx = static_cast<long long>(panel.width) - spinner;
    spec.spinnerRect = {kaSaturateToInt(panel.x + (sx < 2 ? 0 : sx / 2)), kaSaturateToInt(panel.y + gap),
                        kaSaturateToInt(spinner), kaSaturateToInt(spinner)};
    if (spec.hasText)
        spec.textRect = {kaSaturateToInt(panel.x + padding), kaSaturateToInt(panel.y + gap + spinner + spacing),
                         kaSaturateToInt(std::max<long long>(0, panel.width - 2 * padding)),
                         kaSaturateToInt(captionHeight)};
    return spec;
}

void KaLoadingOverlay::fitCaption_(LayoutSpec_& spec, const KaString& caption, long long width, long long room) const {
    const int lineHeight = KaWidgetPlatformAdapter::textLineHeight(nativeHandle, getFont());
    // Returning here leaves captionLines empty, which paintText_ takes as the sign to draw the
    // caption in one call.
    if (lineHeight <= 0 || width <= 0)
        return;
    // An animated ellipsis is laid out with all three dots, so that the lines stay put
    // while the dots come and go.
    const std::size_t stem = animatedStem(caption);
    // A caption without dots is included: "Loading" and "Loading." are both laid out as
    // "Loading...". With four dots or more the text is taken as it stands.
    const KaString laidOut = caption.size() - stem <= 3 ? caption.substr(0, stem) + "..." : caption;
    // 464 px of room at 20 px a line allow 23 lines. Even with no room or a negative one, one line
    // remains.
    const int maxLines = static_cast<int>(std::clamp<long long>(room / lineHeight, 1, 64));
    CaptionLinesCache_& cache = captionLines_;
    // The layout runs twice in a paint and again for the tooltip, so wrapping is repeated only
    // when something it depends on has changed. Whatever else comes to affect the wrapping must
    // join this key.
    if (cache.text != laidOut || cache.width != width || cache.maxLines != maxLines ||
        cache.fontRevision != fontRevision_) {
        const KaFittedTextLines fitted = kaFitTextLines(
            laidOut, width, maxLines, KaWidgetPlatformAdapter::textLineMeasure(nativeHandle, getFont(), 0));
        cache = {laidOut, width, maxLines, fontRevision_, fitted.lines, fitted.whole};
    }
    spec.captionLines = cache.lines;
    spec.captionLineHeight = lineHeight;
    spec.captionWhole = cache.whole;
}

bool KaLoadingOverlay::captionShortened() const {
    const LayoutSpec_ spec = layoutSpec_();
    // The text test comes first because captionWhole is filled in only for a caption that has
    // text.
    return spec.hasText && !spec.captionWhole;
}

// The tooltip shows the full caption while the panel cuts it, and is empty otherwise. Any other
// text set as the overlay's tooltip is replaced.
void KaLoadingOverlay::syncCaptionToolTip_() {
    const KaString tip = captionShortened() ? trimmed(getText()) : KaString();
    if (tip != getToolTips())
        setToolTips(tip);
}

void KaLoadingOverlay::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr)
        return;
    // A paint proves the overlay is on screen, however it got there.
    startTimerIfDue_();
    paintFallback_(event->painter);
    paintText_(event->painter);
}

void KaLoadingOverlay::paintFallback_(KaPainter* painter) {
    if (painter == nullptr)
        return;
    const LayoutSpec_ layout = layoutSpec_();
    if (getShowBackdrop()) {
        // Painted as a solid colour: 7, 11, 19 at 0.42 turns into 3, 5, 8.
        const KaColor backdrop = approximateAlphaColor_(
            resolveColor_("background-color", getOverlayColor(), {7, 11, 19, 0.42f}, "overlay-color"));
        painter->fillRect({0, 0, width, height}, backdrop, backdrop, 0);
    }
    if (getShowPanel()) {
        // Does not go through resolveMetric_, so a radius of 0 stays 0 and gives square corners
        // instead of a fallback.
        int radius = getBoxRadius();
        const KaString radiusText = firstStyleValue_("box-radius", "panel-radius", "border-radius");
        if (!radiusText.empty())
            radius = StyleSheet::parsePixelValue(radiusText, getBoxRadius());
        radius = std::clamp(radius, 0, 80);
        const KaRect& p = layout.panelRect;
        const KaColor shadow = approximateAlphaColor_(
            resolveColor_("panel-shadow-color", getPanelShadowColor(), {2, 6, 23, 0.40f}, "shadow-color"));
        // The shadow is the panel's shape moved 4 right and 8 down. It has to be drawn before the
        // panel, which then covers all but the shifted edges.
        painter->fillRoundedRect({kaSaturateToInt(p.x + 4LL), kaSaturateToInt(p.y + 8LL), p.width, p.height}, radius,
                                 shadow, shadow, 0);
        const KaColor fill =
            approximateAlphaColor_(resolveColor_("panel-background-color", getPanelColor(), {15, 23, 42, 0.92f}));
        const KaColor border = approximateAlphaColor_(
            resolveColor_("panel-border-color", getPanelBorderColor(), {148, 163, 184, 0.28f}, "border-color"));
        painter->fillRoundedRect(p, radius, fill, border, 1);
    }
    if (!getShowSpinner())
        return;
    if (resolveSpinnerStyle_() == "segments")
        paintSpinnerFallback_(painter, layout.spinnerRect);
    else
        paintRingSpinnerFallback_(painter, layout.spinnerRect);
}

void KaLoadingOverlay::paintText_(KaPainter* painter) {
    const LayoutSpec_ layout = layoutSpec_();
    if (painter == nullptr || !layout.hasText)
        return;
    const KaColor colour = opaque(resolveColor_("color", getTextColor(), {241, 245, 249, 1.0f}));
    const KaString text = trimmed(getText());
    const KaRect& box = layout.textRect;
    if (layout.captionLines.empty()) {
        painter->drawText(box, text, KaFlagSet<DrawTextFormat>(17u), colour, getFont());
        return;
    }
    // Each line centred; an animated ellipsis keeps its words still: its line is centred
    // as if all three dots were there and drawn from that left edge.
    const std::size_t stem = animatedStem(text);
    // The dots to take away again after layout: "Loading." has one of three, so 7 + 3 - 8 = 2. A
    // shortened caption keeps its ellipsis whole, because there it marks the cut.
    const std::size_t missingDots = layout.captionWhole && stem + 3 >= text.size() ? stem + 3 - text.size() : 0;
    const KaTextLineMeasure measure = KaWidgetPlatformAdapter::textLineMeasure(nativeHandle, getFont(), 0);
    long long top = box.y;
    for (std::size_t index = 0; index < layout.captionLines.size(); ++index) {
        std::string line = layout.captionLines[index];
        // Measured before the dots are removed, so x stays the same on every tick of the ellipsis.
        const long long lineWidth = measure.width(line);
        const long long x = box.x + std::max<long long>(0, (box.width - lineWidth) / 2);
        if (index + 1 == layout.captionLines.size())
            for (std::size_t dot = 0; dot < missingDots && !line.empty() && line.back() == '.'; ++dot)
                line.pop_back();
        // Removing dots can empty a line that held nothing else. It is not drawn, but its height
        // still counts.
        if (!line.empty())
            painter->drawText({kaSaturateToInt(x), kaSaturateToInt(top),
                               kaSaturateToInt(std::max<long long>(0, box.x + box.width - x)),
                               layout.captionLineHeight},
                              KaString(line), KaFlagSet<DrawTextFormat>(0u), colour, getFont());
        top += layout.captionLineHeight;
    }
}

// The divisor for the phase and for the angles, so the lower bound of 6 also rules out a division
// by zero.
int KaLoadingOverlay::segmentCount_() const {
    return std::clamp(resolveMetric_("spinner-segment-count", getSegmentCount(), 12), 6, 32);
}

void KaLoadingOverlay::paintSpinnerFallback_(KaPainter* painter, const KaRect& rect) {
    if (painter == nullptr)
        return;
    const int w = rect.width;
    const int h = rect.height;
    const long long cx = rect.x + static_cast<long long>(w) / 2;
    const long long cy = rect.y + static_cast<long long>(h) / 2;
    const int n = segmentCount_();
    const int t = std::clamp(resolveMetric_("spinner-thickness", getSpinnerThickness(), 6), 2, 24);
    const ColorSpec_ S = resolveColor_("spinner-color", getSpinnerColor(), {125, 211, 252, 1.0f}, "accent-color");
    const ColorSpec_ T = resolveColor_("spinner-trail-color", getSpinnerTrailColor(), {148, 163, 184, 0.18f});
    const ColorSpec_ G = resolveColor_("spinner-glow-color", getSpinnerGlowColor(), {56, 189, 248, 0.34f});
    // No longer than half the spinner's width, so a long segment cannot reach past the centre.
    const int length =
        std::min(std::clamp(resolveMetric_("spinner-segment-length", getSegmentLength(), 18), 6, 96), w / 2);
    // At size 68 and length 18 the segments run from radius 14 to 32. The inner radius is at least
    // 3, which keeps the lines apart at the centre.
    const double ro = std::min(w, h) * 0.5 - 2;
    const double ri = std::max(ro - length, 3.0);
    const KaColor black{0, 0, 0};
    // The glow is two solid discs, 80 and 53 wide at size 68 and thickness 6. The wide one goes
    // first so that the brighter one lies on top, and both lie under the segments.
    const long long D = std::max<long long>(std::min(w, h) + 2LL * t, 10);
    painter->fillEllipse(
        {kaSaturateToInt(cx - D / 2), kaSaturateToInt(cy - D / 2), kaSaturateToInt(D), kaSaturateToInt(D)},
        approximateAlphaColor_(withAlpha(G, G.alpha * 0.24)), black, 0);
    painter->fillEllipse({kaSaturateToInt(cx - D / 3), kaSaturateToInt(cy - D / 3), kaSaturateToInt(2 * D / 3),
                          kaSaturateToInt(2 * D / 3)},
                         approximateAlphaColor_(withAlpha(G, G.alpha * 0.38)), black, 0);
    for (int i = 0; i < n; ++i) {
        // How many segments i trails the head, 0 for the head itself. C++ keeps the sign of a
        // remainder, hence the second one: phase 2, i 5 and n 12 give -3, then 9.
        const int k = ((spinnerPhase_ - i) % n + n) % n;
        // Brightness falls with the cube of the distance: of 12 segments the head has 1, the third
        // behind it 0.42, and from the seventh on the floor of 0.08 holds.
        const double q = std::min(1.0, std::max(0.08, std::pow(1.0 - static_cast<double>(k) / n, 3)));
        const auto mix = [q](int trail, int spin) { return std::clamp(roundInt(trail * (1 - q) + spin * q), 0, 255); };
        const KaColor colour{mix(T.red, S.red), mix(T.green, S.green), mix(T.blue, S.blue)};
        // The quarter turn puts segment 0 at the top. As y grows downwards, rising angles go
        // clockwise.
        const double a = 2 * kPi * i / n - kPi / 2;
        painter->drawLine(kaSaturateToInt(cx + roundInt(ri * std::cos(a))),
                          kaSaturateToInt(cy + roundInt(ri * std::sin(a))),
                          kaSaturateToInt(cx + roundInt(ro * std::cos(a))),
                          kaSaturateToInt(cy + roundInt(ro * std::sin(a))), colour, t);
    }
    const int d = std::max(2 * t, 6);
    painter->fillEllipse({kaSaturateToInt(cx - d / 2), kaSaturateToInt(cy - d / 2), d, d}, opaque(S), opaque(T), 1);
}

void KaLoadingOverlay::paintRingSpinnerFallback_(KaPainter* painter, const KaRect& rect) {
    if (painter == nullptr)
        return;
    // Resolved again here because the caller has only ruled out the segment style.
    const bool minimal = resolveSpinnerStyle_() == "minimal-ring";
    const int w = rect.width;
    const int h = rect.height;
    const long long cx = rect.x + static_cast<long long>(w) / 2;
    const long long cy = rect.y + static_cast<long long>(h) / 2;
    const int n = segmentCount_();
    const int raw = resolveMetric_("spinner-thickness", getSpinnerThickness(), 6);
    const int t = std::clamp(raw, 2, 24);
    const ColorSpec_ S = resolveColor_("spinner-color", getSpinnerColor(), {125, 211, 252, 1.0f}, "accent-color");
    const ColorSpec_ T = resolveColor_("spinner-trail-color", getSpinnerTrailColor(), {148, 163, 184, 0.18f});
    // The inset keeps the stroke inside the rectangle: size 68 and thickness 6 give radius 28. A
    // thickness of 3 or less still insets by 3.
    const double R = std::min(w, h) * 0.5 - (raw > 3 ? t : 3);
    // The arc is made of straight pieces, three for each segment: with 12 segments and a sweep of
    // 220 degrees, 36 pieces of about 6 degrees.
    const int m = 3 * n;
    const double sweep =
        std::clamp(resolveMetric_("spinner-sweep", getSpinnerSweepDegrees(), 220, "spinner-sweep-degrees"), 40, 330) *
        kPi / 180.0;
    // One phase step turns the head by 1/n of a circle from the top, the same pace as the segment
    // style, so tick_ need not know which style is drawn.
    const double h0 = spinnerPhase_ * 2 * kPi / n - kPi / 2;
    // The ring alone: a glow disc behind it would be an opaque dark backdrop, since the
    // painter has no alpha and a faint glow comes out nearly black.
    const double exponent = minimal ? 2.2 : 1.6;
    for (int i = 0; i < m; ++i) {
        // Pieces run backwards from the head, and each ends at the angle where the next begins, so
        // the arc has no gaps.
        const double a1 = h0 - sweep * i / m;
        const double a2 = h0 - sweep * (i + 1) / m;
        const double q = std::min(1.0, std::pow(1.0 - static_cast<double>(i) / m, exponent));
        const double alpha = std::clamp(S.alpha * q + T.alpha * (1 - q), 0.0, 1.0);
        // Mixes spinner and trail colour, then scales the result by the mixed alpha, which blends
        // it over black as approximateAlphaColor_ does.
        const auto channel = [q, alpha](int spin, int trail) {
            const int mixed = std::clamp(roundInt(spin * q + trail * (1 - q)), 0, 255);
            return std::clamp(roundInt(mixed * alpha), 0, 255);
        };
        const KaColor colour{channel(S.red, T.red), channel(S.green, T.green), channel(S.blue, T.blue)};
        // The arc tapers towards its tail: at thickness 6 the ring goes from 7 down to 5, the
        // minimal one from 5 to 4.
        const int lineWidth = std::max(1, roundInt(minimal ? (0.18 * q + 0.72) * t : (0.3 * q + 0.82) * t));
        painter->drawLine(kaSaturateToInt(cx + roundInt(R * std::cos(a1))),
                          kaSaturateToInt(cy + roundInt(R * std::sin(a1))),
                          kaSaturateToInt(cx + roundInt(R * std::cos(a2))),
                          kaSaturateToInt(cy + roundInt(R * std::sin(a2))), colour, lineWidth);
    }
    // A dot at the leading end, a little wider than the stroke: 8 at thickness 6. The minimal
    // style goes without it.
    if (!minimal) {
        const int d = std::max(t + 2, 6);
        const long long hx = cx + roundInt(R * std::cos(h0));
        const long long hy = cy + roundInt(R * std::sin(h0));
        painter->fillEllipse({kaSaturateToInt(hx - d / 2), kaSaturateToInt(hy - d / 2), d, d}, opaque(S), opaque(T), 1);
    }
}

void KaLoadingOverlay::tick_() {
    // Stopping here is not final, since the next paint starts the timer again through
    // startTimerIfDue_.
    if (!isVisibleInHierarchy()) {
        // Hidden by an ancestor, which sends the overlay no Hide event.
        if (animationTimer_ != nullptr && animationTimer_->isActive())
            animationTimer_->stop();
        return;
    }
    const int n = segmentCount_();
    const int stepProperty = getAnimationStep();
    const int step = stepProperty < 1 ? 1 : std::min(stepProperty, n);
    // The remainder keeps the phase below the current segment count, even after that count has
    // shrunk: phase 10 with step 3 and 12 segments becomes 1.
    spinnerPhase_ = static_cast<int>((static_cast<long long>(spinnerPhase_) + step) % n);
    update();
}
