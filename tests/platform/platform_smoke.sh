#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A build against "the platform's" libraries (here the stand-ins, found as
# plain libraries): the daemon serves, and the CLI, without the stand-in's
# entry API, takes and prints the object-list library's own text.
#   platform_smoke.sh PLATFORM_BUILD_DIR STAND_IN_LIBRARY_DIR
set -euo pipefail
build=$1
export LD_LIBRARY_PATH=$2
fail() { echo "platform_smoke: $*" >&2; exit 1; }
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
cli="$build/tools/kemi_wlan_cli"
status=0
"$cli" kemi_wlan_ssid_set wlan0 ssid=x 2> /tmp/cli.err || status=$?
[ "$status" = 2 ] && grep -q "needs the object-list stand-in's entry API" /tmp/cli.err || fail "NAME=VALUE was not refused"
printf 'help_objlist 1\nssid=4:home\n' | "$cli" --object - kemi_wlan_ssid_set wlan0 || fail "--object - failed"
out=$("$cli" --output object kemi_wlan_ssid_get wlan0)
[ "$out" = "$(printf 'help_objlist 1\nssid=4:home')" ] || fail "printed '$out'"
kill -TERM "$daemon"
wait "$daemon"
echo "platform_smoke: the platform build's daemon and CLI work"
