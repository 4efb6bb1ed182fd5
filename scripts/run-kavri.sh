#!/usr/bin/env bash
# Installs what is missing, builds Kavri and starts it: the desktop program
# with the launcher and the local AI daemon laid out beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="${KAVRI_BUILD_DIR:-$ROOT/build}"
PREFIX="${KAVRI_PREFIX:-$ROOT/out/kavri}"

KAVRI_NODE_QUIET=1 bash scripts/install-deps.sh
source scripts/node-env.sh
kavri_use_node
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRI_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
exec "$PREFIX/kavri"
