#pragma once

#include "core/types/CursorType.h"
#include "core/types/FocusPolicyEnum.h"
#include "core/types/KaPoint.h"
#include "gui/platform/KaWidgetPlatformHandle.h"
#include "gui/widgets/KaStyleControlLook.h"
#include "gui/widgets/KaWidgetInterface.h"
#include "gui/widgets/StyleSheet.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <typeinfo>
#include <vector>

class KaAbstractLayout;
class KaPainter;
class KaStyle;
class Event;
class ResizeEvent;
class MoveEvent;
class CloseEvent;

// A widget property: storage, registration while the members are built, a change hook
// defined by the class, the change signal and the reader get<Name>.
#define KA_WIDGET_PROPERTY_CORE(Type, Name, ...)                                                                       \
public:                                                                                                                \
    virtual void on_##Name##_changed(const Type& value);                                                               \
    void Name##Changed(const Type& value) {                                                                            \
        KA_EMIT(KaWidget, Name##Changed, value);                                                                       \
    }                                                                                                                  \
    const Type& get##Name() const {                                                                                    \
        return Name##_;                                                                                                \
    }                                                                                                                  \
                                                                                                                       \
protected:                                                                                                             \
    Type Name##_ = Type(__VA_ARGS__);

// ... with the plain setter sequence, by name and through set<Name>.
#define KA_WIDGET_PROPERTY(Type, Name, ...)                                                                            \
    KA_WIDGET_PROPERTY_CORE(Type, Name, __VA_ARGS__)                                                                   \
    bool Name##Registered_ = registerPropertyWithSetter_<KaWidget, Type>(                                              \
        #Name, this, &KaWidget::Name##_, [this](const Type& value) { set##Name(value); });                             \
                                                                                                                       \
public:                                                                                                                \
    void set##Name(const Type& value) {                                                                                \
        applyProperty_(&KaWidget::Name##_, &KaWidget::on_##Name##_changed, &KaWidget::Name##Changed, value);           \
    }

// The base of every visible element: a rectangle inside one native window, widget
// properties with hooks and signals, style-sheet state, painting, geometry, focus and
// mouse routing. GUI thread only.
class KaWidget : public KaWidgetInterface {
    KA_CLASS(KaWidget, KaObject)

public:
    // Resolved style values for one state (see resolvedStyleSnapshot_).
    struct ResolvedStyleSnapshot_ {
        // First, side by side: what a look-up compares and the limits every hint reads.
        bool valid = false;
        unsigned forState = 0;
        // The widget's font revision when resolved: while it stands, the font is baseFont
        // without comparing the two.
        std::uint64_t baseFontRevision = 0;
        // The sizes the values below allow (resolvedStyleSizeLimits_), worked out once per
        // resolution: every hint and every setGeometry asks for them.
        KaSize limitMinimum{0, 0};
        KaSize limitMaximum{0x7fffffff, 0x7fffffff};
        KaString baseObjectName;
        KaFont baseFont;
        bool hasBackground = false;
        KaColor background{0, 0, 0};
        float backgroundAlpha = 1.0f;
        bool backgroundVisible = true;
        bool hasBorderColor = false;
        KaColor borderColor{0, 0, 0};
        bool hasBorderWidth = false;
        int borderWidth = 0;
        bool borderStyleNone = false;
        bool hasBorderRadius = false;
        int borderRadius = 0;
        bool hasTopLeftRadius = false;
        int topLeftRadius = 0;
        bool hasTopRightRadius = false;
        int topRightRadius = 0;
        bool hasBottomRightRadius = false;
        int bottomRightRadius = 0;
        bool hasBottomLeftRadius = false;
        int bottomLeftRadius = 0;
        bool hasTextColor = false;
        KaColor textColor{0, 0, 0};
        int paddingTop = 0;
        int paddingRight = 0;
        int paddingBottom = 0;
        int paddingLeft = 0;
        int minWidth = 0;
        int minHeight = 0;
        int maxWidth = 0x7fffffff;
        int maxHeight = 0x7fffffff;
        KaFont font;
        bool backgroundFromStateRule = false;
        KaString boxShadow;
        // Resolved with the values above, so that asking whether a state rule gives them
        // costs no second pass over the rules.
        bool borderColorFromStateRule = false;
        bool textColorFromStateRule = false;
        // Tells resolutions of one widget apart: a look kept under an older serial is stale.
        std::uint64_t serial = 0;
    };

    // A focus scope: a native window, or a top-level widget without one.
    struct FocusScopeKey_ {
        std::uint64_t window = 0;
        void* display = nullptr;
        KaWidget* topLevel = nullptr;

