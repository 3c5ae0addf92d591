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
# Two radios named: it waits for both sockets.
"$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer0.log 2>&1 &
peer0=$!
( sleep 0.6; exec "$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan1 > /tmp/peer1.log 2>&1 ) &
peer1=$!
start=$(date +%s%N)
"$build/tools/kemi_wlan_cli" notify up --timeout 5 wlan0 wlan1 2> /tmp/notify.err || fail "notify up wlan0 wlan1: $(cat /tmp/notify.err)"
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$took" -ge 550 ] || fail "notify up wlan0 wlan1 did not wait for wlan1's socket ($took ms)"
kill "$peer0" "$peer1" 2> /dev/null || true
kill "$daemon"
wait "$daemon" || true

# Where /var/run is shared, another user's process locking a file at the pid
# file's path is no daemon: notify signals it not.
# (A POSIX lock, as the daemon's is: Debian's own python3 takes it.)
if setpriv --reuid 12345 --regid 12345 --clear-groups true 2> /dev/null && [ -x /usr/bin/python3 ]; then
  chmod 1777 /var/run
  rm -f /var/run/kemi_wlan_daemon.pid
  setpriv --reuid 12345 --regid 12345 --clear-groups /usr/bin/python3 -c \
    'import fcntl, time; f = open("/var/run/kemi_wlan_daemon.pid", "a"); fcntl.lockf(f, fcntl.LOCK_EX); time.sleep(30)' &
  locker=$!
  for _ in $(seq 40); do [ -e /var/run/kemi_wlan_daemon.pid ] && break; sleep 0.05; done
  sleep 0.2
  status=0
  "$build/tools/kemi_wlan_cli" notify down 2> /tmp/notify.err || status=$?
  [ "$status" = 3 ] || fail "notify beside another user's lock: status $status: $(cat /tmp/notify.err)"
  sleep 0.2
  kill -0 "$locker" 2> /dev/null || fail "another user's process at the pid file's path was signalled"
  kill "$locker" 2> /dev/null || true
  wait "$locker" 2> /dev/null || true
  rm -f /var/run/kemi_wlan_daemon.pid
  chmod 755 /var/run
else
  echo "hooks_test: another user's lock is not tried, this sandbox cannot switch to another user"
fi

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
