#pragma once
// The Monitor page's log: a read-only code editor in the console's dark theme that keeps
// the newest lines and, while the user looks at the end, follows it down, showing each
// new line from its start.
#include "core/types/KaString.h"

class KaCodeEditor;

// Most lines the log keeps after a trim, and the count past which it trims.
inline constexpr int kNeritVpnLogKeptLines = 5000;
inline constexpr int kNeritVpnLogTrimAbove = 5100;

// Read-only, line numbers, no wrapping or folding, the console's theme.
void neritVpnConsoleApplyLogViewSettings(KaCodeEditor* editor);
// Appends one line; a null editor is ignored.
void neritVpnConsoleAppendLog(KaCodeEditor* editor, const KaString& line);