        friend bool operator==(const FocusScopeKey_&, const FocusScopeKey_&) = default;
        friend bool operator<(const FocusScopeKey_& a, const FocusScopeKey_& b) {
            const auto da = reinterpret_cast<std::uintptr_t>(a.display);
            const auto db = reinterpret_cast<std::uintptr_t>(b.display);
            const auto ta = reinterpret_cast<std::uintptr_t>(a.topLevel);
            const auto tb = reinterpret_cast<std::uintptr_t>(b.topLevel);
            return std::tie(da, a.window, ta) < std::tie(db, b.window, tb);
        }
    };
    using FocusOwnerMap_ = std::map<FocusScopeKey_, KaWidget*>;

    explicit KaWidget(KaWidget* parent = nullptr);
    ~KaWidget() override;

    // Object model.
    bool event(KaEvent* event) override;
    void addChild(KaObject* child) override;
    void removeChild(KaObject* child) override;
    void newParentEvent(KaObject* newParent) override;

    // KaWidgetInterface.
    void setFont(const KaFont& font) override;
    KaFont getFont() const override;
    void show() override;
    void hide() override;
    void update() override;
    void move(int x, int y) override;
    void resize(int width, int height) override;
    void setGeometry(int x, int y, int width, int height) override;
    using KaWidgetInterface::setGeometry;
    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    void keyReleaseEvent(KeyEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    StyleSheet* getToolSheet() override;
    bool resolveStyledBackground(unsigned state, KaColor& colour, float& alpha, bool& visible) const override;
    bool resolveStyledBorder(unsigned state, KaColor& colour, int& width, int& radius) const override;
    void resolveStyledBorderCorners(unsigned state, int& topLeft, int& topRight, int& bottomRight,
                                    int& bottomLeft) const override;
    KaColor resolveStyledTextColor(unsigned state, const KaColor& fallback) const override;
    KaStylePadding resolveStyledPadding(unsigned state) const override;
    KaFont resolveStyledFont(unsigned state) const override;
    KaString resolveStyledBoxShadow(unsigned state) const override;
    bool hasExplicitStyledStateProperty(unsigned state, const KaString& property) const override;
    KaRect frameGeometry() const override;
    KaSize clientSize() const override;
    KaRect clientRect() const override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;

protected:
    // The setter sequence: store a changed value, run the hook, then signal by name
    // and by key, unless the hook destroyed the widget.
    template <typename T>
    void applyProperty_(T KaWidget::*storage, void (KaWidget::*hook)(const T&), void (KaWidget::*signal)(const T&),
                        const T& value) {
        if (this->*storage == value)
            return;
        const T copy = value; // the value may alias the storage
        this->*storage = copy;
        invalidateSizeHints();
        const std::uint64_t serial = this->serial();
        (this->*hook)(copy);
        if (isLive(this, serial))
            (this->*signal)(copy);
    }

public:
    // Properties (hooks in declaration order).
    KA_WIDGET_PROPERTY(FocusPolicyEnum, FocusPolicy, FocusPolicyEnum::Accept)
    KA_WIDGET_PROPERTY(KaString, ToolTips, "")
    KA_WIDGET_PROPERTY(bool, Enable, true)
    // Focus has no typed setter: by name it goes through the focus-owner table.
    KA_WIDGET_PROPERTY_CORE(bool, Focus, false)
    bool FocusRegistered_ = registerPropertyWithSetter_<KaWidget, bool>(
        "Focus", this, &KaWidget::Focus_, [this](const bool& value) { setFocusByName_(value); });

public:
    KA_WIDGET_PROPERTY(bool, Hover, false)
    KA_WIDGET_PROPERTY(bool, Visible, true)
    KA_WIDGET_PROPERTY(CursorType, Cursor, CursorType::Default)

public:
    virtual void on_Font_changed(const KaFont& font);
    void FontChanged(const KaFont& font) { KA_EMIT(KaWidget, FontChanged, font); }

protected:
    KaFont font_;
    // Moves on with every change of font_ (setFont).
    std::uint64_t fontRevision_ = 1;

public:
    KA_WIDGET_PROPERTY(KaString, StyleSheet, "")

public:
    virtual void resizeEvent(ResizeEvent* event);
    virtual void moveEvent(MoveEvent* event);
    virtual void closeEvent(CloseEvent* event);
    virtual void showEvent(Event* event);
    virtual void hideEvent(Event* event);
    virtual void invalidateRect();

    // Signals of geometry changes.
    void resized(int width, int height) { KA_EMIT(KaWidget, resized, width, height); }
    void moved(int x, int y) { KA_EMIT(KaWidget, moved, x, y); }

    void setNativeWindowHandleRecursive(const KaWidgetPlatformHandle& handle);

    // Visibility.
    bool isVisibleInHierarchy() const;

    // Enablement: a widget takes input (a click, a key, the wheel, a paste, the focus) only
    // while it and every widget above it are enabled. The input routing passes what lands on
    // one that does not to the nearest widget above it that does.
    bool isEnabledInHierarchy() const;
    // The widget itself while it takes input, else the nearest widget above it that does;
    // null when none does.
    KaWidget* nearestEnabledInHierarchy_();

    // Geometry.
    KaRect geometry() const;
    void setMinimumSize(int width, int height);
    KaPoint mapToGlobal(const KaPoint& point) const;
    KaPoint mapFromGlobal(const KaPoint& point) const;
    KaPoint rootClientOriginOnScreen_() const;
    KaAbstractLayout* layout() const { return layout_; }
    // A widget with a layout keeps its layout's size hints until something they depend on
    // changes. Drops them here and in every ancestor, whose hints may take this one's: called
    // on a child added or removed, a property, a style, a font, a size or a repaint request
    // (text changes repaint), and by a layout whose entries, margins or spacing change.
    void invalidateSizeHints();
    // Whether this widget's minimumSizeHint never follows its own size or its children's
    // sizes: true of KaWidget itself and of a class that declares so (a subclass is another
    // class and is not taken to). A resize below such a widget leaves its ancestors'
    // minimums kept; see invalidateSizeHintsBelowResized_.
    bool hasSizeFreeMinimum_() const;
    static bool declareSizeFreeMinimumClass_(const std::type_info& type);
    // Installs a layout; the widget owns it and adopts the widgets it manages.
    void setLayout(KaAbstractLayout* layout);
    struct SavedLocalGeometry_ {
        KaWidget* widget = nullptr;
        KaRect rect;
    };
    static void collectDescendantLocalGeometry_(KaWidget* widget, std::vector<SavedLocalGeometry_>& saved);
    bool isAncestorOf_(const KaObject* candidate) const; // candidate is above this widget

    // Style.
    void setDefaultStyleSheet(const KaString& text);
    const KaString& defaultStyleSheet() const { return defaultStyleSheetText_; }
    void updateStyleTree_();
    void invalidateEffectiveStyleCacheRecursive_();
    // Moves on whenever the sheet this widget reads may have changed (its own or an
    // ancestor's sheet, a new parent): a look cached under an older value is stale.
    std::uint64_t styleEpoch_() const { return styleEpochCount_; }
    unsigned styleStateFlags_() const;
    // Where one of the "Pressed" and "Checked" states is read from (see styleStateFlags_).
    struct StatePropertySource_ {
        const bool* storage = nullptr;    // a registered bool, read in place
        bool registeredOtherType = false; // registered with another type: read by name
    };
    const KaList<KaString>& styleSelectors_() const;
    KaString resolveStyleProperty_(const StyleSheet* sheet, const KaString& property, unsigned stateFlags) const;
    const ResolvedStyleSnapshot_& resolvedStyleSnapshot_(unsigned stateFlags) const;
    // The look drawControl last resolved for this widget, kept with its key.
    KaStyleControlLook& controlLookCache_() const { return controlLook_; }
    // True when the widget's class takes every styled value from its sheets (none of the
    // resolveStyled family overridden), as declared by the class itself: its paints may
    // keep a resolved look. A subclass is another class and is asked each time.
    bool hasSheetStyledClass_() const;
    static bool declareSheetStyledClass_(const std::type_info& type);
    // The revisions of the sheets this widget's merged sheet is made of, outermost first:
    // equal chains merge to equal sheets.
    std::vector<std::uint64_t> styleSheetChain_() const;
    KaSize resolvedStyleMinimumSize_() const;
    KaSize resolvedStyleMaximumSize_() const;
    // Both of the above from one look-up of the resolved style (hints and every setGeometry ask for both).
    struct StyleSizeLimits_ {
        KaSize minimum;
        KaSize maximum;
    };
    StyleSizeLimits_ resolvedStyleSizeLimits_() const;
    void resolveBorder(const StyleSheet* sheet, KaColor& colour, int& width, int& radius) const;

    // Focus.
    static FocusOwnerMap_& focusOwnerMap_();
    static KaWidget* validatedFocusOwnerForKey_(const FocusScopeKey_& key);
    static void removeFocusOwnerEntriesForWidget_(const KaWidget* widget);
    FocusScopeKey_ focusScopeKey_() const;
    void requestFocusOwnership_();
    void setFocusState_(bool focused);
    void revealKeyFocus_();
    void clearFocusInHierarchy_();
    KaWidget* findFocusedDescendantByState_() const;
    KaWidget* findFocusedWidgetInHierarchy_() const;
    // Told when the widget stops taking input because it or a widget above it was disabled,
    // after its focus and the mouse grab it held were taken away: a control lets go of a
    // held press, a drag, a timer or an open popup here, without acting on it.
    virtual void disabledInHierarchy_() {}
    // A window of its own for Tab (a dialog, a popup, a modal overlay): the focus
    // chain stays inside it and the chain outside does not enter it.
    virtual bool isFocusChainRoot_() const { return false; }
    // Told on every ancestor, nearest first, when a widget below takes the focus while the
    // keys are the window's last input (Tab, or a key whose action focused it): a scrolling
    // container brings the widget into view. A focus a click gave moves nothing.
    virtual void descendantFocusedByKey_(KaWidget* focused) { (void)focused; }
    // Focus marks (the rings and focus borders of buttons, boxes, tab bars and view rows)
    // show only while the keys were the last input of the window: a key press shows them,
    // a pointer press hides them again, so a click leaves no ring over what it chose.
    bool showsFocusMark() const;
    bool focusMarksShownInWindow_() const;
    // The input routing tells the window what came last: a key (modifiers alone do not
    // count) or a press of a pointer button. A change repaints the focused widget.
    void noteKeyPressInWindow_(int key);
    void notePointerPressInWindow_();

    // Hover and mouse routing.
    void dispatchMouseEventFromRoot_(const MouseEvent& event);
    KaWidget* mouseGrabScopeRoot_() const;
    KaWidget* getChildUnderCursor(int x, int y, KaWidget* exclude) const;
    KaWidget* buildHoverPathToPoint_(const KaPoint& point, KaList<KaWidget*>& path);
    KaWidget* updateHoverStateFromRoot_(const KaPoint& point);
    void clearHoverRecursive_();
    static MouseEvent mapMouseEventToChild_(const MouseEvent& event, const KaWidget* from, const KaWidget* to);
    // The grab of this scope root, when its widget still lives.
    KaWidget* mouseGrabWidget() const;
    std::uint32_t pressedButtons() const { return pressedButtons_; }
    KaList<KaWidget*> hoverChain() const;

    KaWidget* parentWidget() const { return parentWidget_; }
    KaWidget* topLevelWidget_() const;
    const KaList<KaWidget*>& childWidgets();
    KaStyle* style() const { return style_.get(); }

    // Geometry state, read directly by layouts and controls.
    int width = 100;
    int height = 100;
    int minimumWidth = 0;
    int minimumHeight = 0;
    int maximumWidth = 0x7fffffff;
    int maximumHeight = 0x7fffffff;
    int absoluteX = 0;
    int absoluteY = 0;
    KaWidgetPlatformHandle nativeHandle;

private:
    // Beside the position: moving a subtree touches these two and nothing else.
    bool childWidgetsDirty_ = true;
    KaList<KaWidget*> childWidgets_;

protected:
    KaAbstractLayout* layout_ = nullptr;

protected:
    // A paint event's painter and rectangle in this widget's coordinates: a rectangle
    // outside the widget's bounds is taken to be in the parent's and is cut and shifted.
    struct NormalizedPaint_ {
        KaPainter* painter = nullptr;
        KaRect rect;
        std::unique_ptr<KaPainter> owned;
    };
    NormalizedPaint_ normalizePaintEvent_(PaintEvent* event);
    // Sends the child its share of the event's rectangle through an offset painter.
    void paintChild_(PaintEvent* event, KaWidget* child);

private:
    // A widget remembered together with its serial, so that a new widget built at a
    // freed address is never taken for it.
    struct WidgetRef_ {
        KaWidget* widget = nullptr;
        std::uint64_t serial = 0;
        KaWidget* live() const { return widget != nullptr && isLive(widget, serial) ? widget : nullptr; }
    };

    void setFocusByName_(bool value);
    void dropFocus_();
    // The nearest widget above, through objects of other kinds; null at the top.
    KaWidget* enclosingWidget_() const;
    // This widget and every widget below it that took input lose the focus and the mouse
    // grab, and are told (disabledInHierarchy_).
    void withdrawInput_();
    void rekeyFocusEntry_();
    void invalidateVisibilityCache_();
    void invalidateVisibilityCacheThroughObjects_(KaObject* object);
    void markStyleCachesDirty_();
    void sendShowHideEvent_(bool visible);
    bool isAliveSince_(std::uint64_t serial) const { return isLive(this, serial); }

    // Geometry helpers.
    KaPoint localPosition_() const;
    // The smallest and largest size setGeometry allows, from one look-up of the resolved style.
    StyleSizeLimits_ effectiveLimits_() const;
    void translateAbsolutePosRecursive_(int dx, int dy);
    void setAbsolutePos_(int x, int y);
    void damageGeometryChange_(const KaRect& oldRect, const KaRect& newRect);
    bool sendMove_(std::uint64_t serial);
    bool sendResize_(std::uint64_t serial);
    KaRect childGeometry_(const KaWidget* child) const;

    // Painting helpers.
    void paintOwnFrame_(KaPainter* painter);

    // The layout's size hint (or minimum), computed once until invalidateSizeHints.
    KaSize cachedLayoutHint_(bool minimum) const;
    // invalidateSizeHints for a resize of the child: every preferred hint above may follow
    // its size, a minimum only where something on the way may read a size.
    void invalidateSizeHintsBelowResized_(const KaWidget* child);

    // Mouse helpers.
    KaPoint screenOrigin_() const;
    bool grabIsValid_(KaWidget* scopeRoot, KaWidget* grab) const;
    void releaseGrab_();

    // Widgets destroyed so far in the process: a paint that sees it unchanged across a
    // child's handler knows that no widget died there, without a liveness look-up each.
    static inline std::atomic<std::uint64_t> destroyedWidgets_{0};

    std::unique_ptr<KaStyle> style_;
    KaWidget* parentWidget_ = nullptr;
    WidgetRef_ mouseGrab_;
    std::uint32_t pressedButtons_ = 0;
    // Of a top-level widget: whether its focus marks show (see showsFocusMark).
    bool focusMarksShown_ = true;
    KaList<WidgetRef_> hoverChain_;
    bool showHideEventPending_ = false;
    // Set once show() has warned that the widget has no native window to show in.
    bool warnedNoWindow_ = false;
    void warnIfNoWindowToShowIn_();
    bool resizeInProgress_ = false;
    KaString defaultStyleSheetText_;
    StyleSheet defaultSheet_;
    StyleSheet ownSheet_;
    StyleSheet toolSheet_;
    bool toolSheetDirty_ = true;
    std::uint64_t styleEpochCount_ = 1;
    mutable KaList<KaString> styleSelectorsCache_;
    mutable bool styleSelectorsValid_ = false;
    // What every styled look-up reads, kept together in front of the look it checks: a
    // layout pass looks up thousands of widgets, each costing a few cache lines.
    mutable bool styleDirty_ = true;
    // The "ObjectName" value, compared in place on every styled look-up.
    const KaString* objectNameStorage_ = nullptr;
    // Where the "Pressed" and "Checked" states come from, settled once per dynamic type
    // (registration is fixed once the object is built): every styled look-up, hint and
    // placement reads both, and finding them by name cost more than the rest of the look-up.
    mutable const std::type_info* statePropertiesType_ = nullptr;
    mutable StatePropertySource_ pressedSource_;
    mutable StatePropertySource_ checkedSource_;
    mutable ResolvedStyleSnapshot_ styleSnapshot_;
    mutable std::uint64_t styleSnapshotBuilds_ = 0;
    mutable KaStyleControlLook controlLook_;
    // Identifies the content of this widget's own two sheets; 0 while both are empty.
    std::uint64_t sheetsRevision_ = 0;
    // The sheet chain styleSnapshot_ was resolved under, and the one resolved before it:
    // a widget moved to another parent and back (a dialog presented and ended) finds its
    // old look again instead of resolving it anew.
    mutable std::vector<std::uint64_t> styleSnapshotChain_;
    mutable ResolvedStyleSnapshot_ previousStyleSnapshot_;
    mutable std::vector<std::uint64_t> previousStyleSnapshotChain_;
    mutable bool visibleInHierarchyCache_ = true;
    mutable KaSize layoutSizeHint_;
    mutable KaSize layoutMinimumSizeHint_;
    mutable bool layoutSizeHintValid_ = false;
    mutable bool layoutMinimumSizeHintValid_ = false;
    // Moves on with every invalidation, so that a hint computed while one happened is not kept.
    std::uint64_t sizeHintRevision_ = 0;
    mutable bool visibilityCacheDirty_ = true;

    friend class KaWidgetTestAccess;
    friend class KaAbstractLayout;
};
