#pragma once

#include "gui/widgets/KaAbstractLayout.h"

#include <vector>

class KaLayoutItem;

// A row or column of items; subclasses name the axis.
class KaBoxLayout : public KaAbstractLayout {
    KA_CLASS(KaBoxLayout, KaAbstractLayout)
public:
    struct Item {
        KaLayoutItem* item = nullptr;
        int stretch = 0;
        // The item's length along the layout when positive: exactly this, unless the item's
        // minimum is larger (its text in a larger font), which it then gets, so that a
        // length chosen for one font never cuts the item in another.
        int fixedLength = -1;
    };

    explicit KaBoxLayout(KaObject* parent = nullptr) : KaAbstractLayout(parent) {}
    ~KaBoxLayout() override;

    // 1 for horizontal, 2 for vertical.
    virtual int primaryOrientation() const = 0;

    void insertWidget(int index, KaWidgetInterface* widget, int stretch = 0, int fixedLength = -1);
    void addWidget(KaWidgetInterface* widget, int stretch = 0, int fixedLength = -1) {
        insertWidget(static_cast<int>(entries_.size()), widget, stretch, fixedLength);
    }
    void addStretch();

    KaSize sizeHint() const override { return layoutSizeHint_(false); }
    KaSize minimumSizeHint() const override { return layoutSizeHint_(true); }
    void forEachManagedWidget(const std::function<void(KaWidgetInterface*)>& function) const override;
    const std::vector<Item>& entries() const { return entries_; }

protected:
    void applyBoxLayout_(const KaRect& rect);

private:
    // One live entry as a pass sees it: its hints and policies are asked once per pass.
    struct PassEntry_ {
        KaLayoutItem* item = nullptr;
        int stretch = 0;
        bool spacer = false;
        int alongPolicy = 0;
        int acrossPolicy = 0;
        long long minimum = 0; // along
        long long size = 0;    // along
        long long leastAcross = 0;
        long long preferredAcross = 0;
    };

    bool horizontal_() const { return primaryOrientation() == 1; }
    int along_(const KaSize& size) const { return horizontal_() ? size.width : size.height; }
    int across_(const KaSize& size) const { return horizontal_() ? size.height : size.width; }
    KaSize layoutSizeHint_(bool minimum) const;
    bool manages_(KaWidgetInterface* widget) const;
    void collectPass_(std::vector<PassEntry_>& pass, bool horizontal) const;
    static void fitToAvailable_(std::vector<PassEntry_>& pass, long long available);
    static void shareLeftover_(std::vector<PassEntry_>& pass, long long leftover);
    static void shareLeftoverEqually_(std::vector<PassEntry_>& pass, long long leftover);
    static void placeItems_(const std::vector<PassEntry_>& pass, const KaRect& rect, bool horizontal, int spacing);
    bool isLive_(const Item& entry) const;

    std::vector<Item> entries_;
    // Kept from pass to pass, so that a pass of an unchanged list allocates nothing.
    std::vector<PassEntry_> pass_;
};
