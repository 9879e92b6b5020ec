/*
 * Turns the typed text into an anchored regular expression on a proxy model and lets a popup list
 * show the rows that pass. A field has to be set with setWidget before complete can show anything;
 * setCompletionPrefix only refilters, and handleEditorKeyPress steers the list while it is
 * visible. The popup, the field and the model are held through KaPointer and tested again after
 * calls that may run other code. Signals can end in the deletion of the completer itself, so its
 * serial is taken first and isLive is asked before members are touched again.
 */
#include "gui/views/KaCompleter.h"

#include "gui/views/KaItemViewSupport.h"
#include "gui/views/KaRegularExpression.h"
#include "gui/widgets/KeyEvent.h"

#include <algorithm>

using namespace ka::views;

const char* const KaCompleter::kPopupStyleSheet = "\n"
                                                  "            KaListView {\n"
                                                  "                background-color: rgb(255, 255, 255);\n"
                                                  "                border-color: rgb(210, 214, 224);\n"
                                                  "                border-width: 1px;\n"
                                                  "                border-radius: 8px;\n"
                                                  "                color: rgb(24, 28, 36);\n"
                                                  "            }\n"
                                                  "        ";

namespace {

constexpr int kMinPopupWidth = 168;
constexpr int kMinRowHeight = 18;

// Escapes every syntax character of the expression grammar, so the prefix matches literally.
KaString escapePrefix(const KaString& prefix) {
    static const std::string kSpecial = "$()*+.?[\\]^{|}";
    KaString out;
    // Room for a prefix in which each character needs a backslash; "a.b" grows by one and becomes
    // "a\.b".
    out.reserve(prefix.size() * 2 + 1);
    for (const char c : prefix) {
        if (kSpecial.find(c) != std::string::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

KaCompleter::KaCompleter(KaObject* parent) : KaObject(parent) {
    proxy_ = new KaSortFilterProxyModel(this);
    ownModel_ = new KaStandardItemModel(this);
    ownModel_->setColumnCount(1);
    // The defaults are passed on by hand, because the setters return early on an unchanged value
    // and would leave the proxy without them.
    proxy_->setFilterCaseSensitivity(caseSensitivity_);
    proxy_->setFilterRole(completionRole_);
    proxy_->setFilterKeyColumn(completionColumn_);
    setModel(ownModel_);
}

KaCompleter::~KaCompleter() {
    // A popup made before any widget was attached has no top-level to own it.
    if (KaListView* list = popup_.data(); list != nullptr && list->parent() == nullptr)
        delete list;
}

void KaCompleter::setModel(KaAbstractItemModel* model) {
    // Both sides are compared, since proxy() lets a caller change the proxy's source without
    // model_ knowing.
    if (model_.data() == model && proxy_->sourceModel() == model)
        return;
    model_ = model;
    proxy_->setSourceModel(model);
    if (KaListView* list = popup_.data())
        list->setModel(proxy_);
}

// Climbs until the parent is not a widget, so a widget without a widget parent is its own
// top-level.
KaWidget* KaCompleter::topLevelOf_(KaWidget* widget) const {
    if (widget == nullptr)
        return nullptr;
    KaWidget* top = widget;
    while (auto* up = dynamic_cast<KaWidget*>(top->parent()))
        top = up;
    return top;
}

void KaCompleter::movePopupUnder_(KaWidget* topLevel) {
    KaListView* list = popup_.data();
    // Besides a needless move, this refuses to hang the popup under itself or under one of its own
    // descendants, which would close a loop in the object tree.
    if (list == nullptr || topLevel == nullptr || list->parent() == topLevel || list == topLevel ||
        list->isAncestorOf_(topLevel))
        return;
    list->setParent(topLevel);
}

void KaCompleter::setWidget(KaWidget* widget) {
    if (widget_.data() == widget)
        return;
    widget_ = widget;
    if (popup_ && widget != nullptr)
        movePopupUnder_(topLevelOf_(widget));
}

void KaCompleter::setCaseSensitivity(Ka::CaseSensitivity sensitivity) {
    if (caseSensitivity_ == sensitivity)
        return;
    caseSensitivity_ = sensitivity;
    proxy_->setFilterCaseSensitivity(sensitivity);
}

// The role serves twice: the proxy matches the prefix against it, and currentCompletion reads the
// picked text with it.
void KaCompleter::setCompletionRole(int role) {
    if (completionRole_ == role)
        return;
    completionRole_ = role;
    proxy_->setFilterRole(role);
}

void KaCompleter::setCompletionColumn(int column) {
    if (completionColumn_ == column)
        return;
    completionColumn_ = column;
    proxy_->setFilterKeyColumn(column);
}

KaListView* KaCompleter::popup() {
    ensurePopup_();
    return popup_.data();
}

void KaCompleter::ensurePopup_() {
    if (popup_)
        return;
    // Without a widget the list gets no parent; the destructor deletes it then, unless
    // movePopupUnder_ has found it an owner in between.
    auto* list = new KaListView(topLevelOf_(widget_.data()));
    list->setVisible(false);
    // A press on the list must not take the field's focus: the field hides the
    // list when it loses focus, and the double click would never land.
    list->setFocusPolicy(FocusPolicyEnum::NoFocus);
    list->setStyleSheet(kPopupStyleSheet);
    // Has to be stored before configurePopup_, which reads the list from popup_ and returns when
    // it is null.
    popup_ = list;
    configurePopup_();
}

void KaCompleter::configurePopup_() {
    KaListView* list = popup_.data();
    if (list == nullptr)
        return;
    list->setModel(proxy_);
    KaObject::connect(list, &KaListView::activated, this, [this](const KaModelIndex&) { activateCurrent_(); });
    if (KaItemSelectionModel* selection = list->selectionModel()) {
        KaObject::connect(selection, &KaItemSelectionModel::currentChanged, this,
                          [this](const KaModelIndex& current, const KaModelIndex&) {
                              // A reset of the popup's rows drops its current index: nothing is highlighted then.
                              if (popupShown_() && current.isValid())
                                  highlighted(currentCompletion());
                          });
    }
}

bool KaCompleter::popupShown_() const {
    KaListView* list = popup_.data();
    return list != nullptr && list->getVisible();
}

int KaCompleter::proxyRows_() const {
    return std::max(0, proxy_->rowCount(KaModelIndex()));
}

void KaCompleter::activateCurrent_() {
    // The text is read while the row is still current, before hiding the list can run other code.
    // An empty text closes the popup without a signal.
    const KaString text = currentCompletion();
    const std::uint64_t serial = this->serial();
    if (KaListView* list = popup_.data())
        list->setVisible(false);
    if (!text.empty() && isLive(this, serial))
        activated(text);
}

KaString KaCompleter::currentCompletion() const {
    KaListView* list = popup_.data();
    KaItemSelectionModel* selection = list != nullptr ? list->selectionModel() : nullptr;
    if (selection == nullptr || !selection->currentIndex().isValid())
        return KaString();
    // The current index belongs to the proxy the list shows, so the source model must not be asked
    // with it.
    return proxy_->data(selection->currentIndex(), completionRole_).toString();
}

void KaCompleter::setCompletionPrefix(const KaString& prefix) {
    if (completionPrefix_ == prefix)
        return;
    completionPrefix_ = prefix;
    updateFiltering_();
}

void KaCompleter::updateFiltering_() {
    if (completionPrefix_.empty()) {
        proxy_->setFilterFixedString(KaString());
        return;
    }
    const int options = caseSensitivity_ == Ka::CaseSensitive ? KaRegularExpression::NoPatternOption
                                                              : KaRegularExpression::CaseInsensitiveOption;
    // The "^" ties the match to the start: "ab" finds "about" but not "cab". A prefix "c++" gives
    // the pattern "^c\+\+".
    proxy_->setFilterRegularExpression(KaRegularExpression("^" + escapePrefix(completionPrefix_), options));
}

void KaCompleter::complete(const KaRect& rect) {
    KaWidget* field = widget_.data();
    if (field == nullptr)
        return;
    KaWidget* top = topLevelOf_(field);
    const std::uint64_t serial = this->serial();
    if (KaListView* list = popup_.data())
        list->setModel(proxy_);
    else
        ensurePopup_();
    // Filtered again even for an unchanged prefix, because the case sensitivity may have changed
    // since and the expression carries it as an option.
    updateFiltering_();
    if (!isLive(this, serial))
        return;
    // Fetched anew, as refiltering may have run code that removed the popup.
    KaListView* list = popup_.data();
    if (list == nullptr)
        return;
    const int rows = proxyRows_();
    if (rows == 0) {
        list->setVisible(false);
        return;
    }
    movePopupUnder_(top);
    field = widget_.data();
    if (field == nullptr)
        return;
    long long x0 = rect.x;
    long long bottom = static_cast<long long>(rect.y) + rect.height;
    long long width0 = rect.width;
    // A rectangle without width stands for the whole field: the popup then starts at its left
    // edge, right below its bottom.
    if (rect.width <= 0) {
        x0 = 0;
        bottom = field->height;
        width0 = field->width;
    }
    // Moves the point from field to top-level coordinates, in 64 bits so that the sums cannot
    // overflow. With the field at 140, the top-level at 100 and x0 of 5, px is 45.
    const long long px = x0 + field->absoluteX - top->absoluteX;
    const long long py = bottom + field->absoluteY - top->absoluteY;
    // A width of 200 gives 218, while 100 gives 118 and is raised to 168.
    const long long w = std::max<long long>(width0 + 18, kMinPopupWidth);
    const long long rowHeight = std::max(list->rowHeight(), kMinRowHeight);
    const long long visible = std::min<long long>(rows, std::max(0, maxVisibleItems_));
    // With 20 rows, a limit of 8 and a row height of 24, the height is 8 * 24 + 6 = 198. A limit
    // of zero or less still leaves room for one row.
    const long long h = std::max(visible * rowHeight, rowHeight) + 6;
    list->move(kaSaturateToInt(px), kaSaturateToInt(py));
    list->resize(clampExtent(w), clampExtent(h));
    list->setVisible(true);
    list->update();
    KaItemSelectionModel* selection = list->selectionModel();
    if (selection == nullptr || !isLive(this, serial))
        return;
    // The first match becomes current at once, so Return can take it without an arrow key.
    selection->setCurrentIndex(proxy_->index(0, 0, KaModelIndex()), true, true);
    if (isLive(this, serial))
        highlighted(currentCompletion());
}

// Returns true when the popup has used the key; false leaves it to the field. A hidden popup uses
// no key, so typing goes on as if there were no completer.
bool KaCompleter::handleEditorKeyPress(KeyEvent* event) {
    KaListView* list = popup_.data();
    if (event == nullptr || list == nullptr || !list->getVisible() || list->selectionModel() == nullptr)
        return false;
    const int rows = proxyRows_();
    if (rows == 0) {
        list->setVisible(false);
        return false;
    }
    KaItemSelectionModel* selection = list->selectionModel();
    // With no current row the count starts at row 0, so Down leads to row 1.
    const int current = selection->currentIndex().isValid() ? selection->currentIndex().row : 0;
    // Stays -1 for Escape, which is accepted below but moves no row.
    int next = -1;
    switch (event->key) {
    case kKeyEscape:
        list->setVisible(false);
        break;
    case kKeyReturn:
    case kKeyEnter:
    case kKeyTab:
        // Accepted before the activation, since a slot of activated may delete objects and nothing
        // is touched afterwards.
        event->setAccepted(true);
        activateCurrent_();
        return true;
    case kKeyDown:
        // With 5 rows, Down on row 4 wraps to 0, or stays on 4 without wrapping.
        next = current + 1;
        if (wrapAround_)
            next = next >= rows ? 0 : next;
        else
            next = std::min(next, rows - 1);
        break;
    case kKeyUp:
        if (wrapAround_) {
            next = current == 0 ? rows - 1 : current - 1;
            // The current row can lie past the end when the rows have shrunk: from row 9 of now 5
            // rows, 8 is out of range and becomes 0.
            if (next >= rows)
                next = 0;
        } else {
            // A current row equal to the row count needs no special case, as the subtraction
            // already lands on the last row.
            next = current > rows ? rows - 1 : std::max(current - 1, 0);
        }
        break;
    default:
        return false;
    }
    event->setAccepted(true);
    if (next >= 0) {
        const std::uint64_t serial = this->serial();
        selection->setCurrentIndex(proxy_->index(next, 0, KaModelIndex()), true, true);
        if (isLive(this, serial))
            highlighted(currentCompletion());
    }
    return true;
}
