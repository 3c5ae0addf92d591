#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kemi_wlan_ubus on a private ubusd in the sandbox, driven by the ubus
# command as a user drives it: each method, each error status, events and
# notifications, stations, a long command beside the rest, a member's flood
# and an event flood beside root's calls, ubusd restarted, and the ACL.
#   ubus_test.sh BUILD_DIR UBUS_PREFIX [SIM_DIR]
# SIM_DIR holds the stand-ins (the platform's libraries and the control
# peer); BUILD_DIR/sim by default. A build against the platform's libraries
# gives the default build's.
set -euo pipefail
source "$(dirname "$0")/bus_env.sh"
fail() { echo "ubus_test: $*" >&2; exit 1; }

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
"$sim/kemi_ctrl_peer" --stations 3 /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
KEMI_WLAN_REPLY_TIMEOUT_MS=2000 "$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
bridge=$!
for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
ubusctl list -v kemi_wlan | grep -q '"ctrl":{"ifname":"String","command":"String","parse":"Boolean"}' \
  || fail "not registered: $(ubusctl list -v kemi_wlan)"
grep -qx 'kemi_wlan_ubus: registered kemi_wlan (id [0-9a-f]*)' /tmp/bridge.log || fail "no registration line: $(cat /tmp/bridge.log)"

# No daemon: the daemon's methods fail as CONNECTION_FAILED, and connect and
# up never act in the bridge's own process, as the public functions would.
for args in 'status' 'connect {"ifname":"wlan0"}' 'up {"ifname":"wlan0"}' 'call {"ifname":"wlan0","function":"kemi_wlan_ssid_get"}'; do
  # shellcheck disable=SC2086
  [ "$(status_of $args)" = $UBUS_CONNECTION_FAILED ] || fail "$args without a daemon: $(cat /tmp/call.out)"
done
grep -q 'fdHostapdSet\|Entry' /tmp/bridge.log && fail "a connect without a daemon acted in the bridge: $(cat /tmp/bridge.log)"
# A call that fails before its wait leaves no reply socket file behind.
replies_left() { find /var/run -maxdepth 1 -name 'kemi_command_ended_socket_*' | wc -l; }
[ "$(replies_left)" = 0 ] || fail "reply sockets left by calls without a daemon: $(ls /var/run)"

"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done

# Each method's main path.
ubusctl call kemi_wlan connect '{"ifname":"wlan0"}' | grep -q '"result": 0' || fail "connect"
ubusctl call kemi_wlan up '{"ifname":"wlan0"}' | grep -q '"result": 0' || fail "up"
# Typed as the platform's daemons type them: flags booleans, counts integers,
# a figure without a value left out.
ubusctl call kemi_wlan status | tr -d '\n\t ' > /tmp/status.json
for shape in '"recovery":false' '"wlan0":{"attached":true,"up":true,"kind":"ap"' '"ok":2' '"wlan1":{"attached":false,"up":false,"attaches":0,"events":0}' \
  '"uptime_s":[0-9]' '"version":"'; do
  grep -Eq "$shape" /tmp/status.json || fail "status: $shape: $(cat /tmp/status.json)"
done
grep -q '""' /tmp/status.json && fail "a status figure without a value is sent as \"\": $(cat /tmp/status.json)"
LD_LIBRARY_PATH="$LD_LIBRARY_PATH:$sim" "$build/tools/kemi_wlan_cli" status --json > /tmp/cli-status.json
for shape in '"recovery": false' '"wlan0.attached": true' '"commands.ok": [0-9]' '"version": "'; do
  grep -Eq "$shape" /tmp/cli-status.json || fail "cli status --json: $shape: $(cat /tmp/cli-status.json)"
done
grep -q '"wlan1.kind"' /tmp/cli-status.json && fail "cli status --json sends a figure without a value"
ubusctl call kemi_wlan radios | tr -d '\n\t ' > /tmp/radios.json
# An access point's row has what its peer's STATUS says, typed.
grep -q '{"ifname":"wlan0","kind":"ap","ctrl_path":"/var/run/hostapd/wlan0","attached":true,"up":true,"state":"ENABLED","channel":6,"frequency":2437,"ssid":"kemi","bssid":"02:00:00:00:10:00","stations":3}' /tmp/radios.json \
  && grep -q '{"ifname":"wlan5","attached":false,"up":false}' /tmp/radios.json || fail "radios: $(cat /tmp/radios.json)"
