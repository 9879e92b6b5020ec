#pragma once

// Paints and edits the cells of the range rules table: the kind and the state as
// coloured pills, the destination range as text (red when it is not a valid range,
// a hint for a draft), a combo box to edit the kind and a line edit for the range.

#include "core/types/KaColor.h"
#include "gui/views/KaStyledItemDelegate.h"

#include <functional>

class VpnRangeRulesDelegate : public KaStyledItemDelegate {
    KA_CLASS(VpnRangeRulesDelegate, KaStyledItemDelegate)

public:
    // A row's height at its text's font's own size, and in the table's display (taller by
    // as much as the display draws a line of that font taller: a user's larger fonts).
    static constexpr int kRowHeight = 38;
    static int rowHeightIn(const KaWidget& table);

    explicit VpnRangeRulesDelegate(KaObject* parent = nullptr);
    ~VpnRangeRulesDelegate() override;

    void paint(KaPainter* painter, const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;
    KaSize sizeHint(const KaStyleOptionViewItem& option, const KaModelIndex& index) const override;
    KaWidget* createEditor(KaWidget* parent, const KaStyleOptionViewItem& option,
                           const KaModelIndex& index) const override;
    void setEditorData(KaWidget* editor, const KaModelIndex& index) const override;
    void setModelData(KaWidget* editor, KaAbstractItemModel* model, const KaModelIndex& index) const override;
    void updateEditorGeometry(KaWidget* editor, const KaStyleOptionViewItem& option,
                              const KaModelIndex& index) const override;

    // The pill's rectangle in a cell for a text of that many bytes in a font drawn at that
    // pixel size (the pill font's own, 12, unless the display draws it larger): 0.6 of it a
    // byte and 20, at least 72 wide, at most the cell less 12 (0 when nothing is left),
    // centred vertically.
    static KaRect pillRect(const KaRect& cell, std::size_t textBytes, double fontPixels = 12);

    // The range cell's editor keys: Return or Enter commits and closes it, Escape closes
    // it with the text it opened with. Set by whoever owns the view.
    std::function<void()> commitRequested;
    std::function<void()> cancelRequested;
    // Told of every editor made, so that its owner can act when it goes.
    std::function<void(KaWidget*)> editorCreated;

protected:
    void paintPill_(KaPainter* painter, const KaStyleOptionViewItem& option, const KaString& text, const KaColor& fill,
                    const KaColor& border) const;
};
