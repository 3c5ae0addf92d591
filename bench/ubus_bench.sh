#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a private ubusd, the daemon and the bus bridge, and runs the bus
# benchmark against them (in the sandbox): the bridge's own cost per call,
# then its private memory at rest and after 100,000 calls (1,000 of them
# lists of 256 stations) beside ubusd's and safeclib's. With
# KEMI_BENCH_BRIDGE_BEFORE (another build's kemi_wlan_ubus, the release
# before, say) the same figures for it follow in the same run.
#   ubus_bench.sh BUILD_DIR UBUS_PREFIX
set -euo pipefail
build=$1
prefix=$2
export LD_LIBRARY_PATH="$prefix/lib"
sock=/tmp/ubus.sock
calls=${KEMI_BENCH_MEMORY_CALLS:-100000}
mkdir -p /var/run/hostapd
"$build/sim/kemi_ctrl_peer" --stations 256 /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
# Private memory (its own pages, clean and dirty), and safeclib's of them.
private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"; }
safeclib_kb() {
  awk '/^[0-9a-f]+-/ { safec = ($6 ~ /libsafec/) } safec && /^Private_(Clean|Dirty):/ { kb += $2 } END { print kb + 0 }' \
    "/proc/$1/smaps"
}

# Starts ubusd, the daemon and the bridge under the launcher given (none, or
# taskset), runs the benchmark, and stops them.
run() {
  local bridgeBin=$1
  shift
  "$@" "$prefix/sbin/ubusd" -s "$sock" > /tmp/ubusd.log 2>&1 &
  local ubusd=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
  "$@" "$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
  local daemon=$!
  for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
  "$@" "$bridgeBin" -s "$sock" > /tmp/bridge.log 2>&1 &
  local bridge=$!
  for _ in $(seq 100); do "$prefix/bin/ubus" -s "$sock" list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
  local status=0
  sleep 0.3
  local rest ubusdRest safecRest
  rest=$(private_kb "$bridge")
  ubusdRest=$(private_kb "$ubusd")
  safecRest=$(safeclib_kb "$bridge")
  "$@" "$build/bench/ubus_bench" "$sock" || status=$?
  "$@" "$build/bench/ubus_bench" "$sock" memory "$calls" || status=$?
  local after ubusdKb safec
  after=$(private_kb "$bridge")
  ubusdKb=$(private_kb "$ubusd")
  safec=$(safeclib_kb "$bridge")
  ratio() { awk -v a="$1" -v u="$2" -v s="$3" 'BEGIN { printf "%.2f", a / (u + s) }'; }
  echo "private memory at rest: the bridge $rest kB, ubusd $ubusdRest kB, safeclib's in the bridge $safecRest kB:" \
    "$(ratio "$rest" "$ubusdRest" "$safecRest")x ubusd's plus safeclib's (target <= 1.5x)"
  echo "private memory after the calls: the bridge $after kB, ubusd $ubusdKb kB, safeclib's in the bridge $safec kB:" \
    "$(ratio "$after" "$ubusdKb" "$safec")x ubusd's plus safeclib's (target <= 1.5x)"
  kill "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
  wait "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
  rm -f "$sock"
  return $status
}

bridges=("$build/bus/kemi_wlan_ubus")
[ -z "${KEMI_BENCH_BRIDGE_BEFORE:-}" ] || bridges+=("$KEMI_BENCH_BRIDGE_BEFORE")
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
for bridgeBin in "${bridges[@]}"; do
  echo "== $bridgeBin"
  echo "as the scheduler places them (the bridge pins nothing):"
  run "$bridgeBin"
  # On one CPU the figures are the work alone: no wake-up crosses CPUs, whose
  # cost in a virtual machine swings from run to run.
  echo "all on CPU $cpu:"
  run "$bridgeBin" taskset -c "$cpu"
done
kill "$peer" 2> /dev/null || true
