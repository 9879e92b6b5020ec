#!/usr/bin/env bash
# Runs one share of a test program's tests in a single process: the tests at positions
# index, index + count, index + 2 * count ... of its list. The test command's trees
# register a program's tests in a few such shares instead of one process per test, since
# a sanitized program's start and leak check at exit cost more than most of its tests.
# The share is chosen by name, not by GTEST_SHARD_INDEX, which the tests' own child
# processes would inherit.
#
#   run_test_shard.sh PROGRAM INDEX COUNT [EXCLUDED]
#
# EXCLUDED, GoogleTest patterns separated by ':', names tests that ctest runs as entries of
# their own (a test that may skip shows as skipped there), left out of every share.
set -euo pipefail
program=$1 index=$2 count=$3 excluded=${4:-}
# Suites start in the first column; their tests are indented below them, each perhaps
# followed by a comment with its parameter.
# A program that cannot list its tests fails the share here.
list=$("$program" --gtest_list_tests ${excluded:+"--gtest_filter=-$excluded"})
mapfile -t names < <(awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' <<<"$list")
filter=""
for ((i = index; i < ${#names[@]}; i += count)); do
    filter+="${names[i]}:"
done
if [[ -z $filter ]]; then
    echo "no test in share $index of $count of $program"
    exit 0
fi
exec "$program" --gtest_filter="${filter%:}"
