#pragma once

#include "core/object/KaPointer.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/widgets/KaWidget.h"

#include <string>
#include <vector>

class KaTimer;
class StyleSheet;

// A busy indicator over its parent widget: a translucent backdrop, a rounded panel with
// an animated spinner and a caption. While active (and BlockInput) it swallows input and
// holds the focus, giving it back when switched off. Its look comes from its own style
// sheet first and from the properties only where the sheet is silent.
class KaLoadingOverlay : public KaWidget {
    KA_CLASS(KaLoadingOverlay, KaWidget)

public:
    explicit KaLoadingOverlay(KaWidget* parent = nullptr);
    ~KaLoadingOverlay() override;

    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, Active, false)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, AutoFillParent, true)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, BlockInput, true)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, ShowBackdrop, true)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, ShowPanel, true)
    // Off for a caption that says nothing is under way (a state only someone else can
    // change): no spinner is drawn or turned, and the caption stands alone in the middle.
    KA_CONTROL_PROPERTY(KaLoadingOverlay, bool, ShowSpinner, true)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, Text, "Loading...")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, OverlayColor, "rgba(7, 11, 19, 0.42)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, PanelColor, "rgba(15, 23, 42, 0.92)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, PanelBorderColor, "rgba(148, 163, 184, 0.28)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, PanelShadowColor, "rgba(2, 6, 23, 0.40)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, SpinnerColor, "rgb(125, 211, 252)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, SpinnerTrailColor, "rgba(148, 163, 184, 0.18)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, SpinnerGlowColor, "rgba(56, 189, 248, 0.34)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, SpinnerStyle, "segments")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, KaString, TextColor, "rgb(241, 245, 249)")
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, SpinnerSize, 68)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, SpinnerThickness, 6)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, SegmentCount, 12)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, SegmentLength, 18)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, SpinnerSweepDegrees, 220)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, AnimationInterval, 28)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, AnimationStep, 1)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, BoxWidth, 178)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, BoxMinHeight, 154)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, BoxPadding, 26)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, BoxSpacing, 16)
    KA_CONTROL_PROPERTY(KaLoadingOverlay, int, BoxRadius, 26)

public:
    // A colour with its alpha, as the sheet's parser reads it.
    struct ColorSpec_ {
        int red = 0;
        int green = 0;
        int blue = 0;
        float alpha = 1.0f;
    };
    struct LayoutSpec_ {
        KaRect panelRect;
        KaRect spinnerRect;
        KaRect textRect;
        bool hasText = false;
        // The caption wrapped into the caption's width, as many lines as the overlay's
        // height leaves room for, with an animated ellipsis counted as "..."; empty
        // without a font to measure (the caption is then drawn word-wrapped in its box).
        std::vector<std::string> captionLines;
        int captionLineHeight = 0;
        // False when the caption needed more lines than there is room for: its last line
        // then ends in "…".
        bool captionWhole = true;
    };

    static const char* const kDefaultStyleSheet;

    void newParentEvent(KaObject* newParent) override;
    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    void keyReleaseEvent(KeyEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;
    void showEvent(Event* event) override;
    void hideEvent(Event* event) override;

    KaTimer* animationTimer() const { return animationTimer_; }
    int spinnerPhase() const { return spinnerPhase_; }
    KaWidget* observedParent() const { return liveObservedParent_(); }
    KaWidget* focusRestoreTarget() const { return liveFocusTarget_(); }
    // Active, BlockInput and visible in the hierarchy.
    bool isBlocking() const;
    // The caption does not fit the overlay whole and ends in "…"; its whole text is then
    // the overlay's tool tip.
    bool captionShortened() const;

    // Look resolution and painting pieces, reachable for the tests of the look.
    KaString styleValue_(const KaString& key) const;
    KaString firstStyleValue_(const KaString& a, const KaString& b, const KaString& c) const;
    int resolveMetric_(const KaString& key, int property, int fallback, const KaString& second = {},
                       const KaString& third = {}) const;
    ColorSpec_ resolveColor_(const KaString& key, const KaString& property, const ColorSpec_& fallback,
                             const KaString& second = {}) const;
    static KaColor approximateAlphaColor_(const ColorSpec_& colour);
    LayoutSpec_ layoutSpec_() const;
    KaString resolveSpinnerStyle_() const;
    void paintFallback_(KaPainter* painter);
    void paintText_(KaPainter* painter);
    void paintSpinnerFallback_(KaPainter* painter, const KaRect& rect);
    void paintRingSpinnerFallback_(KaPainter* painter, const KaRect& rect);
    // The animation step: advances the phase and repaints.
    void tick_();

private:
    // The caption's lines for that text, width and number of lines, kept until one of them
    // or the font changes: the spinner repaints many times a second.
    struct CaptionLinesCache_ {
        KaString text;
        long long width = -1;
        int maxLines = 0;
        std::uint64_t fontRevision = 0;
        std::vector<std::string> lines;
        bool whole = true;
    };
    void fitCaption_(LayoutSpec_& spec, const KaString& caption, long long width, long long room) const;
    void syncCaptionToolTip_();
    mutable CaptionLinesCache_ captionLines_;

    void initDefaults_();
    void syncToParent_();
    void captureFocus_();
    void releaseFocusCapture_();
    void observeParent_(KaWidget* parent);
    void startTimerIfDue_();
    int clampedInterval_() const;
    int segmentCount_() const;
    StyleSheet* sheet_() const;

    KaTimer* animationTimer_ = nullptr;
    int spinnerPhase_ = 0;
    KaPointer<KaWidget> observedParent_;
    KaPointer<KaWidget> focusRestoreTarget_;
    // The same two objects by address: a guarded pointer is read only while its object
    // is live, since it still names an object whose destructor is running.
    const KaObject* observedObject_ = nullptr;
    const KaObject* focusTargetObject_ = nullptr;

    KaWidget* liveObservedParent_() const;
    KaWidget* liveFocusTarget_() const;
};
