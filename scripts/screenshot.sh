#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release preset and photographs Wrenlow's window headless, at scale 1 into
# docs/screenshot.png and at scale 2 into docs/screenshot@2x.png, and in a dark palette at
# scale 1 into docs/screenshot-dark.png (tests/layout/DarkStyle.cpp), then checks each picture
# against the design with wrenlow_window_check: every control where the design places it and
# no text cut off (see tests/layout/check_window.cpp). A failed check leaves its picture in place
# to be looked at, and the script exits non-zero.
#
# The program runs in a private network namespace whose address is 192.0.2.10, so the
# picture shows a plausible address, and a station there holds a conversation with it of more
# lines than the list shows at once, ending in an error line (tests/layout/converse.py).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt packages-test.txt
cmake --preset release >/dev/null
cmake --build --preset release --target wrenlow wrenlow_window_check wrenlow_dark_style
mkdir -p docs
# capture OUT SCALE [STYLE_DIR]: with STYLE_DIR, in the dark palette.
capture() {
  local out=$1 scale=$2 how=(tests/layout/capture-window.sh)
  [ -z "${3:-}" ] || how=(tests/layout/capture-dark.sh "$3")
  echo "== scale $scale: $out"
  bash tests/support/headless-session.sh --address 192.0.2.10/24 -- \
    bash "${how[@]}" build/release/app/wrenlow \
      build/release/tests/layout/wrenlow_window_check "$out" "$scale" --conversation
}
capture docs/screenshot.png 1
capture docs/screenshot@2x.png 2
capture docs/screenshot-dark.png 1 "$PWD/build/release/tests/layout"
