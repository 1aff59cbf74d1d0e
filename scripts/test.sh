#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite: a debug build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer, the debug build's
# tests of the system's words once more under a German locale, the short soak under Valgrind's
# memcheck, and each fuzz target for a bounded time (a clang build).
# ThreadSanitizer runs a shorter soak and skips the benchmark's smoke run, whose figures
# mean nothing there and whose million-line stage outlasts its timeout (CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt packages-test.txt
other_locale=de_DE.UTF-8
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
for preset in dev asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j 2
done
# The system's words in the lines and warnings come from the C library in the user's
# language, so the dev tests that show them (label system-words, tests/CMakeLists.txt) run once
# more in German. localedef builds the locale from the sources in the locales package without
# touching /etc/locale.gen.
echo "== dev under LC_ALL=$other_locale"
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 "$other_locale"
fi
# Without the C library's translations (libc-l10n) the run would prove nothing.
words() { LC_ALL=$1 perl -MPOSIX -e 'setlocale(LC_ALL, ""); print strerror(POSIX::ENOENT)'; }
[ "$(words "$other_locale")" != "$(words C)" ] \
  || { echo "test.sh: strerror is English under $other_locale; is libc-l10n installed?" >&2; exit 1; }
LC_ALL=$other_locale ctest --preset dev -j 2 -L system-words
echo "== memcheck: the short soak"
QT_QPA_PLATFORM=offscreen WRENLOW_SOAK_DATAGRAMS=300 WRENLOW_SOAK_BIG_DATAGRAMS=50 \
  valgrind -q --error-exitcode=1 --suppressions=tests/valgrind.supp build/dev/tests/tst_soak
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz -j 3