[ "$(grep -o '"ifname":"wlan[0-9]"' /tmp/radios.json | tr -d '\n')" = \
  '"ifname":"wlan0""ifname":"wlan1""ifname":"wlan2""ifname":"wlan3""ifname":"wlan4""ifname":"wlan5"' ] \
  || fail "radios are not wlan0 to wlan5 in order: $(cat /tmp/radios.json)"
# An object goes as the object-list library's own text, and comes back so;
# bytes that are not UTF-8 come back as \xHH, so a strict reader takes them.
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_ssid_set","object":"help_objlist 1\nssid=4:home\n"}' \
  | tr -d '\t ' | tr '\n' ' ' | grep -q '{ "result":0, "text":"help_objlist1\\nssid=4:home\\n" }' || fail "call: $(cat /tmp/call.out)"
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_status_get","output":"buffer"}' > /tmp/buffer.json
grep -q '"result": 0' /tmp/buffer.json && grep -q 'state=' /tmp/buffer.json || fail "a buffer output: $(cat /tmp/buffer.json)"
printf '{"ifname":"wlan2","function":"kemi_wlan_ssid_set","object":"help_objlist 1\\nssid=3:\\u00e9\xff\\n"}' > /tmp/octets.json
ubusctl call kemi_wlan call "$(cat /tmp/octets.json)" > /tmp/octets.out || fail "an SSID of octets: $(cat /tmp/octets.out)"
python3 -c 'import json,sys; t=json.load(open("/tmp/octets.out", encoding="utf-8"))["text"]; sys.exit(0 if "\u00e9\\xFF" in t else 1)' \
  || fail "an SSID of octets is not valid UTF-8 with \\xHH: $(od -c /tmp/octets.out | head)"
# An overlong three-byte form is no character: its bytes are \xHH in the text.
printf '{"ifname":"wlan2","function":"kemi_wlan_ssid_set","object":"help_objlist 1\\nssid=6:\\\\xE0\\\\x80\\\\xAF\\u0800\\n"}' \
  > /tmp/overlong.json
ubusctl call kemi_wlan call "$(cat /tmp/overlong.json)" > /tmp/overlong.out || fail "an overlong SSID: $(cat /tmp/overlong.out)"
python3 -c 'import json,sys; t=json.load(open("/tmp/overlong.out", encoding="utf-8"))["text"]; sys.exit(0 if "ssid=6:\\xE0\\x80\\xAF\u0800\n" in t else 1)' \
  || fail "an overlong form is not \\xHH: $(cat /tmp/overlong.out)"
[ "$(status_of call '{"ifname":"wlan1","function":"kemi_wlan_ssid_set","object":"not an object"}')" = $UBUS_INVALID_ARGUMENT ] \
  || fail "an object text the library cannot parse: $(cat /tmp/call.out)"
[ "$(status_of call '{"ifname":"wlan1","function":"kemi_wlan_ssid_set","object":{"ssid":"home"}}')" = $UBUS_INVALID_ARGUMENT ] \
  || fail "an object as a table: $(cat /tmp/call.out)"
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_always_fail","output":"none"}' \
  | tr -d '\n\t ' | grep -qx '{"result":-1}' || fail "a failed function is a normal reply"
