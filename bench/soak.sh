#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The long floods of the real window: tst_soak from an optimised build of its own, each flood
# in a process of its own so that its peak resident size is its own. Prints one "soak:" line of
# figures per flood and exits non-zero when a flood fails its checks or a posted event waited
# longer than 100 ms during it.
#
#   bash bench/soak.sh                200,000 datagrams of random sizes and bytes, then
#                                     160,000 of 65,507 bytes (10 GB), about ten minutes
#   options: --datagrams N, --big N (0 skips a flood), --build-dir DIR (default build/bench)
#
# The list keeps what passes its 256 MiB budget in an unlinked file in TMPDIR (default /tmp):
# up to about 13 GB for the random flood and 10.5 GB for the big one, one at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build_dir="$root/build/bench"
datagrams=200000
big=160000
while [ $# -gt 0 ]; do
  case "$1" in
    --datagrams) datagrams=$2; shift ;;
    --big) big=$2; shift ;;
    --build-dir) build_dir=$2; shift ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bash "$root/scripts/deps.sh" packages-build.txt packages-test.txt
# The bench preset: an optimised build, with the tests, into a tree of its own.
(cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null)
cmake --build "$build_dir" --target tst_soak
# The list's temporary files also stop where their file system would keep less than 10 % of
# its size, or 1 GiB, free (README, "When the list runs out of room").
read -r size_gb free_gb < <(df -P -B1G "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2, $4 }')
margin_gb=$(( size_gb / 10 > 1 ? size_gb / 10 : 1 ))
[ "$free_gb" -ge $(( 16 + margin_gb )) ] \
  || echo "soak.sh: only ${free_gb} GB free in ${TMPDIR:-/tmp}, ${margin_gb} GB of it kept free; the list may stop keeping lines" >&2

status=0
goal_ms=100
# QTEST_FUNCTION_TIMEOUT: a long flood outlasts QtTest's watchdog of five minutes.
run() { # row, variable, count
  [ "$3" -gt 0 ] || return 0
  echo "== $1: $3 datagrams" >&2
  local out
  out=$(/usr/bin/time -f 'wall %e s, peak rss %M KiB (whole process)' \
    env QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=7200000 "$2=$3" \
    "$build_dir/tests/tst_soak" "flood:$1" -maxwarnings 0 2>&1) || status=1
  grep -E '^(QINFO|FAIL|wall)|Loc:' <<<"$out" || true
  # The test itself only catches a stalled window; the goal is tighter.
  local delay
  delay=$(grep -oE 'worst_event_delay_ms=[0-9]+' <<<"$out" | cut -d= -f2)
  if [ -z "$delay" ] || [ "$delay" -gt "$goal_ms" ]; then
    echo "goal missed: a posted event waited ${delay:-?} ms, the goal is ${goal_ms} ms" >&2
    status=1
  fi
}
run "random sizes and bytes" WRENLOW_SOAK_DATAGRAMS "$datagrams"
run "largest datagrams" WRENLOW_SOAK_BIG_DATAGRAMS "$big"
exit $status
