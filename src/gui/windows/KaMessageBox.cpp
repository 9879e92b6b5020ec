/*
 * Runs a dialog box made of an icon, a main text, an informative text and a row of answer buttons,
 * and keeps it large enough for its texts. Each text setter stores the string, hands it to its
 * label and calls fitHeight_, which widens the box first, then measures both texts at the new
 * width and resizes. The size in turn drives updateContentLayout and layoutButtons through
 * resizeEvent. A button's click records its flag in clickedButton_ before ending the dialog, so
 * that field tells which answer was given. Layout and measuring tolerate missing labels, content
 * or bar by returning early or using estimates.
 */
#include "gui/windows/KaMessageBox.h"

#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaTextLineWrap.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>
#include <string_view>

namespace {

const char* const kPlainSheet = "KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }";
const char* const kTextSheet =
    "\n            KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; color: rgb(24, 28, "
    "36); font-size: 14px; }\n        ";
const char* const kInformativeSheet = "\n            KaLabel { background-color: rgba(0,0,0,0); border-width: 0px; "
                                      "color: rgb(71, 85, 105); font-size: 13px; }\n        ";
// createButtons compares this pointer with the one in the button's spec to find the primary
// buttons, so table entries must use the constant itself and not a copy of its text.
constexpr const char* kPrimarySheet =
    "\n                    KaPushButton { background-color: rgb(37, 99, 235); color: "
    "#FFFFFF; border-radius: 8px; border-width: 0px; font-size: 13px; }\n                ";
constexpr const char* kSecondarySheet =
    "\n                    KaPushButton { background-color: rgb(241, 245, 249); color: rgb(51, 65, 85); "
    "border-radius: 8px; border-color: rgb(203, 213, 225); border-width: 1px; font-size: 13px; }\n                ";

struct ButtonSpec {
    int flag;
    const char* text;
    const char* sheet;
};

// Left to right as they appear in the bar.
constexpr ButtonSpec kButtonOrder[] = {{KaMessageBox::Yes, "Yes", kPrimarySheet},
                                       {KaMessageBox::No, "No", kSecondarySheet},
                                       {KaMessageBox::Ok, "OK", kPrimarySheet},
                                       {KaMessageBox::Cancel, "Cancel", kSecondarySheet}};

// Rounds up, with at least one line: 55 bytes at 49 per line give 103 / 49 = 2, and 0 bytes give
// 1. The cap of 1000000 lines keeps the callers' products with 20 or 22 pixels within an int.
int linesFor(std::size_t bytes, int perLine) {
    const std::size_t lines = (bytes + static_cast<std::size_t>(perLine) - 1) / static_cast<std::size_t>(perLine);
    return static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(1, lines), 1000000));
}

} // namespace

// buildUi must come before anything that measures or places the texts. A resize event arriving
// earlier does no harm, since updateContentLayout returns while the labels are null.
KaMessageBox::KaMessageBox(KaWidget* parent) : KaDialog(parent) {
    resize(kOpeningWidth, 140);
    buildUi();
    setStandardButtons(Ok);
}

KaMessageBox::~KaMessageBox() = default;

// Decides both the icon's visibility and the width left for the texts. A value outside the four
// kinds counts as no icon.
bool KaMessageBox::reservesIconColumn_() const {
    return icon_ == Information || icon_ == Warning || icon_ == Critical || icon_ == Question;
}

void KaMessageBox::buildUi() {
    KaWidget* content = contentWidget();
    if (content == nullptr)
        return;
    iconWidget_ = new IconWidget(content);
    iconWidget_->setStyleSheet(kPlainSheet);
    iconWidget_->resize(40, 40);
    iconWidget_->hide();
    textLabel_ = new KaLabel("", content);
    textLabel_->setFocusPolicy(FocusPolicyEnum::NoFocus);
    textLabel_->setStyleSheet(kTextSheet);
    // Wrapped, like the informative text: a long message must not be cut at the edge.
    textLabel_->setAlignment(KaFlagSet<DrawTextFormat>(16));
    informativeLabel_ = new KaLabel("", content);
    informativeLabel_->setFocusPolicy(FocusPolicyEnum::NoFocus);
    informativeLabel_->setStyleSheet(kInformativeSheet);
    informativeLabel_->setAlignment(KaFlagSet<DrawTextFormat>(16));
    informativeLabel_->hide();
    updateContentLayout();
}

