#pragma once

#include "core/types/KaAny.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"

class KaStandardItemModel;

// One cell of the standard item model: texts, an image and child rows. An item
// owns the items of its rows. Items change only through their owner's calls:
// the model fills in parent, row and column when it places an item.
class KaStandardItem {
public:
    using Row = KaList<KaStandardItem*>;

    explicit KaStandardItem(const KaString& text = KaString());
    // Destroys every descendant without recursion, so a deep tree does not
    // overflow a small stack.
    ~KaStandardItem();

    KaStandardItem(const KaStandardItem&) = delete;
    KaStandardItem& operator=(const KaStandardItem&) = delete;

    const KaString& text() const { return text_; }
    void setText(const KaString& text) { text_ = text; }
    // Setting the edit text makes EditRole answer it instead of the text.
    const KaString& editText() const { return editText_; }
    void setEditText(const KaString& text);
    bool hasEditText() const { return hasEditText_; }
    const KaString& toolTip() const { return toolTip_; }
    void setToolTip(const KaString& text) { toolTip_ = text; }
    // The image value answered for ImageRole, held as a variant so that this
    // layer does not depend on the painter's image type.
    const KaAny& image() const { return image_; }
    void setImage(const KaAny& image) { image_ = image; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }

    KaStandardItem* parent() const { return parent_; }
    int row() const { return row_; }
    int column() const { return column_; }
    const KaList<Row>& rows() const { return rows_; }
    int rowCount() const { return static_cast<int>(rows_.size()); }
    // The cell at (row, column), null when there is none.
    KaStandardItem* child(int row, int column = 0) const;

    // Appends a child row of the given cells (null cells stay null). Refused,
    // returning false, when a cell is already placed in a row, is this item or
    // one of its ancestors, or appears twice: no item may have two owners.
    // Changes made here are not announced by any model.
    bool appendRow(const Row& cells);

private:
    friend class KaStandardItemModel;

    bool canAdopt_(const Row& cells) const;
    void adoptRow_(Row cells);
    // Renumbers every cell of every row after the rows moved.
    void renumberRows_();

    KaString text_;
    KaString editText_;
    KaString toolTip_;
    KaAny image_;
    bool editable_ = false;
    bool hasEditText_ = false;
    KaStandardItem* parent_ = nullptr;
    // The model whose root this item is or lies below (items are never detached), so that
    // rows adopted here are registered without a walk up a deep tree.
    KaStandardItemModel* model_ = nullptr;
    int row_ = -1;
    int column_ = -1;
    KaList<Row> rows_;
};
