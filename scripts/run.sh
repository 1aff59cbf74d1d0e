#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Wrenlow (installing what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh packages-build.txt
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/app/wrenlow "$@"
