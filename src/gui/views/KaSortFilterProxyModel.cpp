/*
 * Shows a source model with the rows under each parent filtered and sorted, while columns, data
 * and flags come from the source unchanged. Two caches are filled on demand: a map from internal
 * pointers to source indexes, and one node per parent with its accepted rows and the reverse
 * table. A proxy index carries the source item's internal pointer, which is its way back to the
 * source. Source changes drop both caches, setting changes only the nodes, and both then emit
 * modelReset. Const queries fill these caches and shared scratch strings, so concurrent calls need
 * outside locking.
 */
#include "gui/views/KaSortFilterProxyModel.h"

#include "gui/views/KaItemKeyOrder.h"
#include "gui/views/KaStandardItemModel.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>
#include <utility>

KaSortFilterProxyModel::KaSortFilterProxyModel(KaObject* parent) : KaAbstractItemModel(parent) {}

KaSortFilterProxyModel::~KaSortFilterProxyModel() = default;

// ---- Settings ---------------------------------------------------------------------

bool KaSortFilterProxyModel::setSourceModel(KaAbstractItemModel* model) {
    // A proxy that reaches itself through its sources would recurse without end.
    for (KaAbstractItemModel* link = model; link;) {
        // Refused before anything is touched, so the present source stays in place.
        if (link == this)
            return false;
        // The walk follows only proxies of this class and ends at the first other model.
        auto* proxy = dynamic_cast<KaSortFilterProxyModel*>(link);
        link = proxy ? proxy->sourceModel() : nullptr;
    }
    KaAbstractItemModel* old = source_.data();
    if (old == model)
        return true;
    // Otherwise the former source would go on resetting this proxy.
    if (old)
        KaObject::disconnect(old, this);
    source_ = model;
    // The old map and nodes describe the former source and must be gone before modelReset lets
    // listeners query again.
    invalidateInternal_();
    if (model) {
        // Both signals drop everything. The changed range is ignored, because one new value can
        // alter which rows pass the filter and where they are sorted.
        KaObject::connect(model, &KaAbstractItemModel::modelReset, this, [this] { onSourceChanged_(); });
        KaObject::connect(model, &KaAbstractItemModel::dataChanged, this,
                          [this](const KaModelIndex&, const KaModelIndex&) { onSourceChanged_(); });
        // A destroyed source reads as none at once, and whoever shows this
        // proxy hears of it. Direct: the source has left its thread by then,
        // so an automatic connection would be queued to a later turn.
        KaObject::connect(
            model, &KaObject::destroyed, this,
            [this] {
                // Cleared first, so that listeners querying during modelReset find an empty model
                // instead of a dying source.
                source_ = nullptr;
                onSourceChanged_();
            },
            ConnectionType::Direct);
    }
    modelReset();
    return true;
}

void KaSortFilterProxyModel::onSourceChanged_() {
    // The caches go before the signal, since listeners may query the proxy from inside their
    // handler.
    invalidateInternal_();
    modelReset();
}

// A filter or sort setting changes only the rows chosen per parent; the item
// map depends on the source alone, so it is kept and only the nodes go.
void KaSortFilterProxyModel::changeSetting_() {
    // nodeByKey_ and rootNode_ hold positions in nodes_, so the three must be cleared together.
    nodes_.clear();
    nodeByKey_.clear();
    rootNode_ = kNoNode_;
    modelReset();
}

void KaSortFilterProxyModel::invalidate() {
    // Drops the item map as well, which a mere change of setting keeps.
    invalidateInternal_();
    modelReset();
}

void KaSortFilterProxyModel::setFilterFixedString(const KaString& text) {
    // The same text still counts as a change while the regular expression mode is on, as it
    // switches the mode back.
    if (!regularExpressionMode_ && filterFixedString_ == text)
        return;
    regularExpressionMode_ = false;
    filterFixedString_ = text;
    changeSetting_();
}

void KaSortFilterProxyModel::setFilterRegularExpression(const KaRegularExpression& expression) {
    if (regularExpressionMode_ && filterExpression_.pattern() == expression.pattern() &&
        filterExpression_.patternOptions() == expression.patternOptions() &&
        filterExpression_.isValid() == expression.isValid())
        return;
    regularExpressionMode_ = true;
    filterExpression_ = expression;
    changeSetting_();
}

void KaSortFilterProxyModel::setFilterCaseSensitivity(Ka::CaseSensitivity sensitivity) {
    // Only the fixed string filter uses this setting; a regular expression brings its own case
    // option.
    if (filterCaseSensitivity_ == sensitivity)
        return;
    filterCaseSensitivity_ = sensitivity;
    changeSetting_();
}

