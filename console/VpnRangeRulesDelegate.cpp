/*
 * Paints and edits the cells of the rule table: columns 0 and 2 as coloured pills for kind and
 * state, the column between them as the range text. Values are read from the index's model at each
 * paint, and the parent, when it is a widget, supplies the display that fonts are measured for.
 * For an edit, createEditor picks the editor by column; setEditorData and setModelData then go by
 * the editor's type to copy the value in and out. Return and Escape in the range editor leave
 * through the delegate's commitRequested and cancelRequested callbacks.
 */
#include "console/VpnRangeRulesDelegate.h"
#include "core/types/KaSaturate.h"

#include "console/VpnHotspotItemDelegate.h"
#include "console/VpnRangeRulesModel.h"
#include "console/VpnRangeRulesSheets.h"
#include "console/VpnRowTextFit.h"
#include "core/types/DrawTextFormat.h"
#include "core/types/KaFlagSet.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/widgets/KeyEvent.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr KaColor kPillText{244, 247, 248};
constexpr int kPillTextInset = 6;

struct PillColours {
    KaColor fill;
    KaColor border;
};

// Case does not matter here, and a kind other than allow, an empty one included, gets the red
// pair.
PillColours kindColours_(const KaString& kind) {
    if (kind.toLower() == "allow")
        return {{44, 110, 132}, {83, 160, 186}}; // deep enough for the pill's light text
    return {{132, 74, 74}, {182, 104, 104}};
}

// Unlike the kinds, the state words are matched with their exact case.
PillColours stateColours_(const KaString& state) {
    if (state == "Active")
        return {{40, 108, 86}, {66, 152, 122}};
    // A rule the agent never got is as wrong as a malformed one.
    if (state == "Invalid" || state == "Not sent")
        return {{123, 59, 59}, {182, 96, 96}};
    if (state == "Draft")
        return {{101, 84, 47}, {165, 130, 67}};
    // On its way: neither the green of a rule in force nor the red of a failure.
    if (state == "Sending")
        return {{58, 72, 128}, {98, 114, 178}};
    // Sent and not answered: in doubt, neither in force nor failed.
    if (state == "Unconfirmed")
        return {{112, 86, 36}, {170, 134, 62}};
    // A state word not matched above, or an empty one, falls back to a neutral grey.
    return {{60, 75, 84}, {78, 96, 107}};
}

KaFont font_(int points, int weight) {
    KaFont font;
    font.pointSize = points;
    font.weight = weight;
    return font;
}

// Checks only for a model and non-negative coordinates; the row is not compared with the model's
// row count.
bool usable_(const KaModelIndex& index) {
    return index.model != nullptr && index.row >= 0 && index.column >= 0;
}

} // namespace

VpnRangeRulesDelegate::VpnRangeRulesDelegate(KaObject* parent) : KaStyledItemDelegate(parent) {}

VpnRangeRulesDelegate::~VpnRangeRulesDelegate() = default;

// The growth is measured with the font of the range text, so rows get taller by as much as that
// line does on the table's display.
int VpnRangeRulesDelegate::rowHeightIn(const KaWidget& table) {
    return kRowHeight + textLineGrowth(table, font_(10, 500));
}

KaSize VpnRangeRulesDelegate::sizeHint(const KaStyleOptionViewItem&, const KaModelIndex&) const {
    const auto* table = dynamic_cast<const KaWidget*>(parent());
    // A parent that is no widget has no display to measure for, so the base height stands. The
    // width is left at 0.
    return {0, table != nullptr ? rowHeightIn(*table) : kRowHeight};
}

// ---- Painting -----------------------------------------------------------------------

KaRect VpnRangeRulesDelegate::pillRect(const KaRect& cell, std::size_t textBytes, double fontPixels) {
    // The label's width is estimated from its bytes at 0.6 of the font size, at least 4 px a byte.
    // At 12 px that is 7 px each: "Allow" wants 5 * 7 + 20 = 55 and is raised to 72, "Unconfirmed"
    // wants 97.
    const std::int64_t charWidth = std::max(4, static_cast<int>(fontPixels * 0.6));
    const std::int64_t room = static_cast<std::int64_t>(cell.width) - 12;
    std::int64_t width = 0;
    // A cell 12 px wide or less leaves no room, and the pill keeps width 0.
    if (room > 0) {
        // Capping the byte count keeps the product within 64 bits for a text of any length.
        const std::int64_t wanted = std::max<std::int64_t>(
            72, charWidth * static_cast<std::int64_t>(std::min<std::size_t>(textBytes, 1u << 30)) + 20);
        // The cell wins over the 72 px minimum: one 70 px wide gets a pill of 58.
        width = std::min(wanted, room);
    }
    // Leaves 6 px above and below but never goes under 24: a cell 40 high gives a pill of 28,
    // starting 6 px down.
    const int height = std::max(24, kaSaturateToInt(static_cast<std::int64_t>(cell.height) - 12));
    const int top = kaSaturateToInt(cell.y + (static_cast<std::int64_t>(cell.height) - height) / 2);
    return {kaSaturateToInt(static_cast<std::int64_t>(cell.x) + 6), top, static_cast<int>(width), height};
}

