#!/usr/bin/env bash
# Whole-process benchmark on cabal packages, run by hand on an idle machine:
# cold and warm `tessel typecheck` of a library's modules through its
# implicit cabal cradle, against `cabal build --ghc-options=-fno-code` of the
# same library (cabal's own planning included, as a user meets it), and the
# workers' peak total resident memory.
#   bench/cabal-packages.sh [TESSEL_EXE] PACKAGE_DIR...
# Each PACKAGE_DIR is an unpacked source package (`apt-get source`, never
# committed) whose dependencies are installed; cabal runs offline, with a
# configuration of its own that names no repository.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tessel=$root/build/exe/tessel
if [ $# -gt 0 ] && [ -x "$1" ] && [ ! -d "$1" ]; then tessel=$1; shift; fi
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

work=$(mktemp -d /tmp/tessel-cabal-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
export CABAL_DIR=$work/cabal
mkdir -p "$CABAL_DIR" && : >"$CABAL_DIR/config"

echo "$(nproc) cores; ratios are of one run"
for pkg in "$@"; do
  pkg=$(cd "$pkg" && pwd)
  name=$(basename "$(ls "$pkg"/*.cabal | head -1)" .cabal)
  rm -rf "$pkg/dist-newstyle"
  # The modules cabal compiles are the ones checked (not tests, not
  # modules for other compilers, not cabal's generated ones).
  t0=$(now)
  (cd "$pkg" && cabal build "lib:$name" --ghc-options=-fno-code -v1 2>&1 || true) >"$work/$name.cabal.log"
  t1=$(now)
  cabal_s=$(elapsed "$t0" "$t1")
  mapfile -t files < <(sed -n 's/.*Compiling [^ ]* *( \([^,]*\),.*/\1/p' "$work/$name.cabal.log" |
    grep -v dist-newstyle | sed "s#^#$pkg/#")
  rm -rf "$pkg/dist-newstyle"
  # The log goes with $work: say what cabal said (a source unpacked without
  # its distribution's patches may keep bounds the installed libraries break,
  # and cabal stops at resolving dependencies).
  if [ ${#files[@]} -eq 0 ]; then
    echo "$name: cabal compiled nothing; it said:"
    grep -v '^Warning: No remote package servers\|^one specified in the config' "$work/$name.cabal.log" | tail -15 || true
    continue
  fi
  cd "$pkg"
  tessel_cold_warm "${files[*]}" "$work/$name-cache" "$work/$name"
  cd - >/dev/null
  echo "$name (${#files[@]} modules): cabal build -fno-code ${cabal_s}s;" \
    "tessel cold ${cold_s}s ($(ratio "$cold_s" "$cabal_s")x; goal <= 1), warm ${warm_s}s;" \
    "$(grep -o 'Completed ([^)]*)' "$work/$name-cold.log" | head -1);" \
    "workers' peak RSS $(cat "$work/$name-cold.workers") kB, server peak $(cat "$work/$name-cold.peak") kB"
done