void KaSortFilterProxyModel::setFilterKeyColumn(int column) {
    // A negative column makes the filter look at all columns.
    if (filterKeyColumn_ == column)
        return;
    filterKeyColumn_ = column;
    changeSetting_();
}

void KaSortFilterProxyModel::setFilterRole(int role) {
    if (filterRole_ == role)
        return;
    filterRole_ = role;
    changeSetting_();
}

void KaSortFilterProxyModel::setSortRole(int role) {
    if (sortRole_ == role)
        return;
    sortRole_ = role;
    changeSetting_();
}

void KaSortFilterProxyModel::setSortCaseSensitivity(Ka::CaseSensitivity sensitivity) {
    if (sortCaseSensitivity_ == sensitivity)
        return;
    sortCaseSensitivity_ = sensitivity;
    changeSetting_();
}

void KaSortFilterProxyModel::sort(int column, KaSortOrder order) {
    // There is no early return for equal arguments, so sorting by the same column again resets
    // too. A negative column leaves the rows in source order.
    sortColumn_ = column;
    sortOrder_ = order;
    changeSetting_();
}

// ---- Contract ---------------------------------------------------------------------

KaModelIndex KaSortFilterProxyModel::index(int row, int column, const KaModelIndex& parent) const {
    KaAbstractItemModel* source = source_.data();
    if (!source || row < 0 || column < 0)
        return KaModelIndex();
    // An invalid parent, or one that is not this proxy's, stands for the top level.
    const Node& node = resolveParent_(parent);
    if (row >= static_cast<int>(node.sourceRows.size()))
        return KaModelIndex();
    // The proxy row picks the source row: with sourceRows 4, 1, 3, proxy row 0 reads source row 4.
    // The column is passed on as it is.
    const KaModelIndex sourceIndex =
        source->index(node.sourceRows[static_cast<std::size_t>(row)], column, node.sourceParent);
    if (!sourceIndex.isValid())
        return KaModelIndex();
    // Row and model are the proxy's, the pointer is the source's; sourceIndexOf_ needs that
    // pointer to find the item again.
    return KaModelIndex(row, column, sourceIndex.internalPointer, this);
}

KaModelIndex KaSortFilterProxyModel::parent(const KaModelIndex& index) const {
    KaAbstractItemModel* source = source_.data();
    if (!source || !isOwnIndex_(index))
        return KaModelIndex();
    // Goes to the source, up one level there, and back. mapToSource has already filled the caches,
    // so the internal mapping is enough for the return.
    const KaModelIndex sourceIndex = mapToSource(index);
    if (!sourceIndex.isValid())
        return KaModelIndex();
    const KaModelIndex sourceParent = source->parent(sourceIndex);
    if (!sourceParent.isValid())
        return KaModelIndex();
    return mapFromSourceInternal_(sourceParent);
}

int KaSortFilterProxyModel::rowCount(const KaModelIndex& parent) const {
    if (!source_.data())
        return 0;
    // The first query for a parent filters and sorts its rows; later ones read the finished node.
    return static_cast<int>(resolveParent_(parent).sourceRows.size());
}

int KaSortFilterProxyModel::columnCount(const KaModelIndex& parent) const {
    KaAbstractItemModel* source = source_.data();
    if (!source)
        return 0;
    // sourceIndexOf_ only reads the item map, so the map has to be filled first.
    ensureCaches_();
    const KaModelIndex sourceParent = sourceIndexOf_(parent);
    return std::max(0, source->columnCount(sourceParent));
}

KaAny KaSortFilterProxyModel::data(const KaModelIndex& index, int role) const {
    KaAbstractItemModel* source = source_.data();
    if (!source)
        return KaAny();
    ensureCaches_();
    const KaModelIndex sourceIndex = sourceIndexOf_(index);
    if (!sourceIndex.isValid())
        return KaAny();
    return source->data(sourceIndex, role);
}

bool KaSortFilterProxyModel::setData(const KaModelIndex& index, const KaAny& value, int role) {
    KaAbstractItemModel* source = source_.data();
    if (!source)
        return false;
    ensureCaches_();
    const KaModelIndex sourceIndex = sourceIndexOf_(index);
    if (!sourceIndex.isValid())
        return false;
    // A refused edit leaves caches and listeners alone.
    if (!source->setData(sourceIndex, value, role))
        return false;
    // Covers a source that does not announce its edits. With one that emits dataChanged,
    // modelReset may go out twice. Either way, callers should fetch their indexes anew afterwards.
    onSourceChanged_();
    return true;
}

