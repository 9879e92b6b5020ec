#!/usr/bin/env bash
# Checks the writer of the "sources alone" check (cmake/KalyxCompileAlone.cmake) on a small
# made-up tree: a source that leans on an include it does not make fails the check, a source
# that two targets compile is checked for each of them, and a source that another tree
# compiles on its own (SKIP) is left out.
#
#   compile_alone_check.sh SOURCE_DIR CXX
set -euo pipefail
source_dir=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$@" >&2
    exit 1
}

printf '#include <string>\nstd::string own;\n' >"$work/own.cpp"
# Compiles only after a file that included <string>, as in a unity batch.
printf 'std::string leaning;\n' >"$work/leaning.cpp"
entry() { # file output
    printf '{"directory": "%s", "command": "%s -std=c++20 -o %s -c %s", "file": "%s"}' \
        "$work" "$cxx" "$2" "$work/$1" "$work/$1"
}
printf '[%s,\n%s,\n%s]\n' "$(entry own.cpp one/own.o)" "$(entry own.cpp two/own.o)" \
    "$(entry leaning.cpp one/leaning.o)" >"$work/commands.json"
printf '[%s]\n' "$(entry leaning.cpp other/leaning.o)" >"$work/skip.json"

write() { # output [skip]
    cmake -DCOMMANDS="$work/commands.json" ${2:+-DSKIP="$2"} -DOUTPUT="$work/$1/alone.ninja" \
        -P "$source_dir/cmake/KalyxCompileAlone.cmake" >/dev/null
}

write all
if ninja -C "$work/all" -f alone.ninja -k 0 >"$work/all.log" 2>&1; then
    cat "$work/all.log"
    fail "a source that does not compile on its own passed the check"
fi
grep -q "leaning.cpp" "$work/all.log" || fail "the failure does not name the source: $(cat "$work/all.log")"

write skipped "$work/skip.json"
ninja -C "$work/skipped" -f alone.ninja >"$work/skipped.log" 2>&1 ||
    fail "the check failed on sources that compile on their own: $(cat "$work/skipped.log")"
stamps=$(find "$work/skipped/stamps" -name '*.stamp' | wc -l)
((stamps == 2)) || fail "expected the source of two targets checked twice and the skipped one left out, got $stamps"
echo "the check fails a source that leans on its batch, checks each target's source, skips what SKIP proves"
