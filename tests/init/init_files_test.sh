#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The init files as their init systems read them, and the install options
# that choose them:
# - procd's script, its start_service run against stubs of procd's calls
#   that record what they are given, and the command it records run with a
#   stand-in program, with and without a pid file (the recovery decision);
# - systemd's unit through systemd-analyze verify, and the lines the README
#   promises;
# - KEMI_INIT choosing one init system alone, none, and by default both.
#   init_files_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "init_files_test: $*" >&2; exit 1; }

# One build, installed with each choice.
cmake -S "$source" -B "$work/build" -G Ninja -DKEMI_TESTS=OFF -DKEMI_UBUS=OFF > /dev/null
cmake --build "$work/build" > /dev/null
installed() {  # installs with KEMI_INIT=$1 into $work/$2; its manifest there
  cmake -S "$source" -B "$work/build" "-DKEMI_INIT=$1" > /dev/null
  cmake --install "$work/build" --prefix "$work/$2" > /dev/null
  sed "s#^$work/$2/##" "$work/build/install_manifest.txt"
}
installed procd procd > "$work/procd.list"
installed systemd systemd > "$work/systemd.list"
installed none none > "$work/none.list"
installed "procd;systemd" both > "$work/both.list"
grep -q '^etc/init.d/kemi_wlan_daemon$' "$work/procd.list" || fail "procd: no init script"
grep -q 'kemi_wlan_daemon.service$' "$work/procd.list" && fail "procd alone installs the unit"
grep -q 'kemi_wlan_daemon.service$' "$work/systemd.list" || fail "systemd: no unit"
grep -q 'init.d\|hotplug' "$work/systemd.list" && fail "systemd alone installs procd's files"
# The wireless services' drop-in, where systemd reads the drop-ins of the
# units it extends; with procd, none.
for service in hostapd wpa_supplicant; do
  grep -qx "lib/systemd/system/$service.service.d/kemi-wlan.conf" "$work/systemd.list" \
    || fail "systemd: no drop-in for $service.service"
done
grep -q 'service\.d/' "$work/procd.list" && fail "procd alone installs systemd's drop-ins"
grep -qx 'etc/uci-defaults/90-kemi-wlan-ifnames' "$work/procd.list" || fail "procd: no uci-defaults script"
grep -q 'init.d\|hotplug\|uci-defaults\|\.service$\|service\.d/' "$work/none.list" && fail "none installs init files"
grep -q '^etc/init.d/kemi_wlan_daemon$' "$work/both.list" && grep -q 'kemi_wlan_daemon.service$' "$work/both.list" \
  || fail "both: not both"
cmake -S "$source" -B "$work/fresh" -G Ninja -DKEMI_TESTS=OFF -DKEMI_UBUS=OFF > /dev/null
grep -q '^KEMI_INIT:STRING=procd;systemd$' "$work/fresh/CMakeCache.txt" || fail "the default is not both"
[ -x "$work/procd/sbin/kemi_wlan_notify" ] || fail "kemi_wlan_notify is not executable"

# procd: start_service against stubs that record their arguments.
script="$work/procd/etc/init.d/kemi_wlan_daemon"
recorded=$(sh -c '
  procd_open_instance() { echo "open"; }
  procd_set_param() { printf "param"; for a in "$@"; do printf " [%s]" "$a"; done; echo; }
  procd_close_instance() { echo "close"; }
  . "$1"
  echo "START=$START STOP=$STOP USE_PROCD=$USE_PROCD"
  start_service
' sh "$script")
expected_command="param [command] [/bin/sh] [-c] [if [ -e /var/run/kemi_wlan_daemon.pid ]; then exec $work/procd/sbin/kemi_wlan_daemon 1; else exec $work/procd/sbin/kemi_wlan_daemon; fi]"
printf '%s\n' "$recorded" | grep -qxF "START=19 STOP=10 USE_PROCD=1" || fail "the start order: $recorded"
printf '%s\n' "$recorded" | grep -qxF "$expected_command" || fail "the command: $recorded"
printf '%s\n' "$recorded" | grep -qxF "param [respawn] [3600] [5] [5]" || fail "respawn: $recorded"
printf '%s\n' "$recorded" | grep -qxF "param [stdout] [1]" || fail "stdout to the log: $recorded"
[ "$(printf '%s\n' "$recorded" | head -n 2 | tail -n 1)" = open ] || fail "no instance opened first"
printf '%s\n' "$recorded" | tail -n 1 | grep -qx close || fail "the instance is not closed"
# The recorded command, with a stand-in daemon that prints its arguments.
decision=$(printf '%s\n' "$recorded" | sed -n 's/^param \[command\] \[\/bin\/sh\] \[-c\] \[\(.*\)\]$/\1/p' \
  | sed "s#$work/procd/sbin/kemi_wlan_daemon#$work/args#g")
printf '#!/bin/sh\necho "args: $*"\n' > "$work/args"
chmod +x "$work/args"
mkdir -p /var/run
rm -f /var/run/kemi_wlan_daemon.pid
[ "$(sh -c "$decision")" = "args: " ] || fail "without a pid file the daemon got arguments"
touch /var/run/kemi_wlan_daemon.pid
[ "$(sh -c "$decision")" = "args: 1" ] || fail "with a pid file no crash recovery"
rm -f /var/run/kemi_wlan_daemon.pid

# systemd: verified, and the lines the README promises.
unit="$work/systemd/lib/systemd/system/kemi_wlan_daemon.service"
if command -v systemd-analyze > /dev/null; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify"
fi
for line in "Type=notify" "Restart=always" "Before=hostapd.service wpa_supplicant.service network.target" \
  "ExecStart=/bin/sh -c 'if [ -e /var/run/kemi_wlan_daemon.pid ]; then exec $work/systemd/sbin/kemi_wlan_daemon 1; else exec $work/systemd/sbin/kemi_wlan_daemon; fi'"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks: $line"
done
echo "init_files_test: passed"
