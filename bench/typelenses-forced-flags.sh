#!/usr/bin/env bash
# Whole-process benchmark: what the forced missing-signature switches of the
# compile step cost. Compiles every module of a project one-shot, in
# dependency order as the compile step does (`ghc -c -fno-code
# -fwrite-interface`), with and without the switches, alternating rounds in
# one run, and reports the median total of each and the difference.
#   bench/typelenses-forced-flags.sh SRC_DIR [ROUNDS] [GHC FLAGS...]
# xmonad's modules: `apt-get source xmonad`, then SRC_DIR=xmonad-*/src.
set -euo pipefail
src=$(cd "$1" && pwd)
rounds=${2:-5}
shift $(($# < 2 ? $# : 2))
forced=(-Wmissing-signatures -Wmissing-pattern-synonym-signatures
  -Wno-missing-exported-signatures -Wwarn=missing-signatures
  -Wwarn=missing-pattern-synonym-signatures)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Dependency order from ghc's own module graph.
mapfile -t order < <(cd "$src" && ghc --make -fno-code -i"$src" "$@" \
  -outputdir "$work/order" $(find . -name '*.hs' | sort) 2>&1 |
  sed -n 's/^\[ *[0-9]* of [0-9]*\] Compiling \([^ ]*\) .*/\1/p')
[ ${#order[@]} -gt 0 ] || { echo "no modules under $src" >&2; exit 1; }

# One round: every module compiled in order; prints seconds.
round() {
  local out=$work/out-$1
  rm -rf "$out" && mkdir -p "$out"
  shift
  local start end
  start=$(date +%s.%N)
  for m in "${order[@]}"; do
    ghc -c -fno-code -fwrite-interface -i"$out" -hidir "$out" -outputdir "$out" -i"$src" \
      "$@" "$src/${m//.//}.hs" >/dev/null 2>&1
  done
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

plain=() with=()
for ((r = 0; r < rounds; r++)); do
  plain+=("$(round plain "$@")")
  with+=("$(round with "$@" "${forced[@]}")")
done
p=$(printf '%s\n' "${plain[@]}" | median)
w=$(printf '%s\n' "${with[@]}" | median)
echo "modules: ${#order[@]}, rounds: $rounds"
echo "median without the forced switches: ${p}s"
echo "median with the forced switches:    ${w}s"
echo "cost: $(echo "scale=2; ($w - $p) * 100 / $p" | bc)%"
