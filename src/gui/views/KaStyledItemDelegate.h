#pragma once

#include "core/object/KaObject.h"
#include "gui/platform/KaPainter.h"
#include "gui/views/KaModelIndex.h"
#include "gui/views/KaStyleOptionViewItem.h"
#include "gui/widgets/KaSize.h"

class KaAbstractItemModel;
class KaWidget;

// Paints one item of a view (a rounded state background and its display text)
// and carries the hooks through which a view makes, fills, commits and places
// a cell editor. The base item has no editor; derived delegates supply one.
class KaStyledItemDelegate : public KaObject {
    KA_CLASS(KaStyledItemDelegate, KaObject)

public:
    explicit KaStyledItemDelegate(KaObject* parent = nullptr);
    ~KaStyledItemDelegate() override;

    virtual void paint(KaPainter* painter, const KaStyleOptionViewItem& option, const KaModelIndex& index) const;
    virtual KaSize sizeHint(const KaStyleOptionViewItem& option, const KaModelIndex& index) const;
    virtual KaWidget* createEditor(KaWidget* parent, const KaStyleOptionViewItem& option,
                                   const KaModelIndex& index) const;
    virtual void setEditorData(KaWidget* editor, const KaModelIndex& index) const;
    virtual void setModelData(KaWidget* editor, KaAbstractItemModel* model, const KaModelIndex& index) const;
    virtual void updateEditorGeometry(KaWidget* editor, const KaStyleOptionViewItem& option,
                                      const KaModelIndex& index) const;

    // The cell minus the horizontal text margins; y and height are the cell's.
    static KaRect textRect(const KaRect& cell);
    // The font's pixel size, or its point size at 96 dpi when none is set.
    static int pixelSizeOf(const KaFont& font);

protected:
    // The item's display value as text; empty for an invalid index.
    static KaString displayText(const KaModelIndex& index);
};
