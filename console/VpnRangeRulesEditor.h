#pragma once
// The allow/block rule table of the Filtering page with its search field, "New Allow",
// "New Block" and "Delete". Two hidden line edits of the filter form (the backing
// fields) hold the rules as comma-separated texts: a change there rebuilds the rows, a
// change of the rows rewrites them, and the form pushes them on to the agent.
#include "core/object/KaPointer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/widgets/KaWidget.h"

class KaLabel;
class KaLineEdit;
class KaPushButton;
class KaSortFilterProxyModel;
class KaTableView;
class VpnRangeRulesModel;

class VpnRangeRulesEditor : public KaWidget {
    KA_CLASS(VpnRangeRulesEditor, KaWidget)

public:
    explicit VpnRangeRulesEditor(KaWidget* parent = nullptr);
    ~VpnRangeRulesEditor() override;

    // Hides both fields and follows their texts; a null field is skipped.
    void bindBackingFields(KaLineEdit* allowed, KaLineEdit* blocked);
    // Rebuilds the rows from both backing texts (Allow rules first); needs both bound.
    void refreshFromBacking_();
    void refreshSummary_();
    void refreshSelectionUi_();

    // Steps of the buttons and the search field, public for the filter form and tests.
    void addRule_(bool allow);
    void deleteCurrentRule_();
    void applySearch_(const KaString& text);

    VpnRangeRulesModel* model() const { return model_; }
    KaSortFilterProxyModel* proxy() const { return proxy_; }
    KaLabel* summaryLabel() const { return summaryLabel_; }
    KaLineEdit* searchField() const { return searchField_; }
    KaPushButton* newAllowButton() const { return newAllowButton_; }
    KaPushButton* newBlockButton() const { return newBlockButton_; }
    KaPushButton* deleteButton() const { return deleteButton_; }
    KaTableView* table() const { return table_; }
    KaLabel* hintLabel() const { return hintLabel_; }

    // The summary line for a range mode and the two counts.
    static KaString summaryText(int rangeMode, int allowCount, int blockCount);

    // Whether the rules may be changed; written by the filter form, which also enables
    // the search field, the buttons and the table.
    bool editing = true;

private:
    void buildToolbar_();
    void buildTable_();
    void connectSignals_();
    void rebuildFromBackingIfIdle_();
    void syncBackingFields_();
    bool backingBound_() const { return allowedField_.data() != nullptr && blockedField_.data() != nullptr; }

    VpnRangeRulesModel* model_ = nullptr;
    KaSortFilterProxyModel* proxy_ = nullptr;
    KaLabel* summaryLabel_ = nullptr;
    KaWidget* toolbar_ = nullptr;
    KaLineEdit* searchField_ = nullptr;
    KaPushButton* newAllowButton_ = nullptr;
    KaPushButton* newBlockButton_ = nullptr;
    KaPushButton* deleteButton_ = nullptr;
    KaTableView* table_ = nullptr;
    KaLabel* hintLabel_ = nullptr;
    // Not owned: the filter form's fields may go first at window teardown.
    KaPointer<KaLineEdit> allowedField_;
    KaPointer<KaLineEdit> blockedField_;
    bool syncing_ = false;
};
