# Chooses the Node.js that builds and tests the page; sourced by the scripts
# that need it (bash only). The page build needs Node 20.19 or newer. A system
# Node that new is used as it is; an older one (Debian 12 ships 18) or none at
# all is replaced, for our scripts only, by a copy installed from the npm
# registry into .tools/node of the repository, put first on PATH.
#
#   kavri_use_node            use the system Node or the local copy; fails
#                             with a hint when neither will do
#   kavri_use_node --install  the same, installing the local copy when needed
#
# KAVRI_NODE_PREFIX names another folder for the local copy (the tests point
# it at a prepared folder so that nothing is downloaded).

KAVRI_NODE_MIN=20.19.0
# Exact versions, so every machine builds with the same tools.
KAVRI_NODE_LOCAL=22.23.3
KAVRI_NPM_LOCAL=10.9.11
KAVRI_NODE_PREFIX=${KAVRI_NODE_PREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node}

# Succeeds when the Node program $1 reports a version of at least the minimum.
kavri_node_new_enough() {
  local version
  version=$("$1" --version 2>/dev/null) || return 1
  [[ $version =~ ^v([0-9]+)\.([0-9]+)\.([0-9]+) ]] || return 1
  local have=("${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}")
  local want
  IFS=. read -r -a want <<<"$KAVRI_NODE_MIN"
  local i
  for i in 0 1 2; do
    ((10#${have[i]} > 10#${want[i]})) && return 0
    ((10#${have[i]} < 10#${want[i]})) && return 1
  done
  return 0
}

kavri_use_node() {
  local install=0
  [ "${1:-}" = "--install" ] && install=1
  local local_bin="$KAVRI_NODE_PREFIX/node_modules/.bin"
  local system
  system=$(type -P node || true)
  if [ -n "$system" ] && [ "$system" != "$local_bin/node" ] && kavri_node_new_enough "$system"; then
    kavri_announce_node "$system"
    return 0
  fi
  if ! { [ -x "$local_bin/node" ] && [ -x "$local_bin/npm" ] && kavri_node_new_enough "$local_bin/node"; }; then
    if [ "$install" -ne 1 ]; then
      echo "Kavri's page build needs Node.js $KAVRI_NODE_MIN or newer (found ${system:-none});" \
        "run scripts/install-deps.sh to install a local copy." >&2
      return 1
    fi
    if ! type -P npm >/dev/null; then
      echo "npm is needed to install Node.js $KAVRI_NODE_LOCAL into $KAVRI_NODE_PREFIX." >&2
      return 1
    fi
    echo "Node.js ${system:+at $system }is older than $KAVRI_NODE_MIN; installing Node.js $KAVRI_NODE_LOCAL into $KAVRI_NODE_PREFIX"
    mkdir -p "$KAVRI_NODE_PREFIX" &&
      npm install --prefix "$KAVRI_NODE_PREFIX" --no-audit --no-fund --no-save --loglevel=error \
        "node@$KAVRI_NODE_LOCAL" "npm@$KAVRI_NPM_LOCAL" || return 1
    if ! kavri_node_new_enough "$local_bin/node"; then
      echo "The Node.js installed into $KAVRI_NODE_PREFIX does not run." >&2
      return 1
    fi
  fi
  export PATH="$local_bin:$PATH"
  kavri_announce_node "$local_bin/node"
}

# Says once per run (child scripts inherit the mark) which Node is used.
# KAVRI_NODE_QUIET=1 leaves the saying to the script that runs this one.
kavri_announce_node() {
  [ "${KAVRI_NODE_QUIET:-}" = 1 ] && return 0
  [ "${KAVRI_NODE_ANNOUNCED:-}" = "$1" ] && return 0
  export KAVRI_NODE_ANNOUNCED=$1
  echo "Using Node.js $("$1" --version) at $1"
}
