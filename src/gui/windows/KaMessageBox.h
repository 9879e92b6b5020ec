#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/windows/KaDialog.h"

class KaLabel;
class KaPushButton;
class PaintEvent;

// A dialog with an icon, a main text, an optional informative text and a row of
// standard buttons. Every button ends the box with result 1; Return presses the first
// primary one (Yes, else OK); Escape or closing its window ends it with 0. The box opens
// 380 wide, wider where a word or a file's name of its texts would not fit its column
// (within the screen), so that none is cut over two lines.
class KaMessageBox : public KaDialog {
    KA_CLASS(KaMessageBox, KaDialog)

public:
    enum Icon : int { NoIcon = 0, Information = 1, Warning = 2, Critical = 3, Question = 4 };
    enum StandardButton : int { Ok = 1, Cancel = 2, Yes = 4, No = 8 };

    // A disc with a white glyph, in the colour of its kind; kinds outside 1..4 draw nothing.
    class IconWidget : public KaWidget {
        KA_CLASS(IconWidget, KaWidget)

    public:
        explicit IconWidget(KaWidget* parent = nullptr);
        ~IconWidget() override;

        int kind() const { return kind_; }
        void setKind(int kind) { kind_ = kind; }
        void paintEvent(PaintEvent* event) override;

    private:
        void paintCritical(KaPainter* painter, const KaRect& square);

        int kind_ = NoIcon;
    };

    explicit KaMessageBox(KaWidget* parent = nullptr);
    ~KaMessageBox() override;

    void setIcon(Icon icon);
    void setText(const KaString& text);
    void setInformativeText(const KaString& text);
    // Rebuilds the buttons; unknown bits are ignored.
    void setStandardButtons(int flags);

    void buildUi();
    void createButtons();
    void layoutButtons();
    void updateContentLayout();

    Icon icon() const { return icon_; }
    const KaString& text() const { return text_; }
    const KaString& informativeText() const { return informativeText_; }
    int standardButtons() const { return standardButtons_; }
    // The flag of the button that ended the box; 0 before a click and after a rebuild.
    int clickedButton() const { return clickedButton_; }
    IconWidget* iconWidget() const { return iconWidget_; }
    KaLabel* textLabel() const { return textLabel_; }
    KaLabel* informativeLabel() const { return informativeLabel_; }
    const KaList<KaPushButton*>& buttons() const { return buttons_; }

    void resizeEvent(ResizeEvent* event) override;

protected:
    void fitToWindowFonts_() override;

private:
    bool reservesIconColumn_() const;
    // The height of the label's text wrapped into its width, measured in its font; the
    // estimate when no font can be measured.
    int measuredHeight_(const KaLabel* label, const KaString& text, int estimate) const;
    int textWidth_() const;
    // The widest piece of the text that its lines never break inside (a word, a path's
    // folder or file name), in the label's font; 0 when no font can be measured.
    int widestUnbrokenPiece_(const KaLabel* label, const KaString& text) const;
    // Widens the box for its widest unbroken piece, within the screen's work area.
    void fitWidth_();
    // Widens, then takes the height the texts need at the box's width.
    void fitHeight_();
    int charactersPerLine_() const;
    int textHeight_() const;
    int informativeHeight_() const;
    static constexpr int kTextGap = 6;
    static constexpr int kOpeningWidth = 380;
    // Room left on either side of a box widened for its texts.
    static constexpr int kScreenMargin = 20;

    Icon icon_ = NoIcon;
    KaString text_;
    KaString informativeText_;
    int standardButtons_ = Ok;
    IconWidget* iconWidget_ = nullptr;
    KaLabel* textLabel_ = nullptr;
    KaLabel* informativeLabel_ = nullptr;
    KaList<KaPushButton*> buttons_;
    int clickedButton_ = 0;
};
