#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One run of a build's daemon, CLI and control peer: start, commands through
# the CLI, radio connects against the peer, a second start refused, a clean
# stop. Prints a transcript (pids as N) that is the same for every libc;
# scripts/test compares the musl build's with the glibc build's.
#   libc_smoke.sh BUILD_DIR [PRELOAD]
set -euo pipefail
build=$1
preload=${2:-}
fail() { echo "libc_smoke: $*"; exit 1; }
pids() { sed -E 's/pid= [0-9]+/pid= N/g'; }
step() {
  local status=0
  LD_PRELOAD=$preload "$@" > /tmp/step.out 2>&1 || status=$?
  printf '$ %s\n' "${*#"$build/"}"
  pids < /tmp/step.out
  echo "-> $status"
  last=$status
}
# The last step ended with STATUS and printed TEXT (a line of it), or the run fails.
must() { [ "$last" = "$1" ] && { [ -z "${2:-}" ] || grep -qxF -- "$2" /tmp/step.out; } || fail "expected $1 ${2:-}"; }

mkdir -p /var/run/hostapd
LD_PRELOAD=$preload "$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
for _ in $(seq 100); do [ -S /var/run/hostapd/wlan0 ] && break; sleep 0.05; done
LD_PRELOAD=$preload "$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done

cli="$build/tools/kemi_wlan_cli"
step "$cli" connect wlan0
must 0
step "$cli" up wlan0
must 0
step "$cli" kemi_wlan_ssid_set wlan0 ssid=home
step "$cli" kemi_wlan_ssid_get wlan0
must 0 ssid=home
step "$cli" --json kemi_wlan_channel_get wlan0
must 0 '{"channel": "6"}'
step "$cli" ctrl wlan0 PING
must 0 PONG
step "$cli" ctrl wlan0 NO_SUCH_COMMAND
step "$cli" connect wlan3
: > /var/run/hostapd/wlan2   # a file that is no socket: the system's error
step "$cli" ctrl wlan2 PING
step "$cli" connect wlan2
step "$cli" kemi_wlan_no_such_function wlan0
step "$cli" kemi_wlan_ssid_get wlan9
step "$cli" list wlan1
step "$build/kemi_wlan_daemon"
kill -TERM "$daemon"
status=0
wait "$daemon" || status=$?
echo "daemon exit: $status"
[ "$status" = 0 ] || fail "the daemon's stop ended with $status"
kill -TERM "$peer"
wait "$peer" || true
left=$(cd /var/run && ls -A | tr '\n' ' ')
echo "left in /var/run: $left"
# The lock, and the radios recorded for the next start.
[ "$left" = "hostapd kemi_wlan_daemon.lock kemi_wlan_daemon.state " ] || fail "left behind: $left"
echo "daemon's lines:"
pids < /tmp/daemon.log
grep -q "^fdHostapdReset Entry; ifname= 'wlan0'" /tmp/daemon.log || fail "wlan0 was not reset at the stop"
echo "peer's lines:"
cat /tmp/peer.log
