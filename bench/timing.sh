# Helpers of the whole-process benchmark scripts (sourced, not run): clock
# readings, ratios, and a timed `tessel typecheck` with the server's and its
# compile workers' peak memory. Expects $tessel to name the executable.

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Resident kB of a process's compile workers, together.
workers_rss() {
  { ps --ppid "$1" -o rss=,comm= 2>/dev/null || true; } |
    awk '$2 ~ /tessel-ghc-work/ { s += $1 } END { print s + 0 }'
}

# A check of PROJECT (its paths, split at spaces) with the cache CACHE and
# extra arguments; writes the server's peak resident set and the workers'
# peak total to PREFIX.peak / PREFIX.workers, and the time it ended to
# PREFIX.end: taken when the process exits, not when the sampling loop (its
# sleeps and its `ps`) next notices.
#   tessel_run PROJECT CACHE PREFIX [ARGS...]
tessel_run() {
  local proj=$1 cache=$2 prefix=$3
  shift 3
  rm -f "$prefix.pid"
  (
    # shellcheck disable=SC2086
    XDG_CACHE_HOME=$cache "$tessel" "$@" typecheck $proj >"$prefix.log" 2>&1 &
    echo $! >"$prefix.pid"
    rc=0
    wait $! || rc=$?
    now >"$prefix.end"
    exit $rc
  ) &
  local runner=$! peak=0 wpeak=0 hwm w pid
  while [ ! -s "$prefix.pid" ]; do sleep 0.005; done
  pid=$(cat "$prefix.pid")
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    if [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ]; then peak=$hwm; fi
    w=$(workers_rss "$pid")
    if [ "$w" -gt "$wpeak" ]; then wpeak=$w; fi
    sleep 0.05
  done
  wait "$runner" || { echo "tessel typecheck failed:"; tail -20 "$prefix.log"; exit 1; }
  echo "$peak" >"$prefix.peak"
  echo "$wpeak" >"$prefix.workers"
}

# Seconds a timed cold and warm check of PROJECT took: sets cold_s / warm_s
# (the cache kept between the two in CACHE) and leaves PREFIX-cold.* and
# PREFIX-warm.* as tessel_run writes them.
#   tessel_cold_warm PROJECT CACHE PREFIX [ARGS...]
tessel_cold_warm() {
  local proj=$1 cache=$2 prefix=$3 t0
  shift 3
  t0=$(now); tessel_run "$proj" "$cache" "$prefix-cold" "$@"
  cold_s=$(elapsed "$t0" "$(cat "$prefix-cold.end")")
  t0=$(now); tessel_run "$proj" "$cache" "$prefix-warm" "$@"
  warm_s=$(elapsed "$t0" "$(cat "$prefix-warm.end")")
}
