/*
 * Stands for empty space in a layout: it keeps a preferred size and two policies, and derives its
 * limits from them. Nothing is painted or moved; setGeometry just records the rectangle for
 * geometry() to return.
 */
#pragma once

#include "gui/widgets/KaLayoutItem.h"
#include "gui/widgets/KaSizePolicy.h"

// An empty space with its own size policies.
class KaSpacerItem : public KaLayoutItem {
public:
    KaSpacerItem(int width, int height, int horizontalPolicy, int verticalPolicy)
        : width_(width), height_(height), horizontalPolicy_(horizontalPolicy), verticalPolicy_(verticalPolicy) {}

    int expandingDirections() const override {
        return (KaSizePolicy::expands(horizontalPolicy_) ? 1 : 0) | (KaSizePolicy::expands(verticalPolicy_) ? 2 : 0);
    }
    KaRect geometry() const override { return rect_; }
    bool isEmpty() const override { return true; }
    // Each axis is limited on its own: a 10 by 20 spacer that is Fixed across and Expanding down
    // has a maximum of 10 by 0x7fffffff, the latter meaning no limit.
    KaSize maximumSize() const override {
        return {boundedByMaximum_(horizontalPolicy_) ? width_ : 0x7fffffff,
                boundedByMaximum_(verticalPolicy_) ? height_ : 0x7fffffff};
    }
    // Policies that may shrink, such as Preferred or Expanding, give 0 here, so the preferred size
    // is not a lower bound.
    KaSize minimumSize() const override {
        return {boundedByMinimum_(horizontalPolicy_) ? width_ : 0, boundedByMinimum_(verticalPolicy_) ? height_ : 0};
    }
    void setGeometry(const KaRect& rect) override { rect_ = rect; }
    KaSize sizeHint() const override { return {width_, height_}; }
    KaSpacerItem* spacerItem() override { return this; }

    int horizontalPolicy() const { return horizontalPolicy_; }
    int verticalPolicy() const { return verticalPolicy_; }

private:
    static bool boundedByMaximum_(int policy) {
        return policy == KaSizePolicy::Fixed || policy == KaSizePolicy::Maximum;
    }
    static bool boundedByMinimum_(int policy) {
        return policy == KaSizePolicy::Fixed || policy == KaSizePolicy::Minimum ||
               policy == KaSizePolicy::MinimumExpanding;
    }

    int width_;
    int height_;
    int horizontalPolicy_;
    int verticalPolicy_;
    KaRect rect_{};
};