KaItemFlags KaSortFilterProxyModel::flags(const KaModelIndex& index) const {
    KaAbstractItemModel* source = source_.data();
    if (!source)
        return 0;
    ensureCaches_();
    const KaModelIndex sourceIndex = sourceIndexOf_(index);
    if (!sourceIndex.isValid())
        return 0;
    return source->flags(sourceIndex);
}

KaAny KaSortFilterProxyModel::headerData(int section, KaOrientation orientation, int role) const {
    KaAbstractItemModel* source = source_.data();
    if (!source)
        return KaAny();
    return source->headerData(section, orientation, role);
}

// ---- Mapping ----------------------------------------------------------------------

KaModelIndex KaSortFilterProxyModel::sourceIndexOf_(const KaModelIndex& proxyIndex) const {
    if (!isOwnIndex_(proxyIndex))
        return KaModelIndex();
    // Only the pointer is looked up; row and column of the proxy index play no part.
    const auto found = itemMap_.find(proxyIndex.internalPointer);
    return found == itemMap_.end() ? KaModelIndex() : found->second;
}

KaModelIndex KaSortFilterProxyModel::mapToSource(const KaModelIndex& proxyIndex) const {
    if (!source_.data() || !isOwnIndex_(proxyIndex))
        return KaModelIndex();
    ensureCaches_();
    return sourceIndexOf_(proxyIndex);
}

KaModelIndex KaSortFilterProxyModel::mapFromSource(const KaModelIndex& sourceIndex) const {
    ensureCaches_();
    return mapFromSourceInternal_(sourceIndex);
}

KaModelIndex KaSortFilterProxyModel::mapFromSourceInternal_(const KaModelIndex& sourceIndex) const {
    KaAbstractItemModel* source = source_.data();
    // Indexes of another model are refused, since their rows would mean nothing in this one's
    // nodes.
    if (!source || sourceIndex.model != source || sourceIndex.row < 0 || sourceIndex.column < 0)
        return KaModelIndex();
    // The ancestors are collected first and mapped from the top down, so a deep
    // tree needs no recursion; a filtered-out ancestor hides everything below.
    std::vector<KaModelIndex> chain{sourceIndex};
    for (KaModelIndex up = source->parent(sourceIndex); up.isValid(); up = source->parent(up)) {
        if (up.model != source)
            return KaModelIndex();
        chain.push_back(up);
    }
    KaModelIndex mapped;
    // The chain runs from the item up to its top-level ancestor, so the walk starts at the back.
    // With three entries, entry 2 is looked up at the top level, entry 1 under entry 2 and entry 0
    // under entry 1; the last result is the item itself.
    for (std::size_t i = chain.size(); i-- > 0;) {
        const bool topLevel = i + 1 == chain.size();
        const KaModelIndex sourceParent = topLevel ? KaModelIndex() : chain[i + 1];
        const Node& node = nodeFor_(sourceParent.internalPointer, sourceParent);
        const KaModelIndex& item = chain[i];
        const int sourceRow = item.row;
        if (sourceRow >= static_cast<int>(node.proxyRowOf.size()))
            return KaModelIndex();
        const int proxyRow = node.proxyRowOf[static_cast<std::size_t>(sourceRow)];
        // A row marked -1 was filtered out, and nothing below it can be reached either.
        if (proxyRow < 0)
            return KaModelIndex();
        mapped = KaModelIndex(proxyRow, item.column, item.internalPointer, this);
    }
    return mapped;
}

// ---- Caches -----------------------------------------------------------------------

void KaSortFilterProxyModel::invalidateInternal_() const {
    // Only empties the caches; the work of filling them waits for the next query.
    cachesValid_ = false;
    itemMap_.clear();
    nodes_.clear();
    nodeByKey_.clear();
    rootNode_ = kNoNode_;
}

void KaSortFilterProxyModel::ensureCaches_() const {
    if (cachesValid_)
        return;
    itemMap_.clear();
    nodes_.clear();
    nodeByKey_.clear();
    rootNode_ = kNoNode_;
    if (source_.data())
        buildSourceIndexMap_();
    // Set without a source as well, so an empty proxy does not come back here on each query;
    // setSourceModel clears it again.
    cachesValid_ = true;
}

