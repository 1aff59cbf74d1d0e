#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inside a headless session (headless-session.sh): starts the program at the given scale,
# optionally lets a station send it one datagram, or hold a conversation of ten lines and more
# that ends in an error line (converse.py), captures its window once the picture has settled,
# quits it, and checks the picture and the window with wrenlow_window_check.
#
#   capture-window.sh WRENLOW CHECK OUT.png SCALE [MESSAGE | --conversation]
set -euo pipefail
wrenlow=$1 check=$2 out=$3 scale=$4 message=${5:-}
export QT_SCALE_FACTOR=$scale
work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlow-capture.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "capture-window.sh: $*" >&2; exit 1; }

"$wrenlow" &
pid=$!
window=
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || fail "the program quit before showing its window"
  info=$(xwininfo -name Wrenlow 2>/dev/null || true)
  if grep -q 'Map State: IsViewable' <<<"$info"; then
    window=$(sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' <<<"$info")
    break
  fi
  sleep 0.1
done
[ -n "$window" ] || fail "no window named Wrenlow appeared"

# The first paint follows the map; a picture that two captures in a row agree on is done.
# With `differs_from`, the picture must also have changed from that one (a line came in).
settle() {
  local differs_from=${1:-} previous=$work/previous.png current=$work/current.png
  rm -f "$previous"
  for _ in $(seq 300); do
    import -window "$window" "png:$current"
    if [ -f "$previous" ] && cmp -s "$current" "$previous" \
       && { [ -z "$differs_from" ] || ! cmp -s "$current" "$differs_from"; }; then
      return 0
    fi
    mv "$current" "$previous"
    sleep 0.1
  done
  fail "the window's picture did not settle"
}
settle
if [ -n "$message" ]; then
  cp "$work/current.png" "$work/before.png"
  # From the remote station's usual port to this program's, as a real station would send.
  host=$(ip -4 -o addr show scope global | awk '{ sub("/.*", "", $4); print $4; exit }')
  host=${host:-127.0.0.1}
  if [ "$message" = --conversation ]; then
    /usr/bin/python3 "$(dirname "$0")/converse.py" "$host" "$window"
  else
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 1001))
s.sendto(sys.argv[2].encode(), (sys.argv[1], 1002))
' "$host" "$message"
  fi
  settle "$work/before.png"
fi
cp "$work/current.png" "$out"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "captured $out"
"$check" "$out"