void VpnRangeRulesDelegate::paintPill_(KaPainter* painter, const KaStyleOptionViewItem& option, const KaString& text,
                                       const KaColor& fill, const KaColor& border) const {
    const KaFont font = font_(9, 600);
    const auto* table = dynamic_cast<const KaWidget*>(parent());
    const double pixels = table != nullptr ? drawnFontPixelSize(*table, font) : pixelSizeOf(font);
    const KaRect pill = pillRect(option.rect, text.size(), pixels);
    // A radius of half the height makes the ends of the pill round.
    painter->fillRoundedRect(pill, pill.height / 2, fill, border, 1);
    // The label keeps clear of the pill's rounded ends. It is measured as the pill is
    // sized, by its bytes at the size the font is drawn: a pill narrowed by its cell shows
    // "…" rather than a cut label.
    KaFont measured = font;
    // Rounded to the nearest whole pixel and at least 1, so 12.4 measures as 12 and 12.5 as 13.
    // Only this copy carries the pixel size; the label is drawn with the point-sized font.
    measured.pixelSize = std::max(1, static_cast<int>(pixels + 0.5));
    // A pill 72 px wide leaves 60 for the label, and one of width 0 leaves 0 rather than a
    // negative room.
    const int room = std::max(0, pill.width - 2 * kPillTextInset);
    painter->drawText(pill, vpnrow::fittedText(nullptr, text, measured, room), KaFlagSet<DrawTextFormat>(37u),
                      kPillText, font);
}

void VpnRangeRulesDelegate::paint(KaPainter* painter, const KaStyleOptionViewItem& option,
                                  const KaModelIndex& index) const {
    if (painter == nullptr || !usable_(index))
        return;
    const KaAbstractItemModel& model = *index.model;
    if (index.column == 0) {
        const KaString kind = model.data(index, VpnRangeRulesModel::KindRole).toString();
        const PillColours colours = kindColours_(kind);
        paintPill_(painter, option, kind, colours.fill, colours.border);
        return;
    }
    if (index.column == 2) {
        const KaString state = model.data(index, VpnRangeRulesModel::StateRole).toString();
        const PillColours colours = stateColours_(state);
        paintPill_(painter, option, state, colours.fill, colours.border);
        return;
    }

    const KaString raw = model.data(index, VpnRangeRulesModel::RawTextRole).toString();
    const KaString normalized = model.data(index, VpnRangeRulesModel::NormalizedRole).toString();
    const bool valid = VpnHotspotItemDelegate::boolFromAny_(model.data(index, VpnRangeRulesModel::ValidRole));
    const KaRect& cell = option.rect;
    // Insets the text 12 px on each side, so a cell 200 wide leaves 176. The sums are made in 64
    // bits and saturated, so extreme cell positions do not wrap.
    const KaRect textRect{kaSaturateToInt(static_cast<std::int64_t>(cell.x) + 12), cell.y,
                          kaSaturateToInt(std::max<std::int64_t>(0, static_cast<std::int64_t>(cell.width) - 24)),
                          cell.height};
    const KaFlagSet<DrawTextFormat> flags(36u);
    // A range too long for its column ends in "…"; the cell's editor holds it whole, and
    // for a valid range its tool tip too.
    if (raw.trimmed().empty()) {
        // Text of blanks alone counts as empty. This comes before the validity check, so an
        // unfilled row shows a muted hint instead of the red of a malformed range.
        painter->drawText(
            textRect, vpnrow::fittedText(parent(), "Double-click to add a CIDR range", font_(10, 400), textRect.width),
            flags, option.selected ? KaColor{199, 209, 212} : KaColor{135, 154, 160}, font_(10, 400));
        return;
    }
    KaColor colour = option.selected ? KaColor{244, 247, 248} : KaColor{224, 231, 233};
    if (!valid)
        colour = option.selected ? KaColor{255, 203, 203} : KaColor{228, 126, 126};
    // A valid row shows its normalized form; a malformed one shows the raw text, so the user sees
    // what has to be corrected.
    painter->drawText(textRect, vpnrow::fittedText(parent(), valid ? normalized : raw, font_(10, 500), textRect.width),
                      flags, colour, font_(10, 500));
}

// ---- Cell editors -------------------------------------------------------------------

namespace {

// The range cell's line edit: Return and Escape end the edit instead of reaching the view.
class RangeCellEdit : public KaLineEdit {
public:
    RangeCellEdit(KaWidget* parent, const VpnRangeRulesDelegate& delegate) : KaLineEdit(parent), delegate_(delegate) {}

    // The text the cell had when the editor opened, for Escape.
    KaString original;

