#pragma once

// A status line that wraps: its text takes as many lines of the label's width as it needs
// and the layout it sits in is asked for that room; the label asks for no width of its
// own, so a long text never widens its window. Only a text longer than the room the
// layout can give ends in "…": its whole text is then the tool tip and is handed to
// `shortened` once. The Text property always holds the whole text.
//
// As a body text (setBodyText) it stands where a one-line label would: a single line is
// drawn and sized as that label's, and the label's minimum holds every line its width
// wraps the text into, so a page in a scroll area grows taller instead of shortening it.

#include "gui/controls/KaLabel.h"
#include "gui/platform/KaTextLineWrap.h"

#include <functional>
#include <memory>

class PaintEvent;
class ResizeEvent;

class VpnWrappedLabel : public KaLabel {
    KA_CLASS(VpnWrappedLabel, KaLabel)

public:
    explicit VpnWrappedLabel(const KaString& text = KaString(), KaWidget* parent = nullptr);
    ~VpnWrappedLabel() override;

    void setBodyText(bool body);
    bool isBodyText() const { return body_; }

    // The lines drawn for the present text, width and height.
    KaFittedTextLines shownLines() const;
    // Where the line of that index, of so many shown, is drawn, in the label's coordinates:
    // its text starts at the left and is centred between top and bottom.
    KaRect lineRoom(int index, int lineCount) const;
    // The height of one line; a status line keeps half a line of air above and below its
    // lines.
    int lineHeight() const;

    // Told the whole text when a text is first shown shortened on the screen.
    std::function<void(const KaString&)> shortened;
    // Tells `shortened` when the text shows shortened now (its window was just shown).
    void reportShortening();

    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;
    void paintEvent(PaintEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;
    void on_Text_changed(const KaString& text) override;

private:
    KaFont font_() const;
    KaTextLineMeasure measure_() const;
    int room_() const;
    int roomIn_(int labelWidth) const;
    // The width the layout gives the label on its next pass.
    int comingWidth_() const;
    // The height the whole text takes at that width.
    int neededHeight_(int labelWidth) const;
    // The lines the text wraps into at that width.
    int wrappedLines_(int labelWidth) const;
    // What a body text's further lines add to a one-line label's hints.
    int bodyExtraHeight_() const;
    // A one-line label's height: the first line's of a body text.
    int oneLineHeight_() const;
    // How many lines the label's height holds.
    int linesHeld_() const;
    // Lays the parent out again now, or (inside a pass of its layout) on the next turn.
    void askForRoom_(bool now);
    void noteShortening_();

    KaString reported_;
    bool body_ = false;
    // The lines a body text's hints last made room for.
    mutable int hintedLines_ = 0;
    // The width the last resize gave.
    int lastWidth_ = -1;
    bool roomAsked_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
