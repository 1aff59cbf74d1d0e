#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Wrenlow (installing what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt
cmake --preset release >/dev/null
# The program, and the files that installing it puts beside it (the compressed changelog and
# manual page), so that `sudo cmake --install build/release` and cpack work after this.
cmake --build --preset release --target wrenlow wrenlow_docs
binary=$(pwd)/build/release/app/wrenlow
# Port 1002 is below 1024. A rebuilt binary loses its file capability, so grant it again.
PATH=$PATH:/usr/sbin:/sbin
if ! getcap "$binary" | grep -q cap_net_bind_service; then
  grant=(setcap cap_net_bind_service=+ep "$binary")
  if [ "$(id -u)" -eq 0 ]; then "${grant[@]}" || true
  elif sudo -n true 2>/dev/null; then sudo "${grant[@]}" || true
  fi
  getcap "$binary" | grep -q cap_net_bind_service \
    || echo "To receive on port 1002 without root, run: sudo setcap cap_net_bind_service=+ep $binary"
fi
exec "$binary" "$@"
