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
    bool horizontal_() const { return primaryOrientation() == 1; }
    int along_(const KaSize& size) const { return horizontal_() ? size.width : size.height; }
    int across_(const KaSize& size) const { return horizontal_() ? size.height : size.width; }
    KaSize layoutSizeHint_(bool minimum) const;
    bool manages_(KaWidgetInterface* widget) const;
    void fitToAvailable_(std::vector<long long>& sizes, const std::vector<long long>& minimums,
                         long long available) const;
    void shareLeftover_(const std::vector<Item>& live, std::vector<long long>& sizes, long long leftover) const;
    void shareLeftoverEqually_(const std::vector<Item>& live, std::vector<long long>& sizes, long long leftover) const;
    void placeItems_(const std::vector<Item>& live, const KaRect& rect, const std::vector<long long>& sizes) const;
    bool isLive_(const Item& entry) const;

    std::vector<Item> entries_;
};
