#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks formatting and runs every test (the fuzz
# corpora replayed among them); then runs the runtime and object-model suites once
# more under ThreadSanitizer; then builds the framework and the fuzz targets with
# clang and fuzzes each target for a while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/format --check

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALYX_SANITIZE=ON
cmake --build build-test -j "$jobs"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 300

# Thread races in the loop and the object model show only under ThreadSanitizer,
# which cannot be combined with AddressSanitizer. ASLR is switched off for the
# run because ThreadSanitizer rejects some randomised memory layouts.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALYX_BUILD_BENCH=OFF -DKALYX_FUZZ_REPLAY=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target test_core_runtime test_core_object
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 -E NOT_BUILT

# The framework built with clang too, every layer instrumented for libFuzzer, and each
# fuzz target run for KALYX_FUZZ_SECONDS (default 20) without a finding.
bash scripts/fuzz.sh "${KALYX_FUZZ_SECONDS:-20}"
