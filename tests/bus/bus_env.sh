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
