#pragma once

// What the catalog and device lists share when a pointer is released over them: the
// card-row layout both set up, the row and id the release landed on, the row placement
// the hit zones need, and handing the resulting request to a later turn of the loop.

#include "console/VpnListRowZones.h"
#include "core/types/KaString.h"
#include "gui/views/KaModelIndex.h"

#include <functional>

class KaListView;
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

// The row under the release; the view must have a model.
ReleasedRow releasedRow(const KaListView& view, const MouseEvent& event, int idRole);

// The view's rows as the hit zones place them, at the current scroll offset.
RowGeometry rowGeometry(const KaListView& view);

// Queues the call on this thread's loop, so it runs after the event is handled;
// without a loop it runs at once.
void postOrCall(std::function<void()> call);

} // namespace vpnlist
