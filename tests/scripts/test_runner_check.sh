#!/usr/bin/env bash
# Checks the runner of every test program's ctest entries (tests/support/run_test_shard.sh)
# under a real ctest, with a shell stand-in for a test program: a test that leaves a child
# running when its program ends, and a test that hangs with a child of its own until the
# runner's time limit. Either way the entry fails within seconds of the end or the limit,
# well before ctest's own limit (which would wait on the children's open output for ever),
# no process of the program is left, and the output and the ledger name the process with
# the test during which it started.
#
#   test_runner_check.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
tag="kalyx-runner-check-$$"
cleanup() {
    # Whatever the runner failed to end, by the pids that carry the check's own tag.
    pgrep -f -- "$tag" | xargs -r kill -KILL 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$@" >&2
    exit 1
}

# A test program as the runner sees it: it lists its tests, notes each start as the test main
# does (support/KaTestRunLedger.h), and runs the one its filter names.
cat >"$work/program.sh" <<'PROGRAM_END'
#!/usr/bin/env bash
tag=$1
shift
if [[ $1 == --gtest_list_tests ]]; then
    printf 'Check.\n  LeavesAChild\n  HangsWithAChild\n'
    exit 0
fi
test=${1#--gtest_filter=}
echo "$(($(cut -d ' ' -f 1 /proc/uptime | tr -d .) * $(getconf CLK_TCK) / 100))	$test" >>"$KALYX_TEST_STARTS"
sleep 0.2
case $test in
Check.LeavesAChild)
    # Its output still open, as an orphan of a test keeps ctest's pipe.
    bash -c "exec -a '$tag-left' sleep 1000" &
    exit 0
    ;;
Check.HangsWithAChild)
    bash -c "exec -a '$tag-child' sleep 1000" &
    exec -a "$tag-hanging" sleep 1000
    ;;
esac
PROGRAM_END
chmod +x "$work/program.sh"
printf '#!/usr/bin/env bash\nexec "%s" "%s" "$@"\n' "$work/program.sh" "$tag" >"$work/program"
chmod +x "$work/program"

mkdir "$work/project" "$work/ledger"
cat >"$work/project/CMakeLists.txt" <<PROJECT_END
cmake_minimum_required(VERSION 3.20)
project(runner_check NONE)
enable_testing()
foreach(test LeavesAChild HangsWithAChild)
    add_test(NAME \${test} COMMAND bash "$source_dir/tests/support/run_test_shard.sh" --limit 3 "$work/program"
             --filter Check.\${test})
    set_tests_properties(\${test} PROPERTIES TIMEOUT 60)
endforeach()
PROJECT_END
# Ninja, as the build uses: the install step brings it, and a fresh machine may have no make.
cmake -S "$work/project" -B "$work/build" -G Ninja >/dev/null || fail "the check's project did not configure"

began=$SECONDS
KALYX_TEST_LEDGER=$work/ledger ctest --test-dir "$work/build" -j 2 --output-on-failure >"$work/ctest.log" 2>&1
status=$?
took=$((SECONDS - began))
cat "$work/ctest.log"
((status != 0)) || fail "ctest passed entries that left or hung with processes"
((took < 30)) || fail "ctest took $took s: the runner did not end the entries at its limit"
for test in LeavesAChild HangsWithAChild; do
    grep -qE "[0-9]+/2 Test +#[0-9]+: $test .*Failed" "$work/ctest.log" || fail "the entry $test did not fail"
done
left=$(pgrep -af -- "$tag")
[[ -z $left ]] || fail "processes of the entries outlived them: $left"

expect() { # where, text
    grep -qF -- "$2" "$1" || fail "\"$2\" not in $1"
}
expect "$work/ctest.log" "started during Check.LeavesAChild: $tag-left"
expect "$work/ctest.log" "reached its time limit of 3 s during Check.HangsWithAChild: stopping it"
expect "$work/ctest.log" "started during Check.HangsWithAChild: $tag-child"
cat "$work"/ledger/leftovers-* >"$work/leftovers" 2>/dev/null
expect "$work/leftovers" "started during Check.LeavesAChild: $tag-left"
expect "$work/leftovers" "started during Check.HangsWithAChild: $tag-child"
echo "runner: a process left by a test and a test hanging at the limit are ended within seconds, and named"
