#!/usr/bin/env bash
# Builds the framework and every fuzz target (fuzz/*_fuzz.cpp) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then runs each target
# for a number of seconds, several at once where cores allow. Any finding fails the run;
# the input that caused it is left in build-fuzz/findings/<target>/.
#
#   bash scripts/fuzz.sh                 # every target, 20 s each
#   bash scripts/fuzz.sh 600 json        # one target (or several) for 10 minutes
#   bash scripts/fuzz.sh --budget 120    # every target, 120 s of wall time in all
#   bash scripts/fuzz.sh --build-only    # only the build
#   bash scripts/fuzz.sh --configure-only   # only configure build-fuzz/ (its target: fuzz_targets)
#
# New inputs that reach new code go to build-fuzz/corpus/<target>/, beside the seeds in
# fuzz/corpus/<target>/, which stay untouched; copy an interesting one there by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
configure_only=0
budget=0
case "${1:-}" in
--build-only) build_only=1 ;;
--configure-only) configure_only=1 ;;
--budget) budget=${2:?--budget needs seconds} ;;
esac
if ((build_only || configure_only || budget)); then
    set --
fi
seconds=${1:-${KALYX_FUZZ_SECONDS:-20}}
shift || true
# KALYX_JOBS caps the build jobs and the targets run at once (default: every core).
jobs=${KALYX_JOBS:-$(nproc)}

source scripts/ccache-env.sh
# The usual fuzzing flags: -O1 and line tables build far faster than -O2 with full
# debug information, and reports still name file and line. The libraries compile as unity
# builds and lld links, as in the test command's trees.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DKALYX_FUZZ=ON -DKALYX_BUILD_TESTS=OFF -DKALYX_BUILD_BENCH=OFF \
    -DKALYX_UNITY_LIBRARIES=ON "${launcher[@]}"
if ((configure_only)); then
    exit 0
fi
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
if ((build_only)); then
    exit 0
fi

if (($# > 0)); then
    targets=("$@")
else
    targets=()
    for source in fuzz/*_fuzz.cpp; do
        name=$(basename "$source" .cpp)
        targets+=("${name%_fuzz}")
    done
fi

# A budget is wall time for all targets: they run in waves of as many as there are
# jobs, and each wave gets its share of the budget, at least 10 s a target.
if ((budget)); then
    waves=$(((${#targets[@]} + jobs - 1) / jobs))
    seconds=$((budget / waves))
    ((seconds >= 10)) || seconds=10
fi

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# One target: fresh work corpus seeded from fuzz/corpus, findings in their own folder.
run_target() {
    local name=$1 seconds=$2
    # Absolute paths: a target may change its working folder (the remote-object target
    # works in a folder of its own), and libFuzzer writes new inputs while it runs.
    local work=$PWD/build-fuzz/corpus/$name findings=$PWD/build-fuzz/findings/$name seeds=$PWD/fuzz/corpus/$name
    mkdir -p "$work" "$findings" "$seeds"
    if ./build-fuzz/fuzz/"fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" \
        >"build-fuzz/fuzz_$name.log" 2>&1; then
        echo "fuzz_$name: no finding in ${seconds} s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
            "build-fuzz/fuzz_$name.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz_$name: FINDING, see build-fuzz/fuzz_$name.log and $findings/"
        tail -n 40 "build-fuzz/fuzz_$name.log"
        return 1
    fi
}
export -f run_target

started=$(date +%s)
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds" || status=1
echo "fuzzing took $(($(date +%s) - started)) s with up to $jobs targets at once"
exit "$status"
