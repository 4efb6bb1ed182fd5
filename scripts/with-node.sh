#!/usr/bin/env bash
# Runs a command with the Node.js chosen for the page first on PATH (see
# node-env.sh): the build's page step, the page benchmarks.
#   bash scripts/with-node.sh node bench/stream_render.mjs
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/node-env.sh"
kavri_use_node
exec "$@"
