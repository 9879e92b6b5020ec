#pragma once

// The allow/block destination rules as a flat three-column table: "Rule" (the kind),
// "Destination range" and "State". The agent keeps the rules as two comma-separated
// texts; appendCsvList_ turns such a text into rows and exportCsv_ turns rows back.

#include "gui/views/KaAbstractItemModel.h"

#include <cstdint>
#include <vector>

class VpnRangeRulesModel : public KaAbstractItemModel {
    KA_CLASS(VpnRangeRulesModel, KaAbstractItemModel)

public:
    // One rule. key is the model's own handle for the row: distinct for every entry
    // ever made, so index pointers never name a removed row again.
    struct Entry {
        bool allow = true;
        KaString text;
        KaString normalized;
        bool valid = false;
        std::uint64_t key = 0;
    };

    // Range modes, as the range mode combo box numbers them.
    static constexpr int kAllowAll = 0;
    static constexpr int kAllowOnlyListed = 1;
    static constexpr int kBlockOnlyListed = 2;

    // Model roles beside the standard ones.
    static constexpr int SearchTextRole = 100;
    static constexpr int KindRole = 101;
    static constexpr int StateRole = 102;
    static constexpr int ValidRole = 103;
    static constexpr int ActiveRole = 104;
    static constexpr int RawTextRole = 105;
    static constexpr int NormalizedRole = 106;

    static constexpr int kColumnCount = 3;

    explicit VpnRangeRulesModel(KaObject* parent = nullptr);
    ~VpnRangeRulesModel() override;

    using KaAbstractItemModel::parent;

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override;
    KaModelIndex parent(const KaModelIndex& index) const override;
    // The rows of the table; an item has no rows below it.
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override;
    int columnCount(const KaModelIndex& parent = KaModelIndex()) const override;
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override;
    bool setData(const KaModelIndex& index, const KaAny& value, int role = EditRole) override;
    KaAny headerData(int section, KaOrientation orientation, int role = DisplayRole) const override;
    KaItemFlags flags(const KaModelIndex& index) const override;

    // Appends one rule per non-blank comma-separated piece; announces nothing.
    void appendCsvList_(const KaString& text, bool allow);
    // The rules of one kind in row order (normalized when valid, else as typed),
    // drafts left out, joined by ", ".
    KaString exportCsv_(bool allow) const;

    // Structural edits for the editor; each caller announces modelReset when done.
    void appendEntry_(bool allow, const KaString& text);
    bool removeEntry_(int row);
    void clearEntries_();
    // Puts rows back as they were taken from entries() (their keys included).
    void restoreEntries_(std::vector<Entry> entries);

    const std::vector<Entry>& entries() const { return entries_; }

    int rangeMode() const { return rangeMode_; }
    // Clamped to 0..2; a new value resets the model, an equal one does nothing.
    void setRangeMode(int mode);

    // What the agent holds of one kind's list, as the filter form learns it from its pushes.
    enum class Delivery {
        NotSent,    // nothing of it confirmed and nothing on its way (no agent, a key not taken)
        Sending,    // a push that carries it is on its way
        Confirmed,  // the agent took the list and the range mode the form holds now
        Refused,    // the agent did not take the list itself
        Unanswered, // sent, but the agent has not answered the list or the mode (yet)
    };

    // The inputs of the rules' states below. Each change emits statesChanged, not
    // dataChanged: the owner decides when the views hear of it (a reset of the table's
    // proxy would close a cell editor the user is typing in).
    //
    // Filtering on or off, as "Filtering active" says. Off, no rule applies: each valid
    // rule reads "Stored".
    void setFilteringActive(bool active);
    bool isFilteringActive() const { return filteringActive_; }
    void setListDelivery(bool allow, Delivery delivery);
    Delivery listDelivery(bool allow) const { return allow ? allowDelivery_ : blockDelivery_; }
    // The rule whose range is being typed (its key; 0 for none): it reads "Draft" until its
    // cell editor closes.
    void setEditedEntry_(std::uint64_t key);
    std::uint64_t editedEntry() const { return editedKey_; }

    // A state input changed: rows may read another state now.
    void statesChanged() { KA_EMIT(VpnRangeRulesModel, statesChanged); }

    // Derived values of one entry under the current range mode, filtering switch and
    // deliveries: "Active" only for a valid rule whose list the agent confirmed, with
    // filtering on and a range mode that uses that list.
    static KaString kindText(const Entry& entry);
    // Whether the range mode applies rules of that kind (Allow in mode 1, Block in mode 2).
    bool modeUses(bool allow) const;
    KaString stateText(const Entry& entry) const;
    bool isActive(const Entry& entry) const;

private:
    const Entry* entryAt_(const KaModelIndex& index) const;
    bool setKind_(Entry& entry, const KaAny& value);
    bool setRangeText_(Entry& entry, const KaAny& value);

    std::vector<Entry> entries_;
    int rangeMode_ = kAllowAll;
    // Until told otherwise nothing is in force: filtering off, no list confirmed.
    bool filteringActive_ = false;
    Delivery allowDelivery_ = Delivery::NotSent;
    Delivery blockDelivery_ = Delivery::NotSent;
    std::uint64_t editedKey_ = 0;
    std::uint64_t nextKey_ = 1;
};
