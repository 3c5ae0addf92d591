#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a private ubusd, the daemon and the bus bridge, and runs the bus
# benchmark against them (in the sandbox).
#   ubus_bench.sh BUILD_DIR UBUS_PREFIX
set -euo pipefail
build=$1
prefix=$2
export LD_LIBRARY_PATH="$prefix/lib"
sock=/tmp/ubus.sock

# Starts ubusd, the daemon and the bridge under the launcher given (none, or
# taskset), runs the benchmark, and stops them.
run() {
  "$@" "$prefix/sbin/ubusd" -s "$sock" > /tmp/ubusd.log 2>&1 &
  local ubusd=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
  "$@" "$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
  local daemon=$!
  for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
  "$@" "$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
  local bridge=$!
  for _ in $(seq 100); do "$prefix/bin/ubus" -s "$sock" list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
  local status=0
  "$@" "$build/bench/ubus_bench" "$sock" || status=$?
  # Private memory (its own pages, clean and dirty) after the run.
  private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"; }
  echo "private memory after the run: the bridge $(private_kb "$bridge") kB, ubusd $(private_kb "$ubusd") kB"
  kill "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
  wait "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
  rm -f "$sock"
  return $status
}

echo "as the scheduler places them (the bridge pins nothing):"
run
# On one CPU the figures are the work alone: no wake-up crosses CPUs, whose
# cost in a virtual machine swings from run to run.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
echo "all on CPU $cpu:"
run taskset -c "$cpu"
