# SPDX-License-Identifier: MIT
# What the bus tests share: their arguments (BUILD_DIR UBUS_PREFIX
# [SIM_DIR]), the private ubusd's paths, and calls by the ubus command.
# shellcheck shell=bash
build=$1
prefix=$2
sim=${3:-$1/sim}
export LD_LIBRARY_PATH="$prefix/lib"
sock=/tmp/ubus.sock
acl=/tmp/acl.d
ubusctl() { "$prefix/bin/ubus" -s "$sock" "$@"; }
# ubus call exits with the ubus status, negated.
status_of() { local s=0; ubusctl call kemi_wlan "$@" > /tmp/call.out 2>&1 || s=$?; echo $(( (256 - s) % 256 )); }
UBUS_INVALID_ARGUMENT=2 UBUS_NOT_FOUND=4 UBUS_PERMISSION_DENIED=6 UBUS_TIMEOUT=7 UBUS_NOT_SUPPORTED=8
UBUS_CONNECTION_FAILED=10 UBUS_NO_MEMORY=11
ms_now() { echo $(( $(date +%s%N) / 1000000 )); }
# The daemon held in a slow command of the CLI's until the file $1 is there
# (10 s at most); the command's pid in held.
daemon_hold() {
  LD_LIBRARY_PATH="$LD_LIBRARY_PATH:$sim" "$build/tools/kemi_wlan_cli" \
    --object "$(printf 'help_objlist 2\nms=5:10000\nuntil=%d:%s' "${#1}" "$1")"$'\n' kemi_wlan_slow_operation wlan1 \
    > /dev/null 2>&1 &
  held=$!
  daemon_held "$1"
}
# Waits until the daemon's slow command waits for the file $1 (the caller's fail otherwise).
daemon_held() {
  for _ in $(seq 100); do grep -q "waits for $1" /tmp/daemon.log && break; sleep 0.05; done
  grep -q "waits for $1" /tmp/daemon.log || fail "the daemon was not held: $(tail -3 /tmp/daemon.log)"
}
