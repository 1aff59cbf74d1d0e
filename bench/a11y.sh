#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real window under a flood with and without a live AT-SPI listener (bench/a11y_flood.py):
# highest lossless rate of each and their ratio, on a display, an accessibility bus and in a
# network namespace of its own. Prints a Markdown table; exits non-zero when the ratio misses
# its goal of 0.9.
#
#   bash bench/a11y.sh              about two minutes
#   bash bench/a11y.sh --smoke      two short steps each; checks that it produces figures
#   options: --build-dir DIR (default build/bench), --bin-dir DIR (use built programs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build_dir="$root/build/bench"
bin_dir=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) args+=(--smoke) ;;
    --build-dir) build_dir=$2; shift ;;
    --bin-dir) bin_dir=$2; shift ;;
    *) echo "a11y.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$bin_dir" ]; then
  bash "$root/scripts/deps.sh" packages-build.txt packages-test.txt >&2
  (cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null)
  cmake --build "$build_dir" --target blaster window_receiver >&2
  bin_dir="$build_dir/bench"
fi
# pyatspi belongs to Debian's own Python.
exec bash "$root/tests/support/headless-session.sh" -- \
  /usr/bin/python3 "$here/a11y_flood.py" --bin-dir "$bin_dir" "${args[@]}"
