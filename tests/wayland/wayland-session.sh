#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on a Wayland display of its own and off the machine's network: in a private
# user and network namespace with loopback up, under a headless weston, with no X display, Qt
# told to use Wayland, and a D-Bus session of its own for the accessibility bus.
#
#   wayland-session.sh COMMAND [ARG...]
set -euo pipefail

if [ "${WRENLOW_WAYLAND_INSIDE:-}" != 1 ]; then
  exec env WRENLOW_WAYLAND_INSIDE=1 unshare --map-root-user --net bash "$0" "$@"
fi
unset WRENLOW_WAYLAND_INSIDE
[ $# -gt 0 ] || { echo "wayland-session.sh: no command given" >&2; exit 2; }

command -v weston >/dev/null \
  || { echo "wayland-session.sh: weston is not installed (see scripts/packages-test.txt)" >&2; exit 1; }
ip link set lo up

session=$(mktemp -d "${TMPDIR:-/tmp}/wrenlow-wayland.XXXXXX")
weston_pid=
cleanup() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$session"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$session/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# --idle-time=0: a compositor that blanks its output after a while of no input would stop
# showing the window to nobody in particular, but also stop its frame callbacks.
weston --backend=headless-backend.so --socket=wayland-wrenlow --idle-time=0 --no-config \
  >"$session/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 300); do
  [ -S "$XDG_RUNTIME_DIR/wayland-wrenlow" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$XDG_RUNTIME_DIR/wayland-wrenlow" ]; then
  cat "$session/weston.log" >&2
  echo "wayland-session.sh: weston did not start" >&2
  exit 1
fi
unset DISPLAY XAUTHORITY
export WAYLAND_DISPLAY=wayland-wrenlow
export QT_QPA_PLATFORM=wayland
export XDG_SESSION_TYPE=wayland

status=0
dbus-run-session -- "$@" || status=$?
[ "$status" -eq 0 ] || { echo "== weston's log" >&2; tail -n 30 "$session/weston.log" >&2; }
exit "$status"
