#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inside a headless session: captures and checks the window as capture-window.sh does, in the
# dark palette of DarkStyle.cpp, and checks that the picture is dark indeed, so a palette that
# never took hold cannot pass for one.
#
#   capture-dark.sh STYLE_DIR WRENLOW CHECK OUT.png SCALE [MESSAGE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export QT_PLUGIN_PATH=$1 QT_STYLE_OVERRIDE=WrenlowDark
shift
bash "$here/capture-window.sh" "$@"
# Mean grey level from 0 (black) to 1 (white); the light palette's picture is about 0.9.
mean=$(convert "$3" -colorspace Gray -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m < 0.4) }' || { echo "capture-dark.sh: the picture is not dark (mean grey $mean)" >&2; exit 1; }
echo "dark: mean grey $mean"
