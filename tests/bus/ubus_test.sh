#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kemi_wlan_ubus on a private ubusd in the sandbox, driven by the ubus
# command as a user drives it: each method, each error status, events, a
# long command beside the rest, ubusd restarted, and the ACL.
#   ubus_test.sh BUILD_DIR UBUS_PREFIX
set -euo pipefail
build=$1
prefix=$2
fail() { echo "ubus_test: $*" >&2; exit 1; }
export LD_LIBRARY_PATH="$prefix/lib"
sock=/tmp/ubus.sock
acl=/tmp/acl.d
ubusctl() { "$prefix/bin/ubus" -s "$sock" "$@"; }
# ubus call exits with the ubus status, negated.
status_of() { local s=0; ubusctl call kemi_wlan "$@" > /tmp/call.out 2>&1 || s=$?; echo $(( (256 - s) % 256 )); }
UBUS_INVALID_ARGUMENT=2 UBUS_NOT_FOUND=4 UBUS_PERMISSION_DENIED=6 UBUS_TIMEOUT=7 UBUS_CONNECTION_FAILED=10

# ubusd knows a client by its user's and groups' names, and reads the ACL's
# group when it starts: the users and the group come first.
other_users=0
if setpriv --reuid 12345 --regid 12345 --clear-groups true 2> /dev/null; then
  other_users=1
  cp /etc/group /tmp/group
  printf 'kemiwlan:x:4242:\noutsider:x:12346:\n' >> /tmp/group
  mount --bind /tmp/group /etc/group
  cp /etc/passwd /tmp/passwd
  printf 'member:x:12345:4242::/tmp:/bin/sh\noutsider:x:12346:12346::/tmp:/bin/sh\n' >> /tmp/passwd
  mount --bind /tmp/passwd /etc/passwd
fi
mkdir -p "$acl" /var/run/hostapd
sed "s/@KEMI_UBUS_ACL_GROUP@/kemiwlan/" "$(dirname "$0")/../../init/ubus/kemi_wlan.json.in" > "$acl/kemi_wlan.json"
chmod 0644 "$acl/kemi_wlan.json"
ubusdStart() {
  "$prefix/sbin/ubusd" -s "$sock" -A "$acl" > /tmp/ubusd.log 2>&1 &
  ubusd=$!
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
}
ubusdStart
"$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
KEMI_WLAN_REPLY_TIMEOUT_MS=2000 "$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
bridge=$!
for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
ubusctl list -v kemi_wlan | grep -q '"ctrl":{"ifname":"String","command":"String"}' || fail "not registered"

# No daemon: the daemon's methods fail as CONNECTION_FAILED.
[ "$(status_of status)" = $UBUS_CONNECTION_FAILED ] || fail "status without a daemon: $(cat /tmp/call.out)"

"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done

# Each method's main path.
ubusctl call kemi_wlan connect '{"ifname":"wlan0"}' | grep -q '"result": 0' || fail "connect"
ubusctl call kemi_wlan up '{"ifname":"wlan0"}' | grep -q '"result": 0' || fail "up"
ubusctl call kemi_wlan status > /tmp/status.json
grep -q '"wlan0": {' /tmp/status.json && grep -q '"attached": 1' /tmp/status.json \
  && grep -q '"ok": 2' /tmp/status.json || fail "status: $(cat /tmp/status.json)"
ubusctl call kemi_wlan radios | tr -d '\n\t ' | grep -q '{"ifname":"wlan0","kind":"ap","ctrl_path":"/var/run/hostapd/wlan0","attached":true,"up":true}' \
  || fail "radios: $(ubusctl call kemi_wlan radios)"
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_ssid_set","object":{"ssid":"home"}}' \
  | tr -d '\n\t ' | grep -q '{"result":0,"object":{"ssid":"home"}}' || fail "call"
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_always_fail","output":"none"}' \
  | tr -d '\n\t ' | grep -qx '{"result":-1}' || fail "a failed function is a normal reply"
ubusctl call kemi_wlan ctrl '{"ifname":"wlan0","command":"PING"}' | grep -q '"reply": "PONG' || fail "ctrl"

