#!/usr/bin/env bash
# `pegwillow list` from process start to exit, beside `gdbus call` of the same method, against one running
# instance on a private X server and session bus. Prints the median and the range of RUNS runs of each.
# Usage: bench/command-roundtrip.sh [build/pegwillow] [RUNS]
set -euo pipefail
program=$(realpath "${1:-build/pegwillow}")
runs=${2:-30}
world=$(mktemp -d)
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$world"
}
pids=()
trap cleanup EXIT
mkdir -p "$world/home/Desktop" "$world/config/Pegwillow" "$world/data" "$world/run"
chmod 700 "$world/run"
echo '{"welcomed": true, "inboxOffered": true}' >"$world/config/Pegwillow/defaults.json"
export HOME=$world/home XDG_CONFIG_HOME=$world/config XDG_DATA_HOME=$world/data XDG_RUNTIME_DIR=$world/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$world/run/bus
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >"$world/xvfb.log" 2>&1 & pids+=($!)
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork >"$world/bus.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -S "$world/run/bus" ] && xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display "$program" >"$world/pegwillow.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do "$program" list >/dev/null 2>&1 && break; sleep 0.1; done

# Milliseconds of each run of "$@", then the median and the range.
time_runs() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v what="$1 $2" '
    { t[NR] = $1 } END { printf "%-16s median %7.2f ms   min %7.2f   max %7.2f   (%d runs)\n", what,
      t[int((NR + 1) / 2)] / 1000, t[1] / 1000, t[NR] / 1000, NR }'
}
time_runs "$program" list
time_runs gdbus call --session --dest app.pegwillow --object-path /app/pegwillow --method app.pegwillow.Line.List
