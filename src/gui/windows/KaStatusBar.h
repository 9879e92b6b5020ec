#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaList.h"
#include "gui/controls/KaElidedLabel.h"
#include "gui/controls/KaFrame.h"
#include "gui/windows/KaLiveRef.h"

class KaTimer;

// The strip at the bottom of a main window: one line of message text on the left,
// permanent widgets packed against the right edge, a separator line along the top. A
// message wider than its room ends in "…", whole in the label's tool tip.
class KaStatusBar : public KaFrame {
    KA_CLASS(KaStatusBar, KaFrame)

public:
    explicit KaStatusBar(KaWidget* parent = nullptr);
    ~KaStatusBar() override;

    // Places the permanent widgets (last added rightmost) and gives the label the rest.
    void updateLayout();
    void setMessageText(const KaString& text);
    // Shows the text until it is replaced or timeoutMs passes (0 or less: until replaced).
    void showMessage(const KaString& text, int timeoutMs);
    // A widget without parent is adopted by the bar.
    void appendPermanentWidget(KaWidget* widget);
    void ensureTimer();

    KaElidedLabel* messageLabel() const;
    KaTimer* messageTimer() const;
    // The whole message, however much of it shows.
    KaString messageText() const;

    void paintEvent(PaintEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;
    void removeChild(KaObject* child) override;
    // High enough for a line of the message in the font it is drawn at (a user's larger
    // fonts make the bar higher), with the bar's border and margins.
    KaSize minimumSizeHint() const override;

    static const char* const kStyleSheet;
    static const char* const kLabelStyleSheet;

private:
    int borderWidth_();
    void onMessageTimeout_();

    KaLiveRef<KaElidedLabel> messageLabel_;
    KaList<KaLiveRef<KaWidget>> permanentWidgets_;
    KaPointer<KaTimer> messageTimer_;
    int margin_ = 4;
    int spacing_ = 6;
};
