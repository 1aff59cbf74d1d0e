#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command headless and off the machine's network: in a private user and network
# namespace with loopback up, on an Xvfb display of its own and in a D-Bus session of its own,
# so that the accessibility bus it starts belongs to it alone.
#
#   headless-session.sh [--address CIDR] -- COMMAND [ARG...]
#
# --address gives the namespace one more interface with that address and the default route,
# so that the program shows a local address other than 127.0.0.1 (a veth pair, the only link
# kind the test suite relies on).
set -euo pipefail

if [ "${WRENLOW_HEADLESS_INSIDE:-}" != 1 ]; then
  exec env WRENLOW_HEADLESS_INSIDE=1 unshare --map-root-user --net --mount bash "$0" "$@"
fi
unset WRENLOW_HEADLESS_INSIDE

address=
while [ $# -gt 0 ]; do
  case $1 in
    --address) address=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "headless-session.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "headless-session.sh: no command given" >&2; exit 2; }

ip link set lo up
# No lock keeps sessions in other namespaces off a display number, so every server here takes
# display 0, and each compiles its keymap into a file named after its display: sessions run at
# once overwrote each other's keymap and a server now and then failed to start. Each session
# gets its own of the directories the servers share.
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
if [ -d /var/lib/xkb ]; then
  mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb
fi
if [ -n "$address" ]; then
  ip link add wl0 type veth peer name wl1
  ip addr add "$address" dev wl0
  ip link set wl1 up
  ip link set wl0 up
  ip route add default dev wl0
fi

session=$(mktemp -d "${TMPDIR:-/tmp}/wrenlow-headless.XXXXXX")
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$session"
}
trap cleanup EXIT

# -noreset: the window check connects just as the program quits, that is while a resetting
# server would be starting over, and such a connection was seen to hang for good.
# The server takes every cookie in its file whatever display it names, and the display number
# is known only once the server has picked a free one; so the cookie goes in twice.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$session/Xauthority
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
mkfifo "$session/displayfd"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -noreset -screen 0 1280x1024x24 \
  3>"$session/displayfd" >"$session/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r display <"$session/displayfd" || true
if [ -z "$display" ]; then
  cat "$session/xvfb.log" >&2
  echo "headless-session.sh: Xvfb did not start" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" . "$cookie"
export DISPLAY=:$display
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$session/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
