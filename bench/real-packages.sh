#!/usr/bin/env bash
# Whole-process benchmark on real packages, run by hand on an idle machine.
# The packages' Debian sources are fetched with `apt-get source`, and their
# dependencies' Debian packages are downloaded and unpacked (not installed)
# into a package database of the work directory, so the machine's own
# package database stays as it is. On xmonad and optparse-applicative
# (direct cradles):
#  - cold `tessel typecheck` against `ghc --make -j` writing the same outputs
#    (-fno-code -fwrite-interface -fwrite-ide-info -haddock) and against a
#    plain `ghc --make -fno-code -fwrite-interface -j`; warm against
#    `ghc --make`'s own recompilation check; the workers' peak total
#    resident memory and the server's peak;
#  - a one-line edit over LSP of xmonad's XMonad/Core.hs (six home modules
#    import it), edit -> its diagnostics published, p50/p95, against a
#    one-shot `ghc -c` of that module.
#   bench/real-packages.sh [TESSEL_EXE] [WORKDIR] [EDITS]
# WORKDIR (default /tmp/tessel-real-packages) is kept between runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tessel=${1:-$root/build/exe/tessel}
work=${2:-/tmp/tessel-real-packages}
edits=${3:-20}
jobs=$(nproc)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

db=$work/db
prepare() {
  mkdir -p "$work/src" "$work/debs" "$work/root" "$db"
  (cd "$work/src" && apt-get source -qq xmonad haskell-optparse-applicative >/dev/null 2>&1)
  apt-get install --download-only -y -qq --no-install-recommends \
    -o Dir::Cache::Archives="$work/debs" \
    libghc-x11-dev libghc-setlocale-dev libghc-data-default-class-dev \
    libghc-optparse-applicative-dev >/dev/null
  local d f
  for d in "$work"/debs/libghc-*.deb; do dpkg -x "$d" "$work/root"; done
  # The registrations name /usr/lib/haskell-packages: point them at the
  # unpacked copy (GHC's own libraries stay where they are).
  for f in "$work"/root/var/lib/ghc/package.conf.d/*.conf; do
    sed -e "s#/usr/lib/haskell-packages#$work/root/usr/lib/haskell-packages#g" "$f" >"$db/$(basename "$f")"
  done
  ghc-pkg recache --package-db="$db"
}
[ -f "$db/package.cache" ] || prepare

# A project: its directory, the GHC arguments of its direct cradle (after
# the package database) and its modules.
declare -A dir args
xmonad=$(ls -d "$work"/src/xmonad-*/ | head -1)
mkdir -p "$xmonad/gen"
# What cabal would generate for the one module that needs it.
cat >"$xmonad/gen/Paths_xmonad.hs" <<'HS'
module Paths_xmonad (version) where
import Data.Version (Version, makeVersion)
version :: Version
version = makeVersion [0, 17, 1]
HS
dir[xmonad]=$xmonad
args[xmonad]="-isrc -igen -XHaskell2010 -funbox-strict-fields -Wall -Wno-unused-do-bind -Wno-unused-imports"
optparse=$(ls -d "$work"/src/haskell-optparse-applicative-*/ | head -1)
dir[optparse]=$optparse
args[optparse]="-isrc -XHaskell2010 -Wall -Wno-redundant-constraints -Wcompat -Wnoncanonical-monad-instances"

cradle() {
  local p=$1 a out='cradle:\n  direct:\n    arguments: ["-package-db", "'$db'"'
  for a in ${args[$p]}; do out+=', "'$a'"'; done
  printf '%b]\n' "$out" >"${dir[$p]}/hie.yaml"
}

modules() { (cd "${dir[$1]}" && find src gen -name '*.hs' 2>/dev/null | sort); }

# ghc --make over every module, outputs under OUT, with the extra flags.
ghc_make() {
  local p=$1 out=$2
  shift 2
  # shellcheck disable=SC2046,SC2086
  (cd "${dir[$p]}" && ghc --make -package-db "$db" ${args[$p]} -j"$jobs" -outputdir "$out" "$@" \
    $(modules "$p") >/dev/null 2>&1)
}

echo "ghc -j$jobs (a shared machine: figures vary with its load)"
for p in xmonad optparse; do
  cradle "$p"
  t=$work/run-$p
  rm -rf "$t" && mkdir -p "$t"
  t0=$(now); ghc_make "$p" "$t/same" -fno-code -fwrite-interface -fwrite-ide-info -haddock; t1=$(now)
  same=$(elapsed "$t0" "$t1")
  t0=$(now); ghc_make "$p" "$t/plain" -fno-code -fwrite-interface; t1=$(now)
  plain=$(elapsed "$t0" "$t1")
  t0=$(now); ghc_make "$p" "$t/plain" -fno-code -fwrite-interface; t1=$(now)
  ghcwarm=$(elapsed "$t0" "$t1")
  # The library's modules only, as ghc is given them (not the tests').
  tessel_cold_warm "$(modules "$p" | sed "s#^#${dir[$p]}#" | tr '\n' ' ')" "$t/cache" "$t/tessel"
  echo "$p ($(modules "$p" | wc -l) modules): ghc --make same outputs ${same}s, plain ${plain}s, warm check ${ghcwarm}s;" \
    "tessel cold ${cold_s}s ($(ratio "$cold_s" "$same")x same outputs, $(ratio "$cold_s" "$plain")x plain; goal <= 1)," \
    "warm ${warm_s}s ($(ratio "$warm_s" "$ghcwarm")x ghc's check; goal <= 1);" \
    "workers' peak RSS $(cat "$t/tessel-cold.workers") kB, server peak $(cat "$t/tessel-cold.peak") kB"
done

[ "$edits" -gt 0 ] || exit 0
# One-shot compile of XMonad.Core against the --make run's interfaces: the
# median of five.
t=$work/run-xmonad
times=()
for i in 1 2 3 4 5; do
  rm -rf "$t/one" && mkdir -p "$t/one"
  t0=$(now)
  # shellcheck disable=SC2086
  (cd "$xmonad" && ghc -c -package-db "$db" ${args[xmonad]} -fno-code -fwrite-interface \
    -fwrite-ide-info -haddock -ddump-json -i"$t/same" -hidir "$t/same" -ohi "$t/one/out.hi" \
    -hiedir "$t/one" src/XMonad/Core.hs >/dev/null 2>&1)
  t1=$(now)
  times+=("$(elapsed "$t0" "$t1")")
done
echo "XMonad/Core.hs: one-shot ghc -c $(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)s (goal: edit p50, p95 <= 0.5x)"
cp "$xmonad/src/XMonad/Core.hs" "$t/Core.hs.orig"
NODE_PATH="$root/deps/node_modules" TESSEL_EXE="$tessel" TESSEL_SOURCE_DIR="$root" \
  node "$root/bench/edit-diagnostics-lsp.js" "$xmonad" src/XMonad/Core.hs "$edits"
