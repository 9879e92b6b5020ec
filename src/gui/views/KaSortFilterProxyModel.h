#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaCaseSensitivity.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/views/KaRegularExpression.h"

#include <unordered_map>
#include <vector>

// Shows a source model filtered and sorted, without touching it. Work is lazy:
// every change only drops the caches and announces modelReset; the first query
// afterwards maps the source's items, and each parent's rows are filtered and
// sorted when that parent is first asked for. The map of the source's items is
// kept across filter and sort changes and rebuilt after the source's signals
// (or invalidateInternal_), so the source must announce its changes.
//
// Source items are found by their internal pointers, so the source should give
// each item a distinct, non-null one. Rows of items with null pointers are
// still counted, filtered and sorted, but their data, flags and mapping are
// empty.
class KaSortFilterProxyModel : public KaAbstractItemModel {
    KA_CLASS(KaSortFilterProxyModel, KaAbstractItemModel)

public:
    // The filtered and sorted rows of one source parent.
    struct Node {
        const void* key = nullptr;   // internal pointer of the source parent; null: top level
        KaModelIndex sourceParent;   // invalid for the top level
        KaList<int> sourceRows;      // proxy row r is source row sourceRows[r]
        std::vector<int> proxyRowOf; // inverse: source row to proxy row, -1 when filtered out
        bool built = false;
    };

    explicit KaSortFilterProxyModel(KaObject* parent = nullptr);
    ~KaSortFilterProxyModel() override;

    using KaAbstractItemModel::parent;

    // The source is held guarded: a destroyed source reads as none. Setting the
    // proxy itself, or a model whose chain of sources leads back to this
    // proxy, is refused (returns false).
    bool setSourceModel(KaAbstractItemModel* model);
    KaAbstractItemModel* sourceModel() const { return source_.data(); }

    void setFilterFixedString(const KaString& text);
    void setFilterRegularExpression(const KaRegularExpression& expression);
    void setFilterCaseSensitivity(Ka::CaseSensitivity sensitivity);
    void setFilterKeyColumn(int column);
    void setFilterRole(int role);
    void setSortRole(int role);
    void setSortCaseSensitivity(Ka::CaseSensitivity sensitivity);

    bool isRegularExpressionMode() const { return regularExpressionMode_; }
    const KaString& filterFixedString() const { return filterFixedString_; }
    const KaRegularExpression& filterRegularExpression() const { return filterExpression_; }
    Ka::CaseSensitivity filterCaseSensitivity() const { return filterCaseSensitivity_; }
    int filterKeyColumn() const { return filterKeyColumn_; }
    int filterRole() const { return filterRole_; }
    int sortColumn() const { return sortColumn_; }
    KaSortOrder sortOrder() const { return sortOrder_; }
    int sortRole() const { return sortRole_; }
    Ka::CaseSensitivity sortCaseSensitivity() const { return sortCaseSensitivity_; }

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override;
    KaModelIndex parent(const KaModelIndex& index) const override;
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override;
    int columnCount(const KaModelIndex& parent = KaModelIndex()) const override;
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override;
    // A stored value drops the caches and announces modelReset, after the one
    // the source's own dataChanged already caused.
    bool setData(const KaModelIndex& index, const KaAny& value, int role = EditRole) override;
    KaAny headerData(int section, KaOrientation orientation, int role = DisplayRole) const override;
    // Stores both values (a negative column switches sorting off) and resets.
    void sort(int column, KaSortOrder order = AscendingOrder) override;
    KaItemFlags flags(const KaModelIndex& index) const override;

    KaModelIndex mapToSource(const KaModelIndex& proxyIndex) const;
    KaModelIndex mapFromSource(const KaModelIndex& sourceIndex) const;
    // mapFromSource without making the caches valid first.
    KaModelIndex mapFromSourceInternal_(const KaModelIndex& sourceIndex) const;

    // Drops the caches; they are rebuilt on the next query.
    void invalidateInternal_() const;
    // Drops the caches and announces modelReset.
    void invalidate();
    void ensureCaches_() const;

private:
    void changeSetting_();
    void onSourceChanged_();
    void buildSourceIndexMap_() const;
    Node& nodeFor_(const void* key, const KaModelIndex& sourceParent) const;
    Node& resolveParent_(const KaModelIndex& parent) const;
    void buildNode_(Node& node) const;
    bool acceptsRow_(int sourceRow, const KaModelIndex& sourceParent, int columns) const;
    bool textMatches_(const KaString& text) const;
    // The item's value for the role as text (in scratch unless read in place).
    const KaString& sourceText_(const KaModelIndex& item, int role, KaString& scratch) const;
    void sortRows_(Node& node) const;
    // The source index stored for one of this proxy's indexes; invalid when unknown.
    KaModelIndex sourceIndexOf_(const KaModelIndex& proxyIndex) const;

    KaPointer<KaAbstractItemModel> source_;
    bool regularExpressionMode_ = false;
    KaString filterFixedString_;
    KaRegularExpression filterExpression_;
    Ka::CaseSensitivity filterCaseSensitivity_ = Ka::CaseInsensitive;
    int filterKeyColumn_ = -1;
    int filterRole_ = DisplayRole;
    int sortColumn_ = -1;
    KaSortOrder sortOrder_ = AscendingOrder;
    int sortRole_ = DisplayRole;
    Ka::CaseSensitivity sortCaseSensitivity_ = Ka::CaseInsensitive;

    // Caches, filled by queries.
    mutable bool cachesValid_ = false;
    mutable std::unordered_map<const void*, KaModelIndex> itemMap_;
    mutable std::vector<Node> nodes_;
    mutable std::unordered_map<const void*, std::size_t> nodeByKey_;
    static constexpr std::size_t kNoNode_ = static_cast<std::size_t>(-1);
    mutable std::size_t rootNode_ = kNoNode_; // the top level's place in nodes_
    // Scratch of the fixed-string filter: the folded needle and one folded text.
    mutable std::string foldedNeedle_;
    mutable std::string foldedText_;
    mutable KaString scratchText_;
};
