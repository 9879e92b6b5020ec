#!/bin/sh
# Runs a corpus replay under a 40-byte shared-memory name prefix of this shell's own
# ("kt<pid>_" padded; the IPC layer keeps its first 32 bytes), long enough that the
# prefix string lives on the heap, so a read of it after its destruction shows under
# AddressSanitizer. Whatever the replay leaves under the prefix is removed afterwards.
# Usage: replay_long_prefix.sh <replay program> <seed folder or files>...
program="$1"
shift
given="kt$$_"
while [ ${#given} -lt 40 ]; do given="${given}x"; done
kept=$(printf '%s' "$given" | cut -c1-32)
KA_IPC_SHM_PREFIX="$given" "$program" "$@"
status=$?
rm -f /dev/shm/"$kept"*
exit $status
