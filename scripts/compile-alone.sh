#!/usr/bin/env bash
# Compiles every source of the README's optimised build (framework, console, stand-in agent,
# benchmarks, test programs, example) as a file of its own, syntax only, and fails when one
# does not compile. The test command's trees compile most sources in unity batches, where a
# file that misses an include, or includes Xlib before GoogleTest, still compiles because an
# earlier file of its batch included the right thing first; `bash scripts/build.sh` compiles
# each file alone and would stop on it.
#
#   scripts/compile-alone.sh [TREE]           writes the check, then runs it
#   scripts/compile-alone.sh --write [TREE]   only writes it
#   scripts/compile-alone.sh --run            only runs the check written before
#
# The optimised tree is configured (not built) in build-alone/. With TREE, a configured
# tree, the sources TREE compiles on their own, and the first source of each of its unity
# batches, which sees nothing before it, are left out: its build proves them.
# A second run checks only the sources whose text or headers changed; a run stopped halfway
# goes on where it stopped.
#
#   KALYX_JOBS             compilers at once (default: every core)
#   KALYX_ALONE_COMPILER   the compiler that checks (default: clang++-16 when installed, else
#                          the tree's own; empty: the tree's own)
set -euo pipefail
cd "$(dirname "$0")/.."

write=1 run=1
case "${1:-}" in
--write) run=0 && shift ;;
--run) write=0 && shift ;;
esac
jobs=${KALYX_JOBS:-$(nproc)}
tree=build-alone

if ((write)); then
    skip=()
    if (($#)); then
        skip=(-DSKIP="$PWD/$1/compile_commands.json")
    fi
    # The same configuration as scripts/build.sh, so each file sees the same flags.
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    # clang's front end checks a source in about two thirds of g++'s time. Whether a source
    # compiles without what an earlier source of its batch included does not depend on the
    # compiler (both read the same standard library headers), and the test trees prove with
    # g++ that each compiles in its batch. Without that clang, the tree's own compiler checks.
    checker=${KALYX_ALONE_COMPILER-$(command -v clang++-16 || true)}
    cmake -DCOMMANDS="$PWD/$tree/compile_commands.json" "${skip[@]}" -DOUTPUT="$PWD/$tree/alone/alone.ninja" \
        -DCOMPILER="$checker" -P cmake/KalyxCompileAlone.cmake
fi
if ((run)); then
    # exec: a caller that stops the check (SIGTERM) stops Ninja, which stops its compilers.
    exec ninja -C "$tree/alone" -f alone.ninja -j "$jobs"
fi