    void keyPressEvent(KeyEvent* event) override {
        if (event != nullptr && (event->key == kReturnKey || event->key == kEnterKey)) {
            // The key is taken even when no callback is set. It is marked before the callback
            // runs, and nothing of the editor is used after it.
            event->setAccepted(true);
            if (delegate_.commitRequested)
                delegate_.commitRequested();
            return;
        }
        if (event != nullptr && event->key == kEscapeKey) {
            event->setAccepted(true);
            // The old text is put back before the cancel is announced, so whoever reads the editor
            // from then on finds the value it opened with. An unchanged text is not set again.
            if (text() != original)
                setText(original);
            if (delegate_.cancelRequested)
                delegate_.cancelRequested();
            return;
        }
        KaLineEdit::keyPressEvent(event);
    }

private:
    static constexpr int kReturnKey = 0xff0d;
    static constexpr int kEnterKey = 0xff8d;
    static constexpr int kEscapeKey = 0xff1b;
    // Held by reference: the delegate must outlive the editors it creates.
    const VpnRangeRulesDelegate& delegate_;
};

} // namespace

KaWidget* VpnRangeRulesDelegate::createEditor(KaWidget* parent, const KaStyleOptionViewItem&,
                                              const KaModelIndex& index) const {
    if (index.column == 0) {
        auto* combo = new KaComboBox(parent);
        // The order of the two items is a contract: setEditorData selects 0 for allow and 1 for
        // block, and setModelData hands the same number to the model.
        combo->addItem("Allow");
        combo->addItem("Block");
        combo->setStyleSheet(vpnrules::kComboSheet);
        // Called once the editor is set up but before this delegate has filled it with the cell's
        // value, which is the work of setEditorData.
        if (editorCreated)
            editorCreated(combo);
        return combo;
    }
    if (index.column == 1) {
        auto* edit = new RangeCellEdit(parent, *this);
        edit->setText(KaString());
        edit->setStyleSheet(vpnrules::kLineEditSheet);
        edit->setPlaceholder("10.44.0.0/24 or 192.168.10.12");
        if (editorCreated)
            editorCreated(edit);
        return edit;
    }
    // The remaining columns, the state among them, get no editor and so cannot be edited.
    return nullptr;
}

void VpnRangeRulesDelegate::setEditorData(KaWidget* editor, const KaModelIndex& index) const {
    if (editor == nullptr || !usable_(index))
        return;
    if (auto* combo = dynamic_cast<KaComboBox*>(editor)) {
        const KaString kind = index.model->data(index, VpnRangeRulesModel::KindRole).toString().toLower();
        // Compared in lower case, so "Block" and "block" both select entry 1; any other word
        // selects entry 0.
        combo->setCurrentIndex(kind == "block" ? 1 : 0);
        return;
    }
    if (auto* edit = dynamic_cast<KaLineEdit*>(editor)) {
        edit->setText(index.model->data(index, VpnRangeRulesModel::RawTextRole).toString());
        // Read back from the edit rather than from the model, so Escape compares with the text
        // exactly as the edit holds it.
        if (auto* cell = dynamic_cast<RangeCellEdit*>(edit))
            cell->original = edit->text();
        const std::uint64_t end = edit->text().size();
        // The whole text is selected with the cursor at its end, so typing replaces the old range
        // at once.
        edit->setCursorAndSelection(end, 0, end);
        edit->update();
    }
}

void VpnRangeRulesDelegate::setModelData(KaWidget* editor, KaAbstractItemModel* model,
                                         const KaModelIndex& index) const {
    if (editor == nullptr || model == nullptr || !usable_(index))
        return;
    // The type of the editor decides what the model receives under EditRole: the combo's index as
    // a number, or the line edit's text as typed. Nothing is trimmed or checked here, so a
    // malformed range is passed on as well.
    if (auto* combo = dynamic_cast<KaComboBox*>(editor))
        model->setData(index, KaAny(combo->currentIndex()), EditRole);
    else if (auto* edit = dynamic_cast<KaLineEdit*>(editor))
        model->setData(index, KaAny(edit->text()), EditRole);
}

void VpnRangeRulesDelegate::updateEditorGeometry(KaWidget* editor, const KaStyleOptionViewItem& option,
                                                 const KaModelIndex&) const {
    if (editor == nullptr)
        return;
    const KaRect& cell = option.rect;
    editor->move(kaSaturateToInt(static_cast<std::int64_t>(cell.x) + 6),
                 kaSaturateToInt(static_cast<std::int64_t>(cell.y) + 4));
    // Leaves 6 px at each side and 4 px above and below: a cell of 200 x 40 gives an editor of 188
    // x 32, and a cell smaller than the insets gives 0 rather than a negative size.
    editor->resize(std::max(0, kaSaturateToInt(static_cast<std::int64_t>(cell.width) - 12)),
                   std::max(0, kaSaturateToInt(static_cast<std::int64_t>(cell.height) - 8)));
    // Shown only after it is placed, so it does not appear first at another position.
    editor->show();
}
