#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The time the screen reader takes to present a row under the pointer, at 10,000 lines and at
# 100,000 (tests/a11y/check_orca_rows.py with its bounds): under a second, and flat from the one
# to the other. Exits non-zero when a bound is missed.
#
#   bash bench/screen_reader.sh [PROGRAM]     PROGRAM defaults to build/release/app/wrenlow
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=${1:-$root/build/release/app/wrenlow}
[ -x "$program" ] || { echo "screen_reader.sh: no program at $program (bash scripts/run.sh builds it)" >&2; exit 2; }
# pyatspi belongs to Debian's own Python.
exec bash "$root/tests/support/headless-session.sh" -- \
  /usr/bin/python3 "$root/tests/a11y/check_orca_rows.py" --bounds "$program" "$root/tests/a11y/run_orca.py"