# Error statuses, answered at once.
[ "$(status_of call '{"ifname":"wlan0"}')" = $UBUS_INVALID_ARGUMENT ] || fail "no function"
[ "$(status_of call '{"ifname":1,"function":"f"}')" = $UBUS_INVALID_ARGUMENT ] || fail "a mistyped ifname"
[ "$(status_of call "{\"ifname\":\"wlan0\",\"function\":\"$(printf 'f%.0s' $(seq 300))\"}")" = $UBUS_INVALID_ARGUMENT ] \
  || fail "a function name over its cap"
[ "$(status_of call "{\"ifname\":\"wlan0\",\"function\":\"kemi_wlan_ssid_set\",\"object\":{\"ssid\":\"$(printf 'x%.0s' $(seq 8200))\"}}")" \
  = $UBUS_INVALID_ARGUMENT ] || fail "an object over the request's cap: $(cat /tmp/call.out)"
grep -q FATAL /tmp/daemon.log /tmp/bridge.log && fail "an object over the cap reached the request sender"
[ "$(status_of connect '{"ifname":"eth0"}')" = $UBUS_NOT_FOUND ] || fail "an interface outside wlan0..wlan5"
[ "$(status_of ctrl '{"ifname":"wlan3","command":"PING"}')" = $UBUS_CONNECTION_FAILED ] || fail "no control socket"
[ "$(status_of call '{"ifname":"wlan1","function":"kemi_wlan_slow_operation","object":{"ms":"3000"}}')" = $UBUS_TIMEOUT ] \
  || fail "the bound passed: $(cat /tmp/call.out)"
# A status the daemon cannot give within the bound, held by another client's
# slow command: TIMEOUT too. The daemon answers a status first, so it is
# let finish the command above before the slow one is sent.
cli_path="$LD_LIBRARY_PATH:$build/sim"
LD_LIBRARY_PATH="$cli_path" "$build/tools/kemi_wlan_cli" status > /tmp/cli.out 2>&1 \
  || fail "the daemon's own status: $(cat /tmp/cli.out)"
LD_LIBRARY_PATH="$cli_path" "$build/tools/kemi_wlan_cli" kemi_wlan_slow_operation wlan1 ms=3000 > /tmp/cli.out 2>&1 &
slow=$!
# Its reply socket is there just before its request is sent; the daemon,
# idle, takes the request at once.
for _ in $(seq 100); do [ -S "/var/run/kemi_command_ended_socket_wlan1_$slow" ] && break; sleep 0.05; done
sleep 0.3
[ "$(status_of status)" = $UBUS_TIMEOUT ] || fail "a status past its bound: $(head -3 /tmp/call.out) $(cat /tmp/cli.out)"
wait "$slow" || true

# Events: the peer's event reaches ubus listen; a stopped peer is "peer gone".
ubusctl listen kemi_wlan.event > /tmp/listen.log 2>&1 &
listen=$!
sleep 0.5
long_start=$(date +%s%N)
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_slow_operation","object":{"ms":"1800"}}' \
  > /tmp/slow.out 2>&1 &
slow=$!
sleep 0.2
# While the long command runs: the bus lists, events flow, a status waits its turn.
start=$(date +%s%N)
ubusctl list kemi_wlan > /dev/null || fail "ubus list during a long command"
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt 500 ] || fail "ubus list waited for the long command"
# The peer's event, sent through a control connection of the test's own,
# reaches ubus listen while the command still runs.
"$build/tools/kemi_wlan_cli" ctrl wlan0 SIM_EVENT hello there > /dev/null 2>&1
for _ in $(seq 20); do grep -q '"text":"hello there"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"kemi_wlan.event": {"ifname":"wlan0","text":"hello there","time":"' /tmp/listen.log \
  || fail "no event at ubus listen during the long command: $(cat /tmp/listen.log)"
kill -0 "$slow" 2> /dev/null || fail "the long command ended before its event was seen"
ubusctl call kemi_wlan status > /dev/null || fail "a status after the long command"
# Its turn comes after the long command's 1.8 s (the long call's own process
# may still be exiting, so its end is read off the clock).
[ $(( ($(date +%s%N) - long_start) / 1000000 )) -ge 1750 ] || fail "the status was answered before the long command"
wait "$slow" || true
kill "$peer"; wait "$peer" 2> /dev/null || true
for _ in $(seq 60); do grep -q '"text":"peer gone"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"ifname":"wlan0","text":"peer gone"' /tmp/listen.log || fail "no peer gone: $(cat /tmp/listen.log)"
"$build/sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
for _ in $(seq 60); do grep -q '"text":"peer back"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"ifname":"wlan0","text":"peer back"' /tmp/listen.log || fail "no peer back: $(cat /tmp/listen.log)"
kill "$listen" 2> /dev/null || true

# ubusd restarted: the bridge is back within 5 s.
kill "$ubusd"; wait "$ubusd" 2> /dev/null || true
ubusdStart
back=0
for _ in $(seq 50); do ubusctl call kemi_wlan status > /dev/null 2>&1 && { back=1; break; }; sleep 0.1; done
[ "$back" = 1 ] || fail "the bridge did not come back after ubusd's restart"

# The ACL: a member of the group gets status, not call; others get neither.
if [ "$other_users" = 1 ]; then
  mkdir -m 0755 /tmp/ubus-bin && cp "$prefix/bin/ubus" /tmp/ubus-bin/ && cp -L "$prefix"/lib/*.so* /tmp/ubus-bin/
  chmod -R a+rX /tmp/ubus-bin
  as() { setpriv --reuid "$1" --regid "$2" --clear-groups env LD_LIBRARY_PATH=/tmp/ubus-bin /tmp/ubus-bin/ubus -s "$sock" "${@:3}"; }
  denied() { local s=0; as "$@" > /dev/null 2>&1 || s=$?; [ $(( (256 - s) % 256 )) = $UBUS_PERMISSION_DENIED ]; }
  chmod 0777 "$sock"
  as 12345 4242 call kemi_wlan status > /tmp/member.out 2>&1 || fail "a member was denied status: $(cat /tmp/member.out)"
  as 12345 4242 call kemi_wlan radios > /dev/null || fail "a member was denied radios"
  denied 12345 4242 call kemi_wlan connect '{"ifname":"wlan0"}' || fail "a member was let connect"
  denied 12345 4242 call kemi_wlan call '{"ifname":"wlan0","function":"kemi_wlan_ssid_get"}' || fail "a member was let call"
  # Outside the group the object is not even found.
  as 12346 12346 call kemi_wlan status > /dev/null 2>&1 && fail "a user outside the group was let see the status"
  # A bridge of another user: it cannot make reply sockets in a /var/run of
  # root's, and says so as PERMISSION_DENIED.
  kill "$bridge"; wait "$bridge" 2> /dev/null || true
  printf '{"user": "member", "publish": [ "kemi_wlan" ], "send": [ "kemi_wlan.event" ]}\n' > "$acl/member.json"
  kill "$ubusd"; wait "$ubusd" 2> /dev/null || true
  ubusdStart
  chmod 0777 "$sock"
  mkdir -m 0755 /tmp/bridge-bin
  cp "$build/bus/kemi_wlan_ubus" /tmp/bridge-bin/
  for lib in $(ldd "$build/bus/kemi_wlan_ubus" | awk '$3 ~ /^\// { print $3 }'); do cp -L "$lib" /tmp/bridge-bin/; done
  chmod -R a+rX /tmp/bridge-bin
  setpriv --reuid 12345 --regid 4242 --clear-groups env LD_LIBRARY_PATH=/tmp/bridge-bin \
    /tmp/bridge-bin/kemi_wlan_ubus -s "$sock" > /tmp/member-bridge.log 2>&1 &
  bridge=$!
  for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
  [ "$(status_of call '{"ifname":"wlan0","function":"kemi_wlan_ssid_get"}')" = $UBUS_PERMISSION_DENIED ] \
    || fail "a bridge without a reply socket: $(cat /tmp/call.out) $(cat /tmp/member-bridge.log)"
else
  echo "ubus_test: the ACL is not tried, this sandbox cannot switch to another user"
fi
kill "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
echo "ubus_test: passed"
