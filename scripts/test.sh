#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite: a debug build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer, the short soak
# under Valgrind's memcheck, and each fuzz target for a bounded time (a clang build).
# ThreadSanitizer runs a shorter soak and skips the benchmark's smoke run, whose figures
# mean nothing there and whose million-line stage outlasts its timeout (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt packages-test.txt
for preset in dev asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j 2
done
echo "== memcheck: the short soak"
QT_QPA_PLATFORM=offscreen WRENLOW_SOAK_DATAGRAMS=300 WRENLOW_SOAK_BIG_DATAGRAMS=50 \
  valgrind -q --error-exitcode=1 --suppressions=tests/valgrind.supp build/dev/tests/tst_soak
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz -j 3
