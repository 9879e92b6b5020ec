#pragma once

// What the catalog and device lists share when a pointer is released over them or a key
// chooses a row: the card-row layout both set up, the row and id the release landed on or
// the key acts on, the row placement the hit zones need, and handing the resulting
// request to a later turn of the loop.

#include "console/VpnListRowZones.h"
#include "core/types/KaString.h"
#include "gui/views/KaModelIndex.h"

#include <functional>

class KaListView;
class KeyEvent;
class MouseEvent;

namespace vpnlist {

// Uniform card rows of kRowHeight inside kContentMargin, no spacing, scroll bar policy 0.
void applyCardRows(KaListView& view);

struct ReleasedRow {
    int row = -1;
    KaModelIndex index;
    // The row's id in the model's id role; empty off the rows or for a row without one.
    KaString id;
};

// The row under a release of the left button (none for any other); the view must have a model.
ReleasedRow releasedRow(const KaListView& view, const MouseEvent& event, int idRole);

// Return, keypad Enter or Space, without Ctrl or Alt: the keys that choose a row as a click does.
bool isChooseKey(const KeyEvent& event);

// The row the view's keys act on (its current row, else the first); the view must have a model.
ReleasedRow keyedRow(const KaListView& view, int idRole);

// A choose key on a focused list with a model: takes the event and makes the key row
// current, and gives that row. A held key's repeat is taken and gives an empty id; any
// other key, or a key row without an id, gives an empty id and leaves the event to the view.
ReleasedRow takeChooseKey(KaListView& view, KeyEvent* event, int idRole);

// Keeps the key row on the same id when the model is filled anew (every payload resets
// it, which drops the view's current row): after each reset the row with the id of the
// last current row becomes current again. Call after the view has its model.
void keepKeyRowAcrossResets(KaListView& view, int idRole);

// The view's rows as the hit zones place them, at the current scroll offset.
RowGeometry rowGeometry(const KaListView& view);
// The rows' height for the fonts the view's display draws (rowHeightIn): the views call
// it as they are placed and painted, once their window, and so their display, is known.
void fitCardRowsToFonts(KaListView& view);

// Queues the call on this thread's loop, so it runs after the event is handled, even
// when the loop's pool of posted work is full; without a loop it runs at once.
void postOrCall(std::function<void()> call);

} // namespace vpnlist