// Both texts are clipped to the content's height. With 60 pixels of height and a main text of 44,
// the informative text starts at 44 + 6 = 50 and gets the last 10.
void KaMessageBox::updateContentLayout() {
    KaWidget* content = contentWidget();
    if (content == nullptr || textLabel_ == nullptr || informativeLabel_ == nullptr)
        return;
    const int cw = content->width;
    const int ch = content->height;
    int x = 0;
    int textWidth = cw;
    if (reservesIconColumn_() && iconWidget_ != nullptr) {
        iconWidget_->setGeometry(0, 0, 40, 40);
        // The 40 pixel icon and a gap of 14; textWidth_ and fitWidth_ subtract the same 54, so the
        // three must change together.
        x = 54;
        textWidth = std::max(0, cw - 54);
    }
    // Each text gets the height its lines need; the informative text starts below the
    // main text, however long that is.
    const int textHeight = std::min(textHeight_(), ch);
    textLabel_->setGeometry(x, 0, textWidth, textHeight);
    const int informativeTop = std::min(ch, textHeight + kTextGap);
    informativeLabel_->setGeometry(x, informativeTop, textWidth, std::max(0, ch - informativeTop));
}

// Worked out from the box's width, not the content's: 380 gives 344 without an icon and 290 with
// one. The floor of 100 keeps charactersPerLine_ at 14 or more, so linesFor never divides by zero.
int KaMessageBox::textWidth_() const {
    return std::max(100, reservesIconColumn_() ? width - 36 - 54 : width - 36);
}

int KaMessageBox::charactersPerLine_() const {
    return textWidth_() / 7;
}

// Measures with the font the label's style resolves to now, at the same width that fitWidth_
// checks against. A result of 0 or less means no measurement, and the caller's estimate stands.
int KaMessageBox::measuredHeight_(const KaLabel* label, const KaString& text, int estimate) const {
    if (label == nullptr || text.empty())
        return estimate;
    const KaFont font = label->resolvedStyleSnapshot_(label->styleStateFlags_()).font;
    const int measured = KaWidgetPlatformAdapter::wrappedTextHeight(nativeHandle, text, font, textWidth_());
    // A line's ink may reach past the font's descent: a few pixels to spare.
    return measured > 0 ? measured + 4 : estimate;
}

// An empty main text still keeps a row of 30 pixels, while an empty informative text takes none.
int KaMessageBox::textHeight_() const {
    return text_.empty() ? 30 : measuredHeight_(textLabel_, text_, 22 * linesFor(text_.size(), charactersPerLine_()));
}

int KaMessageBox::informativeHeight_() const {
    return informativeText_.empty() ? 0
                                    : measuredHeight_(informativeLabel_, informativeText_,
                                                      20 * linesFor(informativeText_.size(), charactersPerLine_()) + 8);
}

// The widest piece and both heights depend on the labels' fonts, so the whole fit runs again,
// width included.
void KaMessageBox::fitToWindowFonts_() {
    fitHeight_();
}

// Cuts the text at spaces, line feeds and after each slash, and measures every piece. "a/bc d" is
// measured as "a/", "bc" and "d": the slash stays with the part before it.
int KaMessageBox::widestUnbrokenPiece_(const KaLabel* label, const KaString& text) const {
    if (label == nullptr || text.empty())
        return 0;
    const KaFont font = label->resolvedStyleSnapshot_(label->styleStateFlags_()).font;
    const KaWidgetPlatformHandle handle = nativeHandle;
    if (KaWidgetPlatformAdapter::textLineHeight(handle, font) == 0)
        return 0;
    const KaTextLineMeasure measure = KaWidgetPlatformAdapter::textLineMeasure(handle, font, 7);
    // The pieces the wrap never breaks inside: words, and a path's parts after each "/".
    long long widest = 0;
    std::size_t start = 0;
    const std::string_view all(text);
    // Runs one step past the last character, so that the final piece, which no separator follows,
    // is measured too.
    for (std::size_t at = 0; at <= all.size(); ++at) {
        const bool end = at == all.size() || all[at] == ' ' || all[at] == '\n';
        const bool afterSlash = at > start && all[at - 1] == '/';
        if (!end && !afterSlash)
            continue;
        // Neighbouring separators leave an empty piece between them, which is passed over.
        if (at > start)
            widest = std::max(widest, measure.width(all.substr(start, at - start)));
        // A space or line feed belongs to no piece and is skipped; after a slash the current
        // character already opens the next piece.
        start = end ? at + 1 : at;
    }
    return static_cast<int>(std::min<long long>(widest, 100000));
}

// Only ever widens. A piece of 400 pixels in a box of 380 without an icon exceeds the column of
// 344, so the box becomes 400 + 2 + 36 = 438 wide, if the screen allows it.
void KaMessageBox::fitWidth_() {
    // A word or a file's name wider than the text's column would be cut in two lines:
    // the box grows, within the screen, so that each shows whole on one line.
    const int piece =
        std::max(widestUnbrokenPiece_(textLabel_, text_), widestUnbrokenPiece_(informativeLabel_, informativeText_));
    if (piece <= textWidth_())
        return;
    const int aside = reservesIconColumn_() ? 36 + 54 : 36;
    long long wanted = static_cast<long long>(piece) + 2 + aside;
    KaGuiApplication* application = KaGuiApplication::instance();
    const KaRect area = application != nullptr && application->platformIntegration() != nullptr
                            ? application->platformIntegration()->workArea()
                            : KaRect{};
    // The current width is the lower bound of this limit, so a narrow screen stops the growth but
    // never shrinks the box. Without a known work area there is no limit.
    if (area.width > 0)
        wanted = std::min<long long>(wanted, std::max(width, area.width - 2 * kScreenMargin));
    if (wanted > width)
        resize(static_cast<int>(wanted), height);
}

