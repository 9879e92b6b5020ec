#!/usr/bin/env bash
# Why the last ctest run of a tree failed: the entries that failed (ctest's LastTestsFailed
# list) and, for each, the lines of its output that name a failure (GoogleTest's failed
# tests and assertions, sanitizer reports, time-outs), read from ctest's LastTest.log,
# which keeps the whole output of every entry, a test share's too.
#
#   scripts/ctest-failures.sh TREE
set -euo pipefail

tree=$1
temporary=$tree/Testing/Temporary
failed=$temporary/LastTestsFailed.log
if [[ ! -s $failed ]]; then
    echo "no failed entry listed in $failed"
    exit 0
fi
echo "failed ctest entries in $tree (full output of each in $temporary/LastTest.log):"
# Lines are "<number>:<name>".
while IFS=: read -r _ name; do
    [[ -n $name ]] || continue
    echo "  $name"
    # The entry's block runs from "<i>/<n> Test: <name>" to its '"<name>" time elapsed' line;
    # its output lies between "Output:" and "<end of output>". Where no line names a failure
    # (a time-out, a crash), the last lines of the output stand in for them.
    awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == name { inside = 1; next }
        !inside { next }
        /^<end of output>$/ { output = 0 }
        /^Test time = / { time = $0 }
        index($0, "\"" name "\" time elapsed") == 1 {
            if (!shown) for (i = (lines > 10 ? lines - 10 : 0); i < lines; ++i) print "      " last[i % 10]
            print "      (" time ")"
            exit
        }
        output {
            last[lines++ % 10] = $0
            if (shown < 40 && /^\[  FAILED  \]|: Failure$|ERROR: [A-Za-z]+Sanitizer|runtime error:|^SUMMARY: |Exception| left pid [0-9]+ running, | reached its time limit | was ended by signal /) {
                print "      " $0
                if (++shown == 40) print "      ..."
            }
        }
        /^----------------------------------------------------------$/ && seen_output == 1 { output = 1; seen_output = 2 }
        /^Output:$/ { seen_output = 1 }' "$temporary/LastTest.log"
done <"$failed"
