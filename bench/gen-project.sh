#!/usr/bin/env bash
# Writes the benchmarks' generated project: N modules (default 100) under
# DIR/src/Gen with a direct cradle, in layers of ten; each module imports up
# to three of the layer below, so the graph has both depth and width.
#   bench/gen-project.sh DIR [N]
set -euo pipefail
proj=$1
n=${2:-100}
mkdir -p "$proj/src/Gen"
printf 'cradle:\n  direct:\n    arguments: ["-isrc"]\n' >"$proj/hie.yaml"
for ((i = 0; i < n; i++)); do
  f=$proj/src/Gen/M$i.hs
  {
    echo "module Gen.M$i (value$i, Rec$i (..)) where"
    layer=$((i / 10))
    deps=()
    if ((layer > 0)); then
      for k in 0 3 7; do
        d=$(((layer - 1) * 10 + (i + k) % 10))
        deps+=("$d")
        echo "import Gen.M$d"
      done
    fi
    echo "data Rec$i = Rec$i { field$i :: Int, name$i :: String } deriving (Show, Eq)"
    echo "value$i :: Int"
    if ((${#deps[@]} > 0)); then
      echo "value$i = $i + value${deps[0]} + value${deps[1]} + value${deps[2]}"
    else
      echo "value$i = $i"
    fi
    for ((j = 0; j < 20; j++)); do
      echo "fun${i}_$j :: [Int] -> Maybe (Int, String)"
      echo "fun${i}_$j xs = case filter even xs of { (y:_) -> Just (y + $j, show y); [] -> Nothing }"
    done
  } >"$f"
done
