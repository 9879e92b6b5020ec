#pragma once

// The start-up failure record: a per-failure log file and the marker
// "last_startup_failure.txt" in the crash folder, the latest failure only. Files are
// written only into a folder that is a real directory owned by this user, never
// through a link, with mode 0600. The writer allocates nothing and uses only
// open/write/close, so the terminate and abort handlers can call it.

#include "core/types/KaString.h"

#include <cstddef>

struct NeritVpnStartupFailureRecord {
    KaString time;
    KaString stage;
    KaString message;
    KaString log;
};

// The marker is read up to this many bytes; the rest is ignored.
inline constexpr std::size_t kNeritVpnStartupMarkerReadLimit = 64 * 1024;

// Points the writer at a folder (empty: writes nothing) and keeps the local time
// offset of now for the handlers. Normal context only.
void neritVpnStartupFailurePrepare(const KaString& crashFolder);
// Writes the log file and the marker for the prepared folder; blank texts get their
// fallbacks. Async-signal-safe; silent on every failure.
void neritVpnStartupFailureWriteRaw(const char* stage, const char* message);
// The marker's path for the prepared folder; empty without one.
KaString neritVpnStartupMarkerPath();

// Splits the marker text into the record; unknown keys and lines without "=" are skipped.
NeritVpnStartupFailureRecord neritVpnParseStartupMarker(const KaString& text);
// Reads and removes the marker. False when there is none, the folder is not the user's,
// or the entry is not a regular file (then it is removed without being read).
bool neritVpnTakeStartupMarker(NeritVpnStartupFailureRecord& record);
// The same read, leaving the marker in place; and its removal.
bool neritVpnReadStartupMarker(NeritVpnStartupFailureRecord& record);
void neritVpnRemoveStartupMarker();
