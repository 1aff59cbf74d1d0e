#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite: a debug build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer, the debug build's
# tests of the system's words once more under a German locale, the short soak under Valgrind's
# memcheck, and each fuzz target for a bounded time (a clang build).
# ThreadSanitizer runs a shorter soak and skips the benchmark's smoke run, whose figures
# mean nothing there and whose million-line stage outlasts its timeout (CMakePresets.json).
# Every stage runs, even after one has failed, so that one run shows every failure; the run
# ends with the stages that failed, and fails itself if any did. A stage whose build failed
# runs no tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt packages-test.txt || exit 1
other_locale=de_DE.UTF-8
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Two test programs at a time, four where the machine has the cores for them.
jobs=2
[ "$(nproc)" -ge 8 ] && jobs=4
failed=()
stage() {
  local name=$1
  shift
  echo "== $name"
  "$@" || failed+=("$name")
}
built=()
build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" && built+=("$1"); }
was_built() { [[ " ${built[*]} " == *" $1 "* ]] || { echo "not built: no tests run" >&2; return 1; }; }
tests() { was_built "$1" && ctest --preset "$1" -j "$2"; }
for preset in dev asan tsan; do
  stage "$preset build" build "$preset"
  stage "$preset tests" tests "$preset" "$jobs"
done
# The system's words in the lines and warnings come from the C library in the user's
# language, so the dev tests that show them (label system-words, tests/CMakeLists.txt) run once
# more in German. localedef builds the locale from the sources in the locales package without
# touching /etc/locale.gen.
german() {
  was_built dev || return 1
  if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 "$other_locale" || return 1
  fi
  # Without the C library's translations (libc-l10n) the run would prove nothing.
  words() { LC_ALL=$1 perl -MPOSIX -e 'setlocale(LC_ALL, ""); print strerror(POSIX::ENOENT)'; }
  [ "$(words "$other_locale")" != "$(words C)" ] \
    || { echo "test.sh: strerror is English under $other_locale; is libc-l10n installed?" >&2; return 1; }
  LC_ALL=$other_locale ctest --preset dev -j "$jobs" -L system-words
}
stage "dev under LC_ALL=$other_locale" german
soak() {
  was_built dev || return 1
  QT_QPA_PLATFORM=offscreen WRENLOW_SOAK_DATAGRAMS=300 WRENLOW_SOAK_BIG_DATAGRAMS=50 \
    valgrind -q --error-exitcode=1 --suppressions=tests/valgrind.supp build/dev/tests/tst_soak
}
stage "memcheck: the short soak" soak
stage "fuzz build" build fuzz
stage "fuzz" tests fuzz 3
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: these stages failed:" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test.sh: every stage passed"