void KaSortFilterProxyModel::buildSourceIndexMap_() const {
    // One walk over every row and column of the source tree, descending only
    // into column-0 items; its own stack keeps deep trees off the call stack.
    KaAbstractItemModel* source = source_.data();
    // Only a size hint, taken from the top level. Columns count as 64 at most, so that a very wide
    // model does not reserve far too much: 1000 rows by 3 columns reserve 3000 entries.
    itemMap_.reserve(static_cast<std::size_t>(std::max(0, source->rowCount())) *
                     static_cast<std::size_t>(std::max(1, std::min(source->columnCount(), 64))));
    std::vector<KaModelIndex> pending{KaModelIndex()};
    while (!pending.empty()) {
        // A copy, because the pop destroys the stack's own element.
        const KaModelIndex parent = pending.back();
        pending.pop_back();
        const int rows = source->rowCount(parent);
        const int columns = source->columnCount(parent);
        if (rows < 1 || columns < 1)
            continue;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const KaModelIndex item = source->index(row, column, parent);
                // The pointer is the key, so an item without one gets no entry, and of several
                // items under one pointer the last one walked remains.
                if (item.isValid() && item.internalPointer)
                    itemMap_.insert_or_assign(item.internalPointer, item);
            }
        }
        // Pushed in reverse, so that rows are walked in order (a later entry
        // under a repeated pointer still replaces an earlier one).
        for (int row = rows; row-- > 0;) {
            const KaModelIndex first = source->index(row, 0, parent);
            if (first.isValid() && source->rowCount(first) > 0)
                pending.push_back(first);
        }
    }
}

// Finds or creates the node for a parent and hands it out built. A null key stands for the top
// level, whose position is kept in rootNode_.
KaSortFilterProxyModel::Node& KaSortFilterProxyModel::nodeFor_(const void* key,
                                                               const KaModelIndex& sourceParent) const {
    // Flat models ask for the top level on every index: skip the hash for it.
    if (key == nullptr && rootNode_ != kNoNode_) {
        Node& root = nodes_[rootNode_];
        // Returns at once when the node is already built.
        buildNode_(root);
        return root;
    }
    auto found = nodeByKey_.find(key);
    std::size_t position;
    if (found != nodeByKey_.end()) {
        position = found->second;
    } else {
        position = nodes_.size();
        Node node;
        node.key = key;
        node.sourceParent = key ? sourceParent : KaModelIndex();
        nodes_.push_back(std::move(node));
        // Stores a position rather than an address, so entries do not depend on where nodes_ keeps
        // its elements.
        nodeByKey_.emplace(key, position);
    }
    if (key == nullptr)
        rootNode_ = position;
    Node& node = nodes_[position];
    buildNode_(node);
    return node;
}

KaSortFilterProxyModel::Node& KaSortFilterProxyModel::resolveParent_(const KaModelIndex& parent) const {
    ensureCaches_();
    const KaModelIndex sourceParent = sourceIndexOf_(parent);
    if (sourceParent.isValid())
        return nodeFor_(sourceParent.internalPointer, sourceParent);
    return nodeFor_(nullptr, KaModelIndex());
}

void KaSortFilterProxyModel::buildNode_(Node& node) const {
    KaAbstractItemModel* source = source_.data();
    // A built node is trusted until it is dropped as a whole; nothing updates one in place.
    if (node.built || !source)
        return;
    node.sourceRows.clear();
    // Folded once per node, since textMatches_ compares each row's text with it.
    foldedNeedle_.assign(filterFixedString_);
    std::transform(foldedNeedle_.begin(), foldedNeedle_.end(), foldedNeedle_.begin(), ka::views::foldAsciiByte);
    const int rows = std::max(0, source->rowCount(node.sourceParent));
    const int columns = source->columnCount(node.sourceParent);
    for (int row = 0; row < rows; ++row) {
        if (acceptsRow_(row, node.sourceParent, columns))
            node.sourceRows.push_back(row);
    }
    // Sorting has to come before the reverse table, which records the final order.
    if (sortColumn_ >= 0 && node.sourceRows.size() > 1)
        sortRows_(node);
    // The table covers all source rows and starts at -1 for rejected. With 5 source rows and
    // sourceRows 4, 1, 3 it becomes -1, 1, -1, 2, 0.
    node.proxyRowOf.assign(static_cast<std::size_t>(rows), -1);
    for (std::size_t proxyRow = 0; proxyRow < node.sourceRows.size(); ++proxyRow)
        node.proxyRowOf[static_cast<std::size_t>(node.sourceRows[proxyRow])] = static_cast<int>(proxyRow);
    node.built = true;
}

