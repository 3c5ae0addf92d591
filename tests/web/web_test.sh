#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The LuCI page in a real browser against the platform's own web stack, all
# in the sandbox on 127.0.0.1: ubusd with the package's ubusd ACL, rpcd with
# the package's rpcd ACL and logins of a read member, an admin member and a
# non-member, uhttpd with /ubus and LuCI's dispatcher, the daemon, a radio
# with three stations, the bridge, and headless Chromium driven by
# playwright-core (web_test.mjs).
#   web_test.sh SOURCE_DIR BUILD_DIR PLATFORM_PREFIX NODE_MODULES SHOTS_DIR [SIM_DIR]
# SIM_DIR holds the control peer stand-in (BUILD_DIR/sim by default).
set -euo pipefail
source=$1
build=$2
prefix=$3
modules=$4
shots=$5
sim=${6:-$2/sim}
fail() { echo "web_test: $*" >&2; exit 1; }
export LD_LIBRARY_PATH="$prefix/lib"
sock=/var/run/ubus/ubus.sock
start=$(date +%s)
ip link set lo up

# The sandbox's own /etc and /usr/share (overlays), and rpcd's ACL folder.
for dir in /etc /usr/share; do
  name=$(basename "$dir")
  mkdir -p "/tmp/overlay/$name-up" "/tmp/overlay/$name-work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=/tmp/overlay/$name-up,workdir=/tmp/overlay/$name-work" "$dir"
done
ln -sfn "$prefix/share/ucode" /usr/share/ucode
mkdir -p /usr/share/luci/menu.d /etc/config /tmp/acl.d /tmp/ubus-acl.d /tmp/www
cp "$prefix"/share/luci/menu.d/*.json "$source"/openwrt/luci-app-kemi-wlan/root/usr/share/luci/menu.d/*.json \
  /usr/share/luci/menu.d/
cp "$prefix"/share/rpcd/acl.d/*.json "$source/init/rpcd/kemi-wlan.json" /tmp/acl.d/
mount --bind /tmp/acl.d "$prefix/share/rpcd/acl.d"
cp -a "$prefix"/www/. /tmp/www/
cp -a "$source"/openwrt/luci-app-kemi-wlan/htdocs/. /tmp/www/
# luci-mod-status's Overview, where a login lands, stands in as a fixture.
mkdir -p /tmp/www/luci-static/resources/view/fixture
cp "$source/tests/web/fixture/overview.js" /tmp/www/luci-static/resources/view/fixture/
cp "$source/tests/web/fixture/menu-overview.json" /usr/share/luci/menu.d/
sed "s/@KEMI_UBUS_ACL_GROUP@/kemiwlan/" "$source/init/ubus/kemi_wlan.json.in" > /tmp/ubus-acl.d/kemi_wlan.json
cp "$prefix/etc/config/luci" /etc/config/luci
printf "\nconfig internal themes\n\toption Bootstrap /luci-static/bootstrap\n" >> /etc/config/luci
# Logins: each may use LuCI; only the members read the daemon, only the
# admin member disconnects stations.
login() {
  printf "\nconfig login\n\toption username '%s'\n\toption password '%s'\n" "$1" "$(openssl passwd -1 "$1-secret")"
  for group in unauthenticated luci-base ${2:-}; do printf "\tlist read '%s'\n" "$group"; done
  for group in ${3:-}; do printf "\tlist write '%s'\n" "$group"; done
}
{ printf "config rpcd\n\toption socket %s\n\toption timeout 30\n" "$sock"
  login reader kemi-wlan
  login admin kemi-wlan kemi-wlan-admin
  login outsider; } > /etc/config/rpcd
# A member of the bus's read-only group, for kick over the bus.
cp /etc/group /tmp/group-file && printf 'kemiwlan:x:4242:\n' >> /tmp/group-file && cp /tmp/group-file /etc/group
printf 'member:x:12345:4242::/tmp:/bin/sh\n' >> /etc/passwd

mkdir -p /var/run/ubus /var/run/hostapd
"$prefix/sbin/ubusd" -s "$sock" -A /tmp/ubus-acl.d > /tmp/ubusd.log 2>&1 &
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
chmod 0777 "$sock"
"$prefix/bin/ucode" "$source/tests/web/system_board.uc" > /tmp/system.log 2>&1 &
"$prefix/sbin/rpcd" -s "$sock" > /tmp/rpcd.log 2>&1 &
"$sim/kemi_ctrl_peer" --stations 3 --ssid kemi-test --channel 11 /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
for _ in $(seq 100); do [ -S /var/run/hostapd/wlan0 ] && break; sleep 0.05; done
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
"$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
ubusctl() { "$prefix/bin/ubus" -s "$sock" "$@"; }
for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
ubusctl call kemi_wlan connect '{"ifname":"wlan0"}' | grep -q '"result": 0' || fail "connect wlan0"
ubusctl call kemi_wlan up '{"ifname":"wlan0"}' > /dev/null
"$prefix/bin/uhttpd" -f -p 127.0.0.1:8080 -h /tmp/www -u /ubus -U "$sock" -o /cgi-bin/luci \
  -O "$prefix/share/ucode/luci/uhttpd.uc" -t 60 > /tmp/uhttpd.log 2>&1 &
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8080/ && break; sleep 0.05; done

# kick over the bus, as a member of the read-only group: refused by ubusd.
mkdir -m 0755 /tmp/ubus-bin && cp "$prefix/bin/ubus" /tmp/ubus-bin/ && cp -L "$prefix"/lib/*.so* /tmp/ubus-bin/
chmod -R a+rX /tmp/ubus-bin
s=0
setpriv --reuid 12345 --regid 4242 --clear-groups env LD_LIBRARY_PATH=/tmp/ubus-bin /tmp/ubus-bin/ubus -s "$sock" \
  call kemi_wlan kick '{"ifname":"wlan0","mac":"02:00:00:00:00:01"}' > /dev/null 2>&1 || s=$?
[ $(( (256 - s) % 256 )) = 6 ] || fail "kick over the bus by a read-only member: status $(( (256 - s) % 256 ))"

# What the bus says, for the page to be checked against.
ubusctl call kemi_wlan stations '{"ifname":"wlan0"}' > /tmp/stations.json
ubusctl call kemi_wlan radios > /tmp/radios.json
chromium=$(command -v chromium)
mkdir -p "$shots"
NODE_PATH="$modules" KEMI_CHROMIUM="$chromium" KEMI_SHOTS="$shots" KEMI_PEER="$sim/kemi_ctrl_peer" \
  KEMI_UBUS="$prefix/bin/ubus" KEMI_UBUS_SOCKET="$sock" node "$source/tests/web/web_test.mjs" \
  || fail "the browser's part (logs: $(tail -n 5 /tmp/uhttpd.log /tmp/rpcd.log /tmp/bridge.log 2>/dev/null | tr '\n' ' '))"
echo "web_test: passed in $(( $(date +%s) - start )) s; screenshots in $shots"
