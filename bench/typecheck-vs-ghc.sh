#!/usr/bin/env bash
# Whole-process benchmark: `tessel typecheck` against `ghc --make -fno-code`
# on a generated project of N modules (default 100), cold (empty caches) and
# warm (caches kept). Reports the times, their ratios and the server's own
# peak memory (its GHC children excluded).
#   bench/typecheck-vs-ghc.sh [TESSEL_EXE] [N]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tessel=${1:-$root/build/exe/tessel}
n=${2:-100}
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

proj=$work/proj
"$root/bench/gen-project.sh" "$proj" "$n"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# GHC itself, every module in one process with -j.
ghc_run() {
  local out=$1
  (cd "$proj" && ghc --make -fno-code -isrc -j"$jobs" -outputdir "$out" src/Gen/*.hs >/dev/null)
}
t0=$(now); ghc_run "$work/ghc-out"; t1=$(now)
ghc_cold=$(elapsed "$t0" "$t1")
# Warm for GHC: a first run writes the interfaces, the timed second one finds
# them current.
(cd "$proj" && ghc --make -fno-code -fwrite-interface -isrc -j"$jobs" -outputdir "$work/ghc-warm" src/Gen/*.hs >/dev/null)
t0=$(now); (cd "$proj" && ghc --make -fno-code -fwrite-interface -isrc -j"$jobs" -outputdir "$work/ghc-warm" src/Gen/*.hs >/dev/null); t1=$(now)
ghc_warm=$(elapsed "$t0" "$t1")

# The server's own peak resident set, sampled from /proc while it runs.
tessel_run() {
  local peak_file=$1
  XDG_CACHE_HOME=$work/cache "$tessel" typecheck "$proj" >"$work/tessel.log" 2>&1 &
  local pid=$! peak=0 hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ]; then peak=$hwm; fi
    sleep 0.05
  done
  wait "$pid" || { echo "tessel typecheck failed:"; tail -20 "$work/tessel.log"; exit 1; }
  echo "$peak" >"$peak_file"
}
t0=$(now); tessel_run "$work/peak-cold"; t1=$(now)
tessel_cold=$(elapsed "$t0" "$t1")
t0=$(now); tessel_run "$work/peak-warm"; t1=$(now)
tessel_warm=$(elapsed "$t0" "$t1")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "modules: $n, ghc -j$jobs"
echo "ghc --make -fno-code: cold ${ghc_cold}s, warm ${ghc_warm}s"
echo "tessel typecheck:     cold ${tessel_cold}s, warm ${tessel_warm}s"
echo "ratio cold (tessel / ghc cold): $(ratio "$tessel_cold" "$ghc_cold")  (goal <= 1.2)"
echo "ratio warm (tessel warm / ghc cold): $(ratio "$tessel_warm" "$ghc_cold")  (goal <= 0.25)"
echo "ratio warm (tessel warm / ghc's own warm recompilation check): $(ratio "$tessel_warm" "$ghc_warm")  (goal <= 1)"
echo "server peak RSS: cold $(cat "$work/peak-cold") kB, warm $(cat "$work/peak-warm") kB"
grep "Completed" "$work/tessel.log"
