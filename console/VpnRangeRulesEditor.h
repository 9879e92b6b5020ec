#pragma once

// The destination range rules as a table the user edits in place: a summary line,
// a search field with "New Allow", "New Block" and "Delete", the table and a help
// line. Its rows are kept in step with two hidden line edits (the backing fields)
// whose comma-separated texts are the rules' only storage.

#include "console/VpnRangeRulesModel.h"
#include "core/object/KaPointer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/widgets/KaWidget.h"

#include <cstddef>
#include <functional>
#include <vector>

class KaLabel;
class KaLineEdit;
class KaPushButton;
class KaSortFilterProxyModel;
class KaTableView;
class KeyEvent;
class PaintEvent;
class ResizeEvent;
class VpnRangeRulesDelegate;
class VpnRangeRulesToolbar;

class VpnRangeRulesEditor : public KaWidget {
    KA_CLASS(VpnRangeRulesEditor, KaWidget)

public:
    explicit VpnRangeRulesEditor(KaWidget* parent = nullptr);
    ~VpnRangeRulesEditor() override;

    // Hides both fields and rebuilds the rules whenever either text changes.
    void bindBackingFields(KaLineEdit* allowed, KaLineEdit* blocked);
    // Rebuilds the rows from the two backing texts (Allow rules first) and resets the model.
    void refreshFromBacking_();
    void refreshSummary_();
    void refreshSelectionUi_();

    // Steps of the buttons and the search field, public for the filter form and tests.
    void addRule_(bool allow);
    // Deletes the current rule; the rule that takes its row becomes current.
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

    // Its page was just shown: the toolbar wraps for the width it is shown at.
    void pageShown();

    // Delete with the table's focus (no cell open) deletes the current rule, as the button does.
    void keyPressEvent(KeyEvent* event) override;
    // Both first fit the table's rows and header to the fonts the display draws.
    void resizeEvent(ResizeEvent* event) override;
    void paintEvent(PaintEvent* event) override;

    // Whether the rules may be changed; written by the filter form.
    bool editing = true;

    // The most bytes one kind's list may have for the agent to get it (true: the allowed
    // ranges). Unset, any length goes. A change that would make a list longer than that,
    // and longer than it is, is refused: the rows go back to how they were and the help
    // line says why.
    std::function<std::size_t(bool allow)> listRoom;

    static constexpr const char* kHintText = "Double-click a cell to edit. A single IPv4 is normalized as /32.";

    // The header's height at its font's own size, and in the table's display (taller by as
    // much as a line of the header's font is drawn taller there).
    static constexpr int kHeaderHeight = 32;
    static int headerHeightIn_(const KaTableView& table);

private:
    void fitTableToFonts_();
    void rebuildFromBacking_();
    void syncBacking_();
    // The refusal of a list that would not reach the agent, or an empty text when both fit.
    KaString refusalOf_(const KaString& allowedText, const KaString& blockedText) const;
    void showHint_(const KaString& refusal);
    void makeRowCurrent_(int row, int column);
    void hookCellEditors_(VpnRangeRulesDelegate* delegate);
    bool typingInCell_() const;
    // The rule whose range cell editor is open reads "Draft" until the editor closes.
    void markTypedRule_();
    // Tells the table and its proxy that the rules' states changed.
    void announceStates_();

    VpnRangeRulesModel* model_ = nullptr;
    KaSortFilterProxyModel* proxy_ = nullptr;
    KaLabel* summaryLabel_ = nullptr;
    VpnRangeRulesToolbar* toolbar_ = nullptr;
    KaLineEdit* searchField_ = nullptr;
    KaPushButton* newAllowButton_ = nullptr;
    KaPushButton* newBlockButton_ = nullptr;
    KaPushButton* deleteButton_ = nullptr;
    KaTableView* table_ = nullptr;
    KaLabel* hintLabel_ = nullptr;
    KaPointer<KaLineEdit> allowedField_;
    KaPointer<KaLineEdit> blockedField_;
    bool syncing_ = false;
    bool syncPending_ = false;
    bool rebuilding_ = false;
    // A change of the states waits for the open cell editor to close.
    bool statesPending_ = false;
    // The rows as the backing fields last took them: what a refused change goes back to.
    std::vector<VpnRangeRulesModel::Entry> accepted_;
};
