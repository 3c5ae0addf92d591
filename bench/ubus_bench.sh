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
"$prefix/sbin/ubusd" -s "$sock" > /tmp/ubusd.log 2>&1 &
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
"$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
for _ in $(seq 100); do "$prefix/bin/ubus" -s "$sock" list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
"$build/bench/ubus_bench" "$sock"