// Lets each row through when there is nothing to filter by: an empty text, or an empty or invalid
// expression. Otherwise one matching column is enough. Children are not consulted, so a rejected
// parent takes its subtree with it.
bool KaSortFilterProxyModel::acceptsRow_(int sourceRow, const KaModelIndex& sourceParent, int columns) const {
    if (regularExpressionMode_) {
        if (!filterExpression_.isValid() || filterExpression_.pattern().empty())
            return true;
    } else if (filterFixedString_.empty()) {
        return true;
    }
    if (columns <= 0)
        return true;
    int first = 0;
    int last = columns - 1;
    if (filterKeyColumn_ >= 0) {
        // A key column the source does not have switches the filter off instead of hiding all
        // rows.
        if (filterKeyColumn_ >= columns)
            return true;
        first = last = filterKeyColumn_;
    }
    KaAbstractItemModel* source = source_.data();
    for (int column = first; column <= last; ++column) {
        const KaModelIndex item = source->index(sourceRow, column, sourceParent);
        if (!item.isValid())
            continue;
        if (textMatches_(sourceText_(item, filterRole_, scratchText_)))
            return true;
    }
    return false;
}

// The returned reference may point into the scratch string, so it holds only until the next call
// with the same one; copy the text to keep it. The source must be set.
const KaString& KaSortFilterProxyModel::sourceText_(const KaModelIndex& item, int role, KaString& scratch) const {
    // A plain standard item model's display text is read from its item, which
    // is what its data() answers, without a variant made and freed per row.
    KaAbstractItemModel* source = source_.data();
    // The exact type is compared because a derived model may override data() and then has to be
    // asked through it.
    if (role == DisplayRole && typeid(*source) == typeid(KaStandardItemModel)) {
        static const KaString kEmpty;
        const KaStandardItem* standardItem = static_cast<const KaStandardItemModel*>(source)->itemFromIndex(item);
        return standardItem ? standardItem->text() : kEmpty;
    }
    scratch = source->data(item, role).toString();
    return scratch;
}

bool KaSortFilterProxyModel::textMatches_(const KaString& text) const {
    // Finds the pattern anywhere in the text; a match at the start needs an anchor in the pattern.
    if (regularExpressionMode_)
        return filterExpression_.searchIn(text);
    if (filterCaseSensitivity_ == Ka::CaseSensitive)
        return text.find(filterFixedString_) != std::string::npos;
    // A member rather than a local, so its buffer is reused from row to row.
    foldedText_.assign(text);
    std::transform(foldedText_.begin(), foldedText_.end(), foldedText_.begin(), ka::views::foldAsciiByte);
    // foldedNeedle_ is set by buildNode_, so this test is valid only while a node is being built.
    return foldedText_.find(foldedNeedle_) != std::string::npos;
}

void KaSortFilterProxyModel::sortRows_(Node& node) const {
    // Each row's key is fetched once, then the rows are stable-sorted by it.
    KaAbstractItemModel* source = source_.data();
    const std::size_t count = node.sourceRows.size();
    // Copies, because sourceText_ may reuse its scratch string for the next row. An invalid item
    // keeps an empty key.
    std::vector<KaString> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        const KaModelIndex item = source->index(node.sourceRows[i], sortColumn_, node.sourceParent);
        if (item.isValid())
            keys[i] = sourceText_(item, sortRole_, scratchText_);
    }
    // Positions are sorted instead of the strings themselves. Rows 2, 5, 7 with keys b, a, c give
    // the ascending order 1, 0, 2 and so the rows 5, 2, 7.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Handed to the comparison instead of reversing the result, so that rows with equal keys keep
    // their source order in both directions.
    const bool descending = kaIsDescending(sortOrder_);
    if (sortCaseSensitivity_ == Ka::CaseSensitive) {
        std::stable_sort(order.begin(), order.end(), [&keys, descending](std::size_t a, std::size_t b) {
            return ka::views::exactKeyBefore(keys[a], keys[b], descending);
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&keys, descending](std::size_t a, std::size_t b) {
            return ka::views::foldedKeyBefore(keys[a], keys[b], descending);
        });
    }
    KaList<int> sorted;
    sorted.reserve(count);
    for (std::size_t from : order)
        sorted.push_back(node.sourceRows[from]);
    // The count is unchanged, only the order differs, so buildNode_ can derive the reverse table
    // from it directly.
    node.sourceRows = std::move(sorted);
}
