#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wiring's hooks, run as the wireless services run them, in the sandbox:
# they signal only the process holding the daemon's lock (never what a stale
# pid file names), never fail or hold their caller, and the OpenWrt handler
# keys on the wireless interface, not on the bridge.
#   hooks_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
fail() { echo "hooks_test: $*" >&2; exit 1; }
export PATH="$build/tools:$PATH"
notify="$source/init/hooks/kemi_wlan_notify"
# The hotplug handler as installed, calling this tree's notify.
sed "s#/usr/sbin/kemi_wlan_notify#$notify#" "$source/init/hooks/90-kemi-wlan.hotplug" > /tmp/hotplug
quick() {  # runs "$@" and fails when it takes a second or more
  local start=$SECONDS
  "$@" || fail "'$*' failed"
  [ $((SECONDS - start)) -le 1 ] || fail "'$*' held its caller"
}
hotplug() { (export ACTION=$1 INTERFACE=$2 DEVICE=${3:-$2}; . /tmp/hotplug) }

# No daemon, and a stale pid file naming another process: nothing signalled.
sleep 100 &
victim=$!
echo "$victim" > /var/run/kemi_wlan_daemon.pid
quick "$notify" down
quick "$notify" up wlan0
quick hotplug add wlan0
quick hotplug remove wlan0
quick hotplug ifupdate lan br-lan
sleep 0.3
kill -0 "$victim" 2> /dev/null || fail "a stale pid file's process was signalled"
kill "$victim"
rm -f /var/run/kemi_wlan_daemon.pid

# With the daemon: the bridge's ifup tells it nothing; the wireless
# interface coming up does, once its control socket is there.
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
quick hotplug ifup lan br-lan
sleep 0.3
grep -q fdHostapdSet /tmp/daemon.log && fail "the bridge's ifup signalled the daemon"
mkdir -p /var/run/hostapd
quick hotplug add wlan0  # hostapd's socket comes after the interface
"$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
for _ in $(seq 60); do grep -q "radioInterface\[0\].fd=" /tmp/daemon.log && break; sleep 0.05; done
grep -q "radioInterface\[0\].fd=" /tmp/daemon.log || fail "the daemon did not attach wlan0: $(cat /tmp/daemon.log)"
kill "$peer"
wait "$peer" 2> /dev/null || true
quick hotplug remove wlan0
for _ in $(seq 60); do grep -q "hostapdDownNotification" /tmp/daemon.log && break; sleep 0.05; done
grep -q "hostapdDownNotification" /tmp/daemon.log || fail "the daemon was not told of the down"
kill -0 "$daemon" || fail "the daemon is gone"
kill "$daemon"
wait "$daemon" || true

# kemi_wlan_cli notify: no daemon is told at once (status 3), whatever it
# would wait for; a named radio whose socket never comes is named, after the
# bound, the daemon signalled all the same.
start=$SECONDS
status=0
"$build/tools/kemi_wlan_cli" notify up wlan3 2> /tmp/notify.err || status=$?
[ "$status" = 3 ] && [ $((SECONDS - start)) -le 1 ] || fail "notify without a daemon: status $status, $((SECONDS - start)) s"
grep -q "kemi_wlan_daemon is not running" /tmp/notify.err || fail "notify without a daemon: $(cat /tmp/notify.err)"
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
start=$(date +%s%N)
status=0
"$build/tools/kemi_wlan_cli" notify up --timeout 1 wlan3 2> /tmp/notify.err || status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" = 3 ] && [ "$took" -ge 900 ] && [ "$took" -lt 2500 ] || fail "notify up wlan3 without its socket: status $status, $took ms"
grep -q "no hostapd or wpa_supplicant control socket for wlan3 came" /tmp/notify.err \
  || fail "notify up wlan3: $(cat /tmp/notify.err)"
for _ in $(seq 40); do grep -q "fdHostapdSet" /tmp/daemon.log && break; sleep 0.05; done
grep -q "fdHostapdSet" /tmp/daemon.log || fail "the daemon was not signalled all the same"
kill "$daemon"
wait "$daemon" || true

# OpenWrt's own name for a wireless interface: one line in the system log.
mkdir -p /tmp/logger-bin
printf '#!/bin/sh\necho "$@" >> /tmp/logger.log\n' > /tmp/logger-bin/logger
chmod +x /tmp/logger-bin/logger
(export PATH="/tmp/logger-bin:$PATH" DEVTYPE=wlan; hotplug add phy0-ap0; hotplug add wlan0-1 > /dev/null 2>&1 || true)
(export PATH="/tmp/logger-bin:$PATH"; hotplug add eth1)
[ "$(wc -l < /tmp/logger.log)" = 1 ] && grep -q "^-t kemi_wlan wireless interface 'phy0-ap0' is not wlan0..wlan5" /tmp/logger.log \
  || fail "the line for an interface the daemon cannot serve: $(cat /tmp/logger.log)"

# systemd: every step of the drop-in is best-effort.
grep -E '^Exec' "$source/init/hooks/hostapd-kemi.conf" | grep -qv '^Exec[A-Za-z]*=-' \
  && fail "a drop-in step without the '-' prefix"
echo "hooks_test: passed"
