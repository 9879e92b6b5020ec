#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaCaseSensitivity.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaStandardItemModel.h"

class KeyEvent;

// Prefix completion for a text field: filters a candidate list by the typed prefix,
// shows the matches in a popup list under the field and reports the picked text
// with activated. It never writes into the field itself. GUI thread only.
class KaCompleter : public KaObject {
    KA_CLASS(KaCompleter, KaObject)

public:
    static const char* const kPopupStyleSheet;

    explicit KaCompleter(KaObject* parent = nullptr);
    ~KaCompleter() override;

    void setModel(KaAbstractItemModel* model);
    KaAbstractItemModel* model() const { return model_.data(); }
    KaSortFilterProxyModel* proxy() const { return proxy_; }
    void setWidget(KaWidget* widget);
    KaWidget* widget() const { return widget_.data(); }
    void setCaseSensitivity(Ka::CaseSensitivity sensitivity);
    Ka::CaseSensitivity caseSensitivity() const { return caseSensitivity_; }
    void setMaxVisibleItems(int count) { maxVisibleItems_ = count; }
    int maxVisibleItems() const { return maxVisibleItems_; }
    void setWrapAround(bool wrap) { wrapAround_ = wrap; }
    bool wrapAround() const { return wrapAround_; }
    void setCompletionRole(int role);
    int completionRole() const { return completionRole_; }
    void setCompletionColumn(int column);
    int completionColumn() const { return completionColumn_; }
    KaListView* popup();
    void setCompletionPrefix(const KaString& prefix);
    const KaString& completionPrefix() const { return completionPrefix_; }
    void complete(const KaRect& rect = KaRect());
    bool handleEditorKeyPress(KeyEvent* event);
    KaString currentCompletion() const;

    // Kept public: the console styles the popup and refilters through these.
    void ensurePopup_();
    void updateFiltering_();

    void activated(const KaString& text) { KA_EMIT(KaCompleter, activated, text); }
    void highlighted(const KaString& text) { KA_EMIT(KaCompleter, highlighted, text); }

private:
    KaWidget* topLevelOf_(KaWidget* widget) const;
    void configurePopup_();
    void activateCurrent_();
    void movePopupUnder_(KaWidget* topLevel);
    bool popupShown_() const;
    int proxyRows_() const;

    KaPointer<KaWidget> widget_;
    KaPointer<KaAbstractItemModel> model_;
    KaSortFilterProxyModel* proxy_ = nullptr;
    KaStandardItemModel* ownModel_ = nullptr;
    KaPointer<KaListView> popup_;
    KaString completionPrefix_;
    Ka::CaseSensitivity caseSensitivity_ = Ka::CaseInsensitive;
    int completionRole_ = DisplayRole;
    int completionColumn_ = 0;
    int maxVisibleItems_ = 8;
    bool wrapAround_ = true;
};