// Replaces the whole row. Flags of Ok | Cancel give OK, then Cancel, with OK as the default;
// Cancel alone leaves no default button.
void KaMessageBox::createButtons() {
    KaWidget* bar = buttonBar();
    if (bar == nullptr)
        return;
    // A slot may rebuild from inside a button's own click: the old ones go later.
    for (KaPushButton* button : buttons_) {
        // Hidden at once, because a button waiting for its deferred deletion would otherwise still
        // show beside the new ones.
        button->hide();
        button->deleteLater();
    }
    buttons_.clear();
    clickedButton_ = 0;
    bool defaultChosen = false;
    for (const ButtonSpec& spec : kButtonOrder) {
        if ((standardButtons_ & spec.flag) == 0)
            continue;
        auto* button = new KaPushButton(spec.text, bar);
        button->resize(90, 34);
        button->setStyleSheet(spec.sheet);
        // Return answers with the first button of the primary colour (Yes, else OK).
        if (!defaultChosen && spec.sheet == kPrimarySheet) {
            button->setDefault(true);
            defaultChosen = true;
        }
        const int flag = spec.flag;
        // The flag is stored before done(1): the result is the same for all buttons, so whoever
        // reacts to the end must already find the answer in clickedButton_.
        KaObject::connect(button, &KaPushButton::clicked, this, [this, flag] {
            clickedButton_ = flag;
            done(1);
        });
        buttons_.push_back(button);
    }
}

// Packs from the right edge, walking the list backwards to keep its order. In a bar 344 wide with
// Yes and No, each 90 wide, No lands at 340 - 90 = 250 and Yes at 242 - 90 = 152.
void KaMessageBox::layoutButtons() {
    KaWidget* bar = buttonBar();
    if (bar == nullptr || buttons_.empty())
        return;
    int x = bar->width - 4;
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        if (*it == nullptr)
            continue;
        x -= (*it)->width;
        (*it)->move(x, 4);
        x -= 8;
    }
}

void KaMessageBox::resizeEvent(ResizeEvent* event) {
    KaDialog::resizeEvent(event);
    updateContentLayout();
    layoutButtons();
}

void KaMessageBox::setIcon(Icon icon) {
    icon_ = icon;
    if (iconWidget_ != nullptr) {
        iconWidget_->setKind(icon);
        iconWidget_->update();
        // Only these kinds get a column beside the texts.
        iconWidget_->setVisible(reservesIconColumn_());
    }
    updateContentLayout();
    update();
}

void KaMessageBox::setText(const KaString& text) {
    text_ = text;
    if (textLabel_ != nullptr) {
        textLabel_->setText(text);
        textLabel_->update();
    }
    fitHeight_();
    update();
}

void KaMessageBox::setInformativeText(const KaString& text) {
    informativeText_ = text;
    if (informativeLabel_ != nullptr) {
        informativeLabel_->setText(text);
        informativeLabel_->setVisible(!text.empty());
        informativeLabel_->update();
    }
    fitHeight_();
    update();
}

void KaMessageBox::setStandardButtons(int flags) {
    standardButtons_ = flags;
    createButtons();
    layoutButtons();
}

// Width comes first, because both heights are measured at the width that fitWidth_ leaves.
void KaMessageBox::fitHeight_() {
    fitWidth_();
    // The dialog's own rows (title, button bar) come on top of the texts' heights.
    const KaWidget* content = contentWidget();
    // What the box needs besides its content, taken from the current sizes; 100 stands in when
    // there is no content widget.
    const long long chrome = content != nullptr ? static_cast<long long>(height) - content->height : 100;
    const long long texts =
        static_cast<long long>(textHeight_()) + (informativeText_.empty() ? 0 : kTextGap + informativeHeight_());
    const long long wanted = texts + std::max<long long>(chrome, 74) + 12;
    // An empty box wants 30 + 74 + 12 = 116 and is raised to 120. The upper bound keeps the
    // conversion to int in range.
    resize(width, static_cast<int>(std::clamp<long long>(wanted, 120, 0x7fffffff)));
    // A new text can leave the size unchanged, so the labels are placed here too and not left to a
    // resize event.
    updateContentLayout();
}
