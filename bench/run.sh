#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark and runs every stage inside a private network namespace, printing the
# tables (Markdown) on stdout and progress on stderr. Exits non-zero when a goal is missed.
#
#   bash bench/run.sh                 full run, about ten minutes; best on a quiet machine
#   bash bench/run.sh --smoke         every stage briefly; checks that each produces figures
#   options: --build-dir DIR (default build/bench), --bin-dir DIR (use built programs, build
#            nothing), --report FILE (the tables again, to a file), --log-dir DIR,
#            --only STAGES (comma-separated; bench_driver's usage lists them)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build_dir="$root/build/bench"
bin_dir=""
log_dir=""
driver_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) driver_args+=(--smoke) ;;
    --build-dir) build_dir=$2; shift ;;
    --bin-dir) bin_dir=$2; shift ;;
    --report) driver_args+=(--report "$2"); shift ;;
    --only) driver_args+=(--only "$2"); shift ;;
    --log-dir) log_dir=$2; shift ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ -z "$bin_dir" ]; then
  # Progress of the build goes to stderr, so stdout holds only the tables.
  bash "$root/scripts/deps.sh" packages-build.txt packages-test.txt >&2
  # An optimised build of its own (the bench preset), so the figures do not depend on
  # someone's debug tree.
  (cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null)
  cmake --build "$build_dir" --target blaster floor_receiver socket_receiver window_receiver \
    bare_window paste_window edit_window decoder_speed bench_driver >&2
  bin_dir="$build_dir/bench"
fi
if [ -z "$log_dir" ]; then
  log_dir=$(mktemp -d "${TMPDIR:-/tmp}/wrenlow-bench.XXXXXX")
fi
mkdir -p "$log_dir"
echo "Logs of the programs under test: $log_dir" >&2

# A user namespace plus a network namespace: port 1002 may be bound without privileges and no
# datagram reaches or leaves the machine's own interfaces.
exec unshare --user --map-root-user --net -- bash -c \
  'ip link set lo up && exec "$@"' bench \
  "$bin_dir/bench_driver" --bin-dir "$bin_dir" --log-dir "$log_dir" "${driver_args[@]}"
