#!/usr/bin/env bash
# Whole-process benchmark, run by hand on an idle machine: on a generated
# project of N modules (default 100),
#  - `tessel typecheck` against `ghc --make -fno-code -j` (plain, and writing
#    the check's outputs), cold (empty caches) and warm (caches kept), with the warm GHC workers and without
#    them (--no-ghc-workers), with the server's own peak memory and the
#    workers' peak total resident memory;
#  - a one-line edit over LSP of a leaf module and of one in the middle of
#    the graph, edit -> published diagnostics p50/p95, against the same
#    module's plain `ghc -c` time.
#   bench/typecheck-vs-ghc.sh [TESSEL_EXE] [N] [EDITS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tessel=${1:-$root/build/exe/tessel}
n=${2:-100}
edits=${3:-20}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

proj=$work/proj
"$root/bench/gen-project.sh" "$proj" "$n"

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

# GHC itself, every module in one process with -j.
ghc_run() {
  local out=$1
  shift
  (cd "$proj" && ghc --make -fno-code "$@" -isrc -j"$jobs" -outputdir "$out" src/Gen/*.hs >/dev/null)
}
t0=$(now); ghc_run "$work/ghc-out"; t1=$(now)
ghc_cold=$(elapsed "$t0" "$t1")
# And writing what the check writes.
t0=$(now); ghc_run "$work/ghc-same" -fwrite-interface -fwrite-ide-info -haddock; t1=$(now)
ghc_same=$(elapsed "$t0" "$t1")
# Warm for GHC: a first run writes the interfaces, the timed second one finds
# them current.
(cd "$proj" && ghc --make -fno-code -fwrite-interface -isrc -j"$jobs" -outputdir "$work/ghc-warm" src/Gen/*.hs >/dev/null)
t0=$(now); (cd "$proj" && ghc --make -fno-code -fwrite-interface -isrc -j"$jobs" -outputdir "$work/ghc-warm" src/Gen/*.hs >/dev/null); t1=$(now)
ghc_warm=$(elapsed "$t0" "$t1")

declare -A cold warm
for mode in workers plain; do
  args=()
  if [ "$mode" = plain ]; then args=(--no-ghc-workers); fi
  tessel_cold_warm "$proj" "$work/cache-$mode" "$work/$mode" "${args[@]}"
  cold[$mode]=$cold_s
  warm[$mode]=$warm_s
done

# One module's plain `ghc -c` with the compile step's outputs, against the
# interfaces of the --make run: the median of five.
plain_compile() {
  local mod=$1 times=() i
  for i in 1 2 3 4 5; do
    mkdir -p "$work/one"
    t0=$(now)
    (cd "$proj" && ghc -c -fno-code -fwrite-interface -fwrite-ide-info -ddump-json -isrc \
      -i"$work/ghc-warm" -hidir "$work/ghc-warm" -ohi "$work/one/out.hi" -hiedir "$work/one" \
      "src/Gen/$mod.hs" >/dev/null 2>&1)
    t1=$(now)
    times+=("$(elapsed "$t0" "$t1")")
    rm -rf "$work/one"
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

echo "modules: $n, ghc -j$jobs (a shared machine: figures vary with its load)"
echo "ghc --make -fno-code:             cold ${ghc_cold}s, warm ${ghc_warm}s;" \
  "writing the check's outputs (-fwrite-interface -fwrite-ide-info -haddock) cold ${ghc_same}s"
for mode in workers plain; do
  echo "tessel typecheck ($mode):$([ $mode = plain ] && echo '  ' || echo '') cold ${cold[$mode]}s, warm ${warm[$mode]}s;" \
    "ratio cold $(ratio "${cold[$mode]}" "$ghc_cold") (goal <= 1.2), warm / ghc cold $(ratio "${warm[$mode]}" "$ghc_cold") (goal <= 0.25)," \
    "warm / ghc's own warm check $(ratio "${warm[$mode]}" "$ghc_warm") (goal <= 1)," \
    "cold / ghc writing the same outputs $(ratio "${cold[$mode]}" "$ghc_same") (goal <= 1)"
  echo "  server peak RSS: cold $(cat "$work/$mode-cold.peak") kB, warm $(cat "$work/$mode-warm.peak") kB" \
    "(goal <= 150 MB at 100 modules, <= 1 MB more per further module);" \
    "workers' peak total RSS: cold $(cat "$work/$mode-cold.workers") kB"
  grep "Completed" "$work/$mode-cold.log"
done

# No edits asked for: the checks' figures are all there is.
[ "$edits" -gt 0 ] || exit 0

leaf=M$((n - 1))
middle=M$((n / 2 - 5))
for mod in "$leaf" "$middle"; do
  plain=$(plain_compile "$mod")
  echo "$mod: plain ghc -c ${plain}s (goal: edit p50 <= 0.5x)"
  for mode in workers plain; do
    env=()
    if [ "$mode" = plain ]; then env=(TESSEL_GHC_WORKERS=0); fi
    printf '  %s: ' "$mode"
    env "${env[@]}" NODE_PATH="$root/deps/node_modules" \
      TESSEL_EXE="$tessel" TESSEL_SOURCE_DIR="$root" \
      node "$root/bench/edit-diagnostics-lsp.js" "$proj" "src/Gen/$mod.hs" "$edits"
  done
done