ubusctl call kemi_wlan ctrl '{"ifname":"wlan0","command":"PING"}' | grep -q '"reply": "PONG' || fail "ctrl"
# output short and buffer told apart by an output longer than the short
# buffer: 127 bytes of it, or all 300.
for kind in short:127 buffer:300; do
  ubusctl call kemi_wlan call "{\"ifname\":\"wlan1\",\"function\":\"kemi_wlan_test_probe\",\"object\":\"help_objlist 1\\nfill=3:300\\n\",\"output\":\"${kind%:*}\"}" \
    > /tmp/call.out || fail "output ${kind%:*}: $(cat /tmp/call.out)"
  grep -q "parsed=${kind#*:}:$(printf 'x%.0s' $(seq "${kind#*:}"))\\\\n" /tmp/call.out || fail "output ${kind%:*}: $(cat /tmp/call.out)"
done
# Without parse the reply is the peer's text alone.
ubusctl call kemi_wlan ctrl '{"ifname":"wlan0","command":"STATUS","parse":false}' > /tmp/call.out || fail "ctrl, parse false"
grep -q '"reply": "state=ENABLED' /tmp/call.out && ! grep -q '"fields"' /tmp/call.out || fail "ctrl, parse false: $(cat /tmp/call.out)"
# A function that fails, given an object, with the default output: its
# result and no output object.
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_always_fail","object":"help_objlist 1\nssid=4:home\n"}' \
  | tr -d '\n\t ' | grep -qx '{"result":-1}' || fail "a failed function with an object gives a text"
# UTF-8 (bytes of 0x80 and up) is no control character: the daemon is asked,
# and has no such function.
[ "$(status_of call '{"ifname":"wlan1","function":"kemi_wlan_ss\u00efd_get","output":"none"}')" = 0 ] \
  && tr -d '\n\t ' < /tmp/call.out | grep -qx '{"result":-1}' || fail "a UTF-8 function name: $(cat /tmp/call.out)"
ubusctl call kemi_wlan ctrl '{"ifname":"wlan0","command":"STATUS","parse":true}' | tr -d '\n\t ' \
  | grep -q '"fields":{"state":"ENABLED","channel":6,"freq":2437' || fail "ctrl parse: $(ubusctl call kemi_wlan ctrl '{"ifname":"wlan0","command":"STATUS","parse":true}')"
# Stations: STA-FIRST, then STA-NEXT until the list ends; integers typed.
ubusctl call kemi_wlan stations '{"ifname":"wlan0"}' | tr -d '\n\t ' > /tmp/stations.json
[ "$(grep -o '"mac":' /tmp/stations.json | wc -l)" = 3 ] \
  && grep -q '{"stations":\[{"mac":"02:00:00:00:00:01","flags":"\[AUTH\]\[ASSOC\]\[AUTHORIZED\]","aid":1,"rx_packets":100,' /tmp/stations.json \
  && grep -q '"signal":-42,"connected_time":62}\]}' /tmp/stations.json || fail "stations: $(cat /tmp/stations.json)"
[ "$(status_of stations '{"ifname":"wlan3"}')" = $UBUS_CONNECTION_FAILED ] || fail "stations without a control socket"
# kick: the station is deauthenticated and no longer listed; a MAC that is
# not six hex pairs is refused before anything is sent, an unknown station
# is NOT_FOUND, a radio without a control socket CONNECTION_FAILED.
# What the peer was sent, but for the PING of the bridge's look each second.
peer_received() { grep "received '" /tmp/peer.log | grep -vc "received 'PING'" || true; }
before=$(peer_received)
for mac in 02:00:00:00:00 02:00:00:00:00:0g 02-00-00-00-00-03 '02:00:00:00:00:03\nSTATUS' 02:00:00:00:00:03:ff; do
  [ "$(status_of kick "{\"ifname\":\"wlan0\",\"mac\":\"$mac\"}")" = $UBUS_INVALID_ARGUMENT ] || fail "kick of '$mac': $(cat /tmp/call.out)"
done
[ "$(peer_received)" = "$before" ] || fail "a refused kick reached the peer"
[ "$(status_of kick '{"ifname":"wlan0","mac":"02:00:00:00:00:77"}')" = $UBUS_NOT_FOUND ] || fail "kick of an unknown station: $(cat /tmp/call.out)"
[ "$(status_of kick '{"ifname":"wlan3","mac":"02:00:00:00:00:03"}')" = $UBUS_CONNECTION_FAILED ] || fail "kick without a control socket"
[ "$(status_of kick '{"ifname":"wlan0","mac":"02:00:00:00:00:03"}')" = 0 ] || fail "kick: $(cat /tmp/call.out)"
ubusctl call kemi_wlan stations '{"ifname":"wlan0"}' | grep -q '02:00:00:00:00:03' && fail "a kicked station is still listed"
grep -q "received 'DEAUTHENTICATE 02:00:00:00:00:03'" /tmp/peer.log || fail "the peer was not asked to deauthenticate"
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_STA_CONNECT 02:00:00:00:00:03" > /dev/null
# A control peer that never answers: TIMEOUT within the bound.
"$sim/kemi_ctrl_peer" --silent /var/run/hostapd/wlan4 > /tmp/silent-peer.log 2>&1 &
silent_peer=$!
for _ in $(seq 100); do [ -S /var/run/hostapd/wlan4 ] && break; sleep 0.05; done
start=$(ms_now)
[ "$(status_of ctrl '{"ifname":"wlan4","command":"PING"}')" = $UBUS_TIMEOUT ] || fail "a silent peer: $(cat /tmp/call.out)"
[ $(( $(ms_now) - start )) -lt 3500 ] || fail "a silent peer held the call past its bound"
# An attached access point whose peer does not answer STATUS keeps its row
# without what STATUS would say, within the call's bound.
"$sim/kemi_ctrl_peer" --ignore STATUS /var/run/hostapd/wlan5 > /tmp/mute-peer.log 2>&1 &
mute_peer=$!
for _ in $(seq 100); do [ -S /var/run/hostapd/wlan5 ] && break; sleep 0.05; done
ubusctl call kemi_wlan connect '{"ifname":"wlan5"}' | grep -q '"result": 0' || fail "connect wlan5"
start=$(ms_now)
ubusctl call kemi_wlan radios | tr -d '\n\t ' > /tmp/radios.json
[ $(( $(ms_now) - start )) -lt 1500 ] || fail "radios waited $(( $(ms_now) - start )) ms for a peer that does not answer"
grep -q '{"ifname":"wlan5","kind":"ap","ctrl_path":"/var/run/hostapd/wlan5","attached":true,"up":false}' /tmp/radios.json \
  && grep -q '"ifname":"wlan0","kind":"ap".*"ssid":"kemi"' /tmp/radios.json || fail "radios beside a mute peer: $(cat /tmp/radios.json)"
kill "$mute_peer"; wait "$mute_peer" 2> /dev/null || true
kill "$silent_peer"; wait "$silent_peer" 2> /dev/null || true

# Error statuses, answered at once.
[ "$(status_of call '{"ifname":"wlan0"}')" = $UBUS_INVALID_ARGUMENT ] || fail "no function"
# Mistyped arguments, and texts at their field's cap.
for args in 'call {"ifname":1,"function":"f"}' 'call {"ifname":"wlan0","function":"f","object":1}' \
  'call {"ifname":"wlan0","function":"f","output":1}' 'call {"ifname":"wlan0","function":"f","output":"all"}' \
  'call {"ifname":"wlan0","function":""}' 'ctrl {"ifname":"wlan0","command":"PING","parse":"yes"}' \
  'ctrl {"ifname":"wlan0"}' 'stations {}' "up {\"ifname\":\"wlan0.$(printf '1%.0s' $(seq 10))\"}" \
  "call {\"ifname\":\"wlan0\",\"function\":\"$(printf 'f%.0s' $(seq 256))\"}"; do
  # shellcheck disable=SC2086
  [ "$(status_of $args)" = $UBUS_INVALID_ARGUMENT ] || fail "not refused: $args: $(cat /tmp/call.out)"
done
# An ifname of 16 characters has no room for its terminator in the field.
[ "$(status_of up '{"ifname":"wlan0-12345678901"}')" = $UBUS_INVALID_ARGUMENT ] || fail "a 16-character ifname"
[ "$(status_of call "{\"ifname\":\"wlan0\",\"function\":\"$(printf 'f%.0s' $(seq 300))\"}")" = $UBUS_INVALID_ARGUMENT ] \
  || fail "a function name over its cap"
[ "$(status_of call "{\"ifname\":\"wlan0\",\"function\":\"kemi_wlan_ssid_set\",\"object\":\"help_objlist 1\\nssid=8200:$(printf 'x%.0s' $(seq 8200))\\n\"}")" \
  = $UBUS_INVALID_ARGUMENT ] || fail "an object over the request's cap: $(cat /tmp/call.out)"
grep -q FATAL /tmp/daemon.log /tmp/bridge.log && fail "an object over the cap reached the request sender"
[ "$(replies_left)" = 0 ] || fail "reply sockets left by refused calls: $(ls /var/run)"
# A ctrl command at its byte bound (4096, its terminator's room included)
# is refused and nothing is sent; one byte shorter it is.
[ "$(status_of ctrl "{\"ifname\":\"wlan0\",\"command\":\"$(printf 'P%.0s' $(seq 4096))\"}")" = $UBUS_INVALID_ARGUMENT ] \
  || fail "a ctrl command of 4096 bytes: $(head -c 300 /tmp/call.out)"
# (the bridge's own PING each second may reach the peer meanwhile)
! grep -q "received 'PPPP" /tmp/peer.log || fail "a ctrl command over its bound reached the peer"
[ "$(status_of ctrl "{\"ifname\":\"wlan0\",\"command\":\"$(printf 'P%.0s' $(seq 4095))\"}")" = 0 ] \
  || fail "a ctrl command of 4095 bytes: $(head -c 300 /tmp/call.out)"
# A request 10 bytes over the channel's cap is refused before anything is
# sent; 10 bytes under it, it is sent (the bridge counts the longest flags
# line, 32 bytes, and its pid's digits).
ssid_call() {  # the size a request of ssid_set with an SSID of $1 bytes comes to, then its status
  local n=$1 object="help_objlist 1\\nssid=$1:$(printf 'x%.0s' $(seq "$1"))\\n"
  echo $(( ${#bridge} + 18 + 5 + 32 + 5 + 5 + 15 + 5 + ${#n} + 1 + n + 1 ))
  status_of call "{\"ifname\":\"wlan0\",\"function\":\"kemi_wlan_ssid_set\",\"object\":\"$object\",\"output\":\"none\"}"
}
n=$(( 8192 - ${#bridge} - 70 - 27 ))
while [ "$(( ${#bridge} + 87 + ${#n} + n ))" -lt $((8192 + 10)) ]; do n=$((n + 1)); done
over=$(ssid_call "$n")
[ "$(head -1 <<< "$over")" -ge 8192 ] && [ "$(head -1 <<< "$over")" -le $((8192 + 64)) ] || fail "the over-cap case is $(head -1 <<< "$over") bytes"
[ "$(tail -1 <<< "$over")" = $UBUS_INVALID_ARGUMENT ] || fail "a request $(head -1 <<< "$over") bytes: $(cat /tmp/call.out)"
under=$(ssid_call $((n - 20)))
[ "$(tail -1 <<< "$under")" = 0 ] || fail "a request $(head -1 <<< "$under") bytes: $(cat /tmp/call.out)"
grep -q 'bufLength\|FATAL' /tmp/daemon.log /tmp/bridge.log && fail "a request over the cap reached the request sender"
for name in eth0 wlan6 wlan0x wlan05 wlan0-; do
  [ "$(status_of connect "{\"ifname\":\"$name\"}")" = $UBUS_NOT_FOUND ] || fail "an interface '$name' is not a radio"
done
# An extra BSS is a radio's name (without a control socket here), in
# either form and to three digits.
for name in wlan0-1 wlan0-100 wlan0.1; do
  [ "$(status_of stations "{\"ifname\":\"$name\"}")" = $UBUS_CONNECTION_FAILED ] || fail "an extra BSS '$name': $(cat /tmp/call.out)"
done
# A control byte would cross into the request's next line: refused, nothing sent.
before=$(peer_received)
for args in '{"ifname":"wlan0\nx"}' '{"ifname":"wlan0\u0001"}'; do
  [ "$(status_of up "$args")" = $UBUS_INVALID_ARGUMENT ] || fail "a control byte in ifname: $args"
done
[ "$(status_of call '{"ifname":"wlan0","function":"kemi_wlan_ssid_get\nkemi_wlan_always_fail"}')" = $UBUS_INVALID_ARGUMENT ] \
  || fail "a newline in the function"
[ "$(peer_received)" = "$before" ] || fail "a refused call reached the peer"
[ "$(status_of connect '{"ifname":"wlan3"}')" = $UBUS_CONNECTION_FAILED ] || fail "connect without a control socket: $(cat /tmp/call.out)"
[ "$(status_of ctrl '{"ifname":"wlan3","command":"PING"}')" = $UBUS_CONNECTION_FAILED ] || fail "no control socket"
[ "$(status_of call '{"ifname":"wlan1","function":"kemi_wlan_slow_operation","object":"help_objlist 1\nms=4:3000\n"}')" = $UBUS_TIMEOUT ] \
  || fail "the bound passed: $(cat /tmp/call.out)"
# A status the daemon cannot give within the bound, held by another client's
# slow command: TIMEOUT too. The daemon answers a status first, so it is
# let finish the command above before the slow one is sent.
cli_path="$LD_LIBRARY_PATH:$sim"
LD_LIBRARY_PATH="$cli_path" "$build/tools/kemi_wlan_cli" status > /tmp/cli.out 2>&1 \
  || fail "the daemon's own status: $(cat /tmp/cli.out)"
LD_LIBRARY_PATH="$cli_path" "$build/tools/kemi_wlan_cli" --object $'help_objlist 1\nms=4:3000\n' kemi_wlan_slow_operation wlan1 > /tmp/cli.out 2>&1 &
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
ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_slow_operation","object":"help_objlist 1\nms=4:1800\n"}' \
  > /tmp/slow.out 2>&1 &
slow=$!
sleep 0.2
# While the long command runs: the bus lists, events flow, a status waits its turn.
start=$(date +%s%N)
ubusctl list kemi_wlan > /dev/null || fail "ubus list during a long command"
[ $(( ($(date +%s%N) - start) / 1000000 )) -lt 500 ] || fail "ubus list waited for the long command"
# The peer's event, sent through a control connection of the test's own,
# reaches ubus listen while the command still runs.
LD_LIBRARY_PATH="$cli_path" "$build/tools/kemi_wlan_cli" ctrl wlan0 SIM_EVENT hello there > /dev/null 2>&1
for _ in $(seq 20); do grep -q '"text":"hello there"' /tmp/listen.log && break; sleep 0.05; done
grep -Eq '"kemi_wlan.event": \{"ifname":"wlan0","level":3,"event":"hello","text":"hello there","time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2}"\}' /tmp/listen.log \
  || fail "no event at ubus listen during the long command: $(cat /tmp/listen.log)"
kill -0 "$slow" 2> /dev/null || fail "the long command ended before its event was seen"
ubusctl call kemi_wlan status > /dev/null || fail "a status after the long command"
# Its turn comes after the long command's 1.8 s (the long call's own process
# may still be exiting, so its end is read off the clock).
[ $(( ($(date +%s%N) - long_start) / 1000000 )) -ge 1750 ] || fail "the status was answered before the long command"
wait "$slow" || true
# A subscriber of the object gets a notification of the event's type, with
# the station's MAC; only this object's events.
ubusctl subscribe kemi_wlan > /tmp/subscribe.log 2>&1 &
subscriber=$!
for _ in $(seq 40); do "$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_EVENT ping" > /dev/null
  grep -q '"ping"' /tmp/subscribe.log && break; sleep 0.05; done
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_STA_CONNECT 02:00:00:00:00:09" > /dev/null
for _ in $(seq 40); do grep -q 'AP-STA-CONNECTED' /tmp/subscribe.log && break; sleep 0.05; done
tr -d '\n\t ' < /tmp/subscribe.log | grep -q '{"AP-STA-CONNECTED":{"ifname":"wlan0","level":3,"event":"AP-STA-CONNECTED","mac":"02:00:00:00:00:09","text":"AP-STA-CONNECTED02:00:00:00:00:09","time":"' \
  || fail "no notification of the station's connect: $(cat /tmp/subscribe.log)"
grep -q 'kemi_wlan.event' /tmp/subscribe.log && fail "the subscriber got the broadcast too"
# A word longer than a MAC is no station's MAC: its notification has none.
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_EVENT AP-STA-CONNECTED 02:00:00:00:00:0a:ff" > /dev/null
for _ in $(seq 40); do grep -q '0a:ff' /tmp/subscribe.log && break; sleep 0.05; done
long=$(tr -d '\n\t ' < /tmp/subscribe.log | grep -o '{"ifname":"wlan0"[^}]*"text":"AP-STA-CONNECTED02:00:00:00:00:0a:ff"[^}]*}')
[ -n "$long" ] && ! grep -q '"mac"' <<< "$long" || fail "a word longer than a MAC: $long"
ubusctl call kemi_wlan stations '{"ifname":"wlan0"}' | grep -q '02:00:00:00:00:09' || fail "the new station is not listed"

# Every event of a burst is one notification: 300 sent at once are 300 at
# the listener and 300 at the subscriber, each once.
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_FLOOD 300" > /dev/null
flood_seen() { tr -d ' \t\n' < "$1" | grep -o '"text":"FLOOD-[0-9]*"' | sort | uniq -c | awk '$1 == 1' | wc -l; }
for _ in $(seq 100); do
  [ "$(flood_seen /tmp/listen.log)" = 300 ] && [ "$(flood_seen /tmp/subscribe.log)" = 300 ] && break; sleep 0.05
done
sleep 0.2  # none more than once
for log in /tmp/listen.log /tmp/subscribe.log; do
  [ "$(flood_seen "$log")" = 300 ] && [ "$(tr -d ' \t\n' < "$log" | grep -o '"text":"FLOOD-[0-9]*"' | wc -l)" = 300 ] \
    || fail "a burst of 300 events at $log: $(flood_seen "$log") seen once"
done
# An unpaced event flood from the peer delays no call by much more than a
# call takes here without it.
base=0
for _ in $(seq 5); do
  start=$(ms_now); ubusctl call kemi_wlan status > /dev/null || fail "a call before the flood"
  took=$(( $(ms_now) - start )); [ "$took" -gt "$base" ] && base=$took
done
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_FLOOD 30000" > /dev/null &
flood=$!
worst=0
for _ in $(seq 15); do
  start=$(ms_now); ubusctl call kemi_wlan status > /dev/null || fail "a call beside the flood"
  took=$(( $(ms_now) - start )); [ "$took" -gt "$worst" ] && worst=$took
done
kill -0 "$flood" 2> /dev/null || echo "ubus_test: the flood ended before the calls did"
wait "$flood" || true
[ "$worst" -lt $((150 + 2 * base)) ] || fail "a call beside an event flood took $worst ms (without it $base ms)"
kill "$subscriber" 2> /dev/null || true

kill "$peer"; wait "$peer" 2> /dev/null || true
for _ in $(seq 60); do grep -q '"text":"peer gone"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"ifname":"wlan0","event":"peer gone","text":"peer gone"' /tmp/listen.log || fail "no peer gone: $(cat /tmp/listen.log)"
"$sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
for _ in $(seq 60); do grep -q '"text":"peer back"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"ifname":"wlan0","event":"peer back","text":"peer back"' /tmp/listen.log || fail "no peer back: $(cat /tmp/listen.log)"
# The control socket's file replaced while its peer still runs: the bridge
# moves to the new peer (peer gone, peer back) and takes its events.
marks() { grep -c "\"text\":\"peer $1\"" /tmp/listen.log; }
gone_before=$(marks gone) back_before=$(marks back)
"$sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer2.log 2>&1 &
peer2=$!
for _ in $(seq 80); do [ "$(marks back)" -gt "$back_before" ] && break; sleep 0.05; done
[ "$(marks gone)" -gt "$gone_before" ] && [ "$(marks back)" -gt "$back_before" ] \
  || fail "a replaced control socket: $(tail -5 /tmp/listen.log)"
"$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_EVENT from-the-new-peer" > /dev/null
for _ in $(seq 40); do grep -q '"text":"from-the-new-peer"' /tmp/listen.log && break; sleep 0.05; done
grep -q '"text":"from-the-new-peer"' /tmp/listen.log || fail "no event of the new peer: $(tail -5 /tmp/listen.log)"
kill -KILL "$peer"; wait "$peer" 2> /dev/null || true  # its exit would remove the new peer's file
peer=$peer2
# A peer killed outright leaves its file: the bridge's next look finds it
# dead (no read fails: the kernel tells a datagram client only at a send),
# within about its second; a peer started again there is back.
gone_before=$(marks gone) back_before=$(marks back)
kill -KILL "$peer"; wait "$peer" 2> /dev/null || true
start=$(ms_now)
for _ in $(seq 60); do [ "$(marks gone)" -gt "$gone_before" ] && break; sleep 0.05; done
[ "$(marks gone)" -gt "$gone_before" ] || fail "no peer gone for a killed peer whose file stays"
[ $(( $(ms_now) - start )) -lt 2500 ] || fail "a killed peer was found gone after $(( $(ms_now) - start )) ms"
"$sim/kemi_ctrl_peer" /var/run/hostapd/wlan0 > /tmp/peer.log 2>&1 &
peer=$!
for _ in $(seq 60); do [ "$(marks back)" -gt "$back_before" ] && break; sleep 0.05; done
[ "$(marks back)" -gt "$back_before" ] || fail "no peer back after a killed peer"
kill "$listen" 2> /dev/null || true

# ubusd restarted: the bridge is back within 5 s.
kill "$ubusd"; wait "$ubusd" 2> /dev/null || true
ubusdStart
back=0
for _ in $(seq 50); do ubusctl call kemi_wlan status > /dev/null 2>&1 && { back=1; break; }; sleep 0.1; done
[ "$back" = 1 ] || fail "the bridge did not come back after ubusd's restart"
[ "$(grep -c 'lost the bus' /tmp/bridge.log)" = 1 ] && [ "$(grep -c 'registered kemi_wlan again' /tmp/bridge.log)" = 1 ] \
  || fail "not one line for the loss and one for the registration: $(cat /tmp/bridge.log)"

# The ACL: a member of the group gets status, not call; others get neither.
if [ "$other_users" = 1 ]; then
  mkdir -m 0755 /tmp/ubus-bin && cp "$prefix/bin/ubus" /tmp/ubus-bin/ && cp -L "$prefix"/lib/*.so* /tmp/ubus-bin/
  chmod -R a+rX /tmp/ubus-bin
  as() { setpriv --reuid "$1" --regid "$2" --clear-groups env LD_LIBRARY_PATH=/tmp/ubus-bin /tmp/ubus-bin/ubus -s "$sock" "${@:3}"; }
  denied() { local s=0; as "$@" > /dev/null 2>&1 || s=$?; [ $(( (256 - s) % 256 )) = $UBUS_PERMISSION_DENIED ]; }
  chmod 0777 "$sock"
  as 12345 4242 call kemi_wlan status > /tmp/member.out 2>&1 || fail "a member was denied status: $(cat /tmp/member.out)"
  as 12345 4242 call kemi_wlan radios > /dev/null || fail "a member was denied radios"
  as 12345 4242 call kemi_wlan stations '{"ifname":"wlan0"}' > /dev/null || fail "a member was denied stations"
  # A member may listen to the events and subscribe to the object.
  as 12345 4242 listen kemi_wlan.event > /tmp/member-listen.log 2>&1 &
  member_listen=$!
  as 12345 4242 subscribe kemi_wlan > /tmp/member-subscribe.log 2>&1 &
  member_subscribe=$!
  for _ in $(seq 40); do
    "$sim/kemi_ctrl_peer" --send /var/run/hostapd/wlan0 "SIM_EVENT for members" > /dev/null
    grep -q 'for members' /tmp/member-listen.log && grep -q 'for members' /tmp/member-subscribe.log && break
    sleep 0.1
  done
  kill "$member_listen" "$member_subscribe" 2> /dev/null || true
  grep -q '"text":"for members"' /tmp/member-listen.log || fail "a member cannot listen: $(cat /tmp/member-listen.log)"
  grep -q '"text":"for members"' /tmp/member-subscribe.log || fail "a member cannot subscribe: $(cat /tmp/member-subscribe.log)"
  denied 12345 4242 call kemi_wlan connect '{"ifname":"wlan0"}' || fail "a member was let connect"
  denied 12345 4242 call kemi_wlan call '{"ifname":"wlan0","function":"kemi_wlan_ssid_get"}' || fail "a member was let call"
  denied 12345 4242 call kemi_wlan kick '{"ifname":"wlan0","mac":"02:00:00:00:00:01"}' || fail "a member was let kick"
  # A member's flood of status calls beside root's: root's are all answered,
  # the member's beyond its share refused at once.
  flooders=()
  for _ in $(seq 12); do
    ( end=$(( $(ms_now) + 3000 )); while [ "$(ms_now)" -lt "$end" ]; do
        for _ in $(seq 20); do
          ( s=0; as 12345 4242 call kemi_wlan status > /dev/null 2>&1 || s=$?; echo $(( (256 - s) % 256 )) >> /tmp/member-statuses ) &
        done; wait; done ) &
    flooders+=($!)
  done
  sleep 0.5
  for i in $(seq 20); do
    ubusctl call kemi_wlan status > /dev/null 2>&1 || fail "root's call $i failed beside a member's flood"
  done
  wait "${flooders[@]}"
  grep -qx "$UBUS_NO_MEMORY" /tmp/member-statuses || fail "the member's calls beyond its share were not refused: $(sort /tmp/member-statuses | uniq -c)"
  grep -qx 0 /tmp/member-statuses || fail "none of the member's calls was answered: $(sort /tmp/member-statuses | uniq -c)"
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

# A call whose request cannot be sent within its bound, the daemon busy and
# its backlog full, is TIMEOUT at that bound (a bridge with a bound of 1.5 s).
kill "$bridge"; wait "$bridge" 2> /dev/null || true
KEMI_WLAN_REPLY_TIMEOUT_MS=1500 "$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bounded-bridge.log 2>&1 &
bridge=$!
for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
daemon_hold /tmp/backlog-go
python3 - <<'PY' &
import socket, time
held = []
while True:  # until the backlog takes no more
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect("/var/run/kemi_command_socket")
    except BlockingIOError:
        break
    held.append(s)
open("/tmp/backlog-full", "w").write(str(len(held)))
time.sleep(10)
PY
filler=$!
for _ in $(seq 100); do [ -s /tmp/backlog-full ] && break; sleep 0.05; done
start=$(ms_now)
[ "$(status_of call '{"ifname":"wlan0","function":"kemi_wlan_ssid_get"}')" = $UBUS_TIMEOUT ] \
  || fail "a call beside a full backlog ($(cat /tmp/backlog-full) held): $(cat /tmp/call.out)"
took=$(( $(ms_now) - start ))
[ "$took" -ge 1400 ] && [ "$took" -lt 4000 ] || fail "a call beside a full backlog ended after $took ms, its bound 1.5 s"
kill "$filler" 2> /dev/null || true
: > /tmp/backlog-go
wait "$held" || true
kill "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
echo "ubus_test: passed"
