#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kemi_wlan_ubus against hostile control peers and many users, on a private
# ubusd in the sandbox: a station list past the bus's message cap, peers
# whose STA commands are unknown or repeat a MAC, keys that are not UTF-8,
# stations leaving during a walk, a silent and a slow peer beside root's
# calls, a peer's event dressed as the bridge's own, the text rule's round
# trip, a further interface's events, and 32 members with full shares
# beside root.
#   ubus_hostile_test.sh BUILD_DIR UBUS_PREFIX [SIM_DIR]
set -euo pipefail
source "$(dirname "$0")/bus_env.sh"
fail() { echo "ubus_hostile_test: $*" >&2; exit 1; }
peer() { "$sim/kemi_ctrl_peer" "$@" > "/tmp/peer-$(basename "${@: -1}").log" 2>&1 & }
peerSend() { "$sim/kemi_ctrl_peer" --send "$@" > /dev/null; }
json() { python3 -c "import json,sys; d=json.load(open('/tmp/call.out')); $1"; }

# Members of the read-only group: 33 of them (uid 13000 on), for full shares.
other_users=0
if setpriv --reuid 12345 --regid 12345 --clear-groups true 2> /dev/null; then
  other_users=1
  cp /etc/group /tmp/group && printf 'kemiwlan:x:4242:\n' >> /tmp/group && mount --bind /tmp/group /etc/group
  cp /etc/passwd /tmp/passwd
  for i in $(seq 0 32); do printf 'm%d:x:%d:4242::/tmp:/bin/sh\n' "$i" $((13000 + i)) >> /tmp/passwd; done
  mount --bind /tmp/passwd /etc/passwd
fi
mkdir -p "$acl" /var/run/hostapd
sed "s/@KEMI_UBUS_ACL_GROUP@/kemiwlan/" "$(dirname "$0")/../../init/ubus/kemi_wlan.json.in" > "$acl/kemi_wlan.json"
chmod 0644 "$acl/kemi_wlan.json"
"$prefix/sbin/ubusd" -s "$sock" -A "$acl" > /tmp/ubusd.log 2>&1 &
ubusd=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
chmod 0777 "$sock"

peer --stations 256 --station-size 3000 /var/run/hostapd/wlan0
peer --stations 3 --sta-unknown /var/run/hostapd/wlan1
peer --stations 3 --sta-repeat --odd-keys /var/run/hostapd/wlan2
peer --stations 40 /var/run/hostapd/wlan3
peer --silent /var/run/hostapd/wlan4
peer --stations 5 --delay-ms 500 /var/run/hostapd/wlan5
peer --stations 1 /var/run/hostapd/wlan0-1
peer --stations 4 --sta-fail-after 4 /var/run/hostapd/wlan1-1
peer --events-before-reply 2 /var/run/hostapd/wlan2-1
peer --stations 1 --delay-ms 100 /var/run/hostapd/wlan3-1
peer --status-extra 'empty=\nnamed=x\n' /var/run/hostapd/wlan4-1
for f in wlan0 wlan1 wlan2 wlan3 wlan4 wlan5 wlan0-1 wlan1-1 wlan2-1 wlan3-1 wlan4-1; do
  for _ in $(seq 100); do [ -S "/var/run/hostapd/$f" ] && break; sleep 0.05; done
done
"$build/kemi_wlan_daemon" > /tmp/daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
"$build/bus/kemi_wlan_ubus" -s "$sock" > /tmp/bridge.log 2>&1 &
bridge=$!
for _ in $(seq 100); do ubusctl list kemi_wlan > /dev/null 2>&1 && break; sleep 0.05; done
id_before=$(ubusctl list -v kemi_wlan | head -n 1)

# 256 stations of 3 KB: past the bus's cap, so the list stops before it and
# says so; the bridge stays on the bus under the same id.
ubusctl call kemi_wlan stations '{"ifname":"wlan0"}' > /tmp/call.out || fail "a large list: $(cat /tmp/call.out)"
json 'assert d["truncated"] is True and 10 < len(d["stations"]) < 256, (d.get("truncated"), len(d["stations"]))' \
  || fail "the large list is not truncated"
[ "$(stat -c %s /tmp/call.out)" -lt $((4 * 128 * 1024)) ] || fail "a reply of $(stat -c %s /tmp/call.out) bytes"
ubusctl call kemi_wlan status > /dev/null || fail "a call after the large list"
[ "$(ubusctl list -v kemi_wlan | head -n 1)" = "$id_before" ] || fail "the object's id moved: $(ubusctl list -v kemi_wlan | head -n 1)"
grep -q 'lost the bus' /tmp/bridge.log && fail "the bridge lost the bus: $(cat /tmp/bridge.log)"

# Only what the peer said: unknown STA commands are NOT_SUPPORTED; a
# repeated MAC ends the list; keys made valid UTF-8 and written once, a
# number past 64 bits kept as text, a key without a value left out.
[ "$(status_of stations '{"ifname":"wlan1"}')" = $UBUS_NOT_SUPPORTED ] || fail "unknown STA commands: $(cat /tmp/call.out)"
ubusctl call kemi_wlan stations '{"ifname":"wlan2"}' > /tmp/call.out || fail "a repeating peer: $(cat /tmp/call.out)"
json 's=d["stations"]; assert len(s) == 1, s; s=s[0]
assert s["k\\xE9\\xFF"] == "odd" and s["dup"] == 1 and s["wide"] == 4294967296, s
assert s["big"] == "123456789012345678901234567890" and "empty" not in s, s' || fail "odd keys: $(cat /tmp/call.out)"
[ "$(grep -o '"dup"' /tmp/call.out | wc -l)" = 1 ] || fail "a repeated key written more than once"
# A peer that sends events just before its reply: ctrl answers the reply.
ubusctl call kemi_wlan ctrl '{"ifname":"wlan2-1","command":"PING"}' > /tmp/call.out || fail "ctrl beside events: $(cat /tmp/call.out)"
json 'assert d["reply"] == "PONG\n", d' || fail "ctrl answered an event: $(cat /tmp/call.out)"
# A key without a value is left out of ctrl's fields, as of a station.
ubusctl call kemi_wlan ctrl '{"ifname":"wlan4-1","command":"STATUS","parse":true}' > /tmp/call.out || fail "ctrl STATUS: $(cat /tmp/call.out)"
json 'f=d["fields"]; assert f["named"] == "x" and "empty" not in f and f["state"] == "ENABLED", f' \
  || fail "a key without a value in ctrl's fields: $(cat /tmp/call.out)"
# A peer that ends its list with FAIL, as some hostapd versions do: the list
# is whole, each station once.
ubusctl call kemi_wlan stations '{"ifname":"wlan1-1"}' > /tmp/call.out || fail "a list ended by FAIL: $(cat /tmp/call.out)"
json 'm=[s["mac"] for s in d["stations"]]; assert m == ["02:00:00:00:00:%02x" % i for i in range(1, 5)], m
assert "truncated" not in d, d' || fail "a list ended by FAIL: $(cat /tmp/call.out)"

# Stations leaving during walks: every one that stays is listed, or the
# call fails; never a partial list as whole.
( for i in $(seq 21 40); do
    peerSend /var/run/hostapd/wlan3 "SIM_STA_DISCONNECT $(printf '02:00:00:00:00:%02x' "$i")"; sleep 0.02
  done ) &
leaving=$!
walks=0 whole=0
while kill -0 "$leaving" 2> /dev/null || [ "$walks" = 0 ]; do
  walks=$((walks + 1))
  if ubusctl call kemi_wlan stations '{"ifname":"wlan3"}' > /tmp/call.out 2>&1; then
    json 'm={s["mac"] for s in d["stations"]}
assert all("02:00:00:00:00:%02x" % i in m for i in range(1, 21)), sorted(m)' || fail "a station that stayed is missing: $(cat /tmp/call.out)"
    whole=$((whole + 1))
  fi
done
wait "$leaving"
[ "$whole" -gt 0 ] || fail "no walk of $walks gave a list"

# A silent and a slow peer hold only their own callers: root's status,
# radios and up are answered as without them.
worst() {
  local w=0 start took
  for _ in $(seq 8); do
    for args in status radios 'up {"ifname":"wlan0"}'; do
      start=$(ms_now)
      # shellcheck disable=SC2086
      ubusctl call kemi_wlan $args > /dev/null || fail "root's $args"
      took=$(( $(ms_now) - start )); [ "$took" -gt "$w" ] && w=$took
    done
  done
  echo "$w"
}
ubusctl call kemi_wlan connect '{"ifname":"wlan0"}' > /dev/null
alone=$(worst)
holders=()
for _ in $(seq 4); do
  ( ubusctl call kemi_wlan stations '{"ifname":"wlan4"}' > /dev/null 2>&1 ) & holders+=($!)
  ( ubusctl call kemi_wlan stations '{"ifname":"wlan5"}' > /dev/null 2>&1 ) & holders+=($!)
  ( ubusctl call kemi_wlan ctrl '{"ifname":"wlan4","command":"PING"}' > /dev/null 2>&1 ) & holders+=($!)
done
sleep 0.3
beside=$(worst)
kill "${holders[@]}" 2> /dev/null || true
[ "$beside" -le $((2 * alone + 50)) ] || fail "root's calls took $beside ms beside slow radios, $alone ms alone"
# A peer that never answers: TIMEOUT after its exchange's second, not the call's 30 s.
for _ in $(seq 100); do [ "$(status_of ctrl '{"ifname":"wlan4","command":"PING"}')" = $UBUS_TIMEOUT ] && break; done
start=$(ms_now)
[ "$(status_of stations '{"ifname":"wlan4"}')" = $UBUS_TIMEOUT ] || fail "a silent peer's stations: $(cat /tmp/call.out)"
[ $(( $(ms_now) - start )) -lt 2500 ] || fail "a silent peer held stations $(( $(ms_now) - start )) ms"

# A peer's event never reads as the bridge's own, and a first word that is
# not a plain token is no notification type.
ubusctl subscribe kemi_wlan > /tmp/subscribe.log 2>&1 &
subscriber=$!
for _ in $(seq 40); do peerSend /var/run/hostapd/wlan2 "SIM_EVENT ready"; grep -q '"ready"' /tmp/subscribe.log && break; sleep 0.05; done
peerSend /var/run/hostapd/wlan2 "SIM_RAW <-1>peer gone"
peerSend /var/run/hostapd/wlan2 $'SIM_RAW <3>\xff\x1b[31mred x'
peerSend /var/run/hostapd/wlan2 "SIM_EVENT end"
for _ in $(seq 40); do grep -q '"end"' /tmp/subscribe.log && break; sleep 0.05; done
python3 - /tmp/subscribe.log <<'PY' || fail "the peer's own-looking events: $(cat /tmp/subscribe.log)"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
decoder, at, notes = json.JSONDecoder(), 0, []
while True:
    at = text.find("{", at)
    if at < 0:
        break
    note, at = decoder.raw_decode(text, at)
    notes.append(note)
types = [t for n in notes for t in n]
assert "peer gone" not in types, types
assert types.count("event") == 2, types
assert all(t.replace("-", "").replace("_", "").replace(".", "").isalnum() or t == "event" for t in types), types
PY

# A further interface's station event reaches a subscriber with its own name.
peerSend /var/run/hostapd/wlan0-1 "SIM_STA_CONNECT 02:00:00:00:01:99"
for _ in $(seq 60); do grep -q '02:00:00:00:01:99' /tmp/subscribe.log && break; sleep 0.05
  peerSend /var/run/hostapd/wlan0-1 "SIM_STA_DISCONNECT 02:00:00:00:01:99"
  peerSend /var/run/hostapd/wlan0-1 "SIM_STA_CONNECT 02:00:00:00:01:99"; done
tr -d '\n\t ' < /tmp/subscribe.log | grep -q '{"AP-STA-CONNECTED":{"ifname":"wlan0-1","level":3,"event":"AP-STA-CONNECTED","mac":"02:00:00:00:01:99"' \
  || fail "no event of wlan0-1: $(cat /tmp/subscribe.log)"
kill "$subscriber" 2> /dev/null || true

# The text rule goes back: every byte 0x01-0xFF (and the four characters
# \xE9 beside the byte) in an SSID, as an object's text, comes back as the
# same text, and that text given again as the object gives it once more.
python3 - > /tmp/objects.json <<'PY'
import json
def made(raw):
    out, i = [], 0
    while i < len(raw):
        for n in (1, 2, 3, 4):
            try:
                if len(raw[i:i + n].decode("utf-8")) == 1:
                    break
            except UnicodeDecodeError:
                pass
        else:
            n = 0
        if raw[i] == 0x5C:
            out.append("\\\\")
            i += 1
        elif n == 0:
            out.append("\\x%02X" % raw[i])
            i += 1
        else:
            out.append(raw[i:i + n].decode("utf-8"))
            i += n
    return "".join(out)
values = [bytes(range(b, min(b + 32, 256))) for b in range(1, 256, 32)] + [b"\\xE9\xE9"]
for value in values:  # an SSID holds 32 bytes
    raw = b"help_objlist 1\nssid=%d:" % len(value) + value + b"\n"
    print(json.dumps({"ifname": "wlan1", "function": "kemi_wlan_ssid_set", "object": made(raw)}))
PY
while read -r object; do
  ubusctl call kemi_wlan call "$object" > /tmp/call.out || fail "the bytes' SSID: $object: $(cat /tmp/call.out)"
  python3 -c 'import json,sys; a=json.loads(sys.argv[1])["object"]; b=json.load(open("/tmp/call.out"))["text"]; assert a == b, (a, b)' \
    "$object" || fail "the text does not come back as it went: $object: $(cat /tmp/call.out)"
  again=$(python3 -c 'import json,sys; o=json.loads(sys.argv[1]); o["object"]=json.load(open("/tmp/call.out"))["text"]; print(json.dumps(o))' "$object")
  ubusctl call kemi_wlan call "$again" | cmp -s - /tmp/call.out || fail "the text given back is not the same object: $again"
done < /tmp/objects.json

# 32 members each with a full share (16 calls held behind a slow call of
# root's, and a 17th refused at once), and a 33rd member beside them: root's
# 100 calls are all answered.
if [ "$other_users" = 1 ]; then
  mkdir -m 0755 /tmp/ubus-bin && cp "$prefix/bin/ubus" /tmp/ubus-bin/ && cp -L "$prefix"/lib/*.so* /tmp/ubus-bin/
  chmod -R a+rX /tmp/ubus-bin
  as() { setpriv --reuid "$1" --regid 4242 --clear-groups env LD_LIBRARY_PATH=/tmp/ubus-bin /tmp/ubus-bin/ubus -s "$sock" "${@:2}"; }
  # Root's call waiting beside a member's is taken first: the daemon held by
  # a command of its own, a member's status sent to it, then another member's
  # status and root's call of 300 ms waiting in the lane, both new to the
  # round: the second member's answer comes after root's 300 ms, not at once.
  daemon_hold /tmp/lane-go
  as 13000 call kemi_wlan status > /dev/null 2>&1 &
  first=$!
  sleep 1  # the lane has sent it and waits on the daemon
  ( as 13001 call kemi_wlan status > /dev/null 2>&1; echo "member $(ms_now)" >> /tmp/order ) &
  member=$!
  sleep 1
  ( ubusctl call kemi_wlan call '{"ifname":"wlan2","function":"kemi_wlan_slow_operation","object":"help_objlist 1\nms=3:300\n"}' \
      > /dev/null 2>&1; echo "root $(ms_now)" >> /tmp/order ) &
  rootCall=$!
  sleep 0.5
  go=$(ms_now)
  : > /tmp/lane-go
  wait "$held" "$first" "$member" "$rootCall" || true
  waited=$(( $(sed -n 's/^member //p' /tmp/order) - go ))
  [ "$waited" -ge 250 ] && grep -q '^root ' /tmp/order || fail "root's call beside a member's: the member's came $waited ms after the go"
  # Turns on a radio's lane: a member with 10 calls waiting holds another
  # member's call back by at most one of its own (each takes the slow peer's
  # three exchanges); in the order they came it would wait for all ten.
  start=$(ms_now)
  as 13002 call kemi_wlan stations '{"ifname":"wlan3-1"}' > /dev/null || fail "a member's stations"
  one=$(( $(ms_now) - start ))
  many=()
  for _ in $(seq 10); do as 13002 call kemi_wlan stations '{"ifname":"wlan3-1"}' > /dev/null 2>&1 & many+=($!); done
  sleep 0.3
  start=$(ms_now)
  as 13003 call kemi_wlan stations '{"ifname":"wlan3-1"}' > /dev/null || fail "the other member's stations"
  other=$(( $(ms_now) - start ))
  wait "${many[@]}" || true
  [ "$other" -le $(( 3 * one + 100 )) ] || fail "a member's call behind another's ten took $other ms, one alone $one ms"
  # Served in one round, a member with a second call waiting is served again
  # in the next, not a round behind: its two answers come two calls apart
  # (the other member's one and its own), not three.
  many=()
  for _ in $(seq 10); do as 13002 call kemi_wlan stations '{"ifname":"wlan3-1"}' > /dev/null 2>&1 & many+=($!); done
  sleep 0.3
  : > /tmp/pair
  pair=()
  for _ in 1 2; do ( as 13003 call kemi_wlan stations '{"ifname":"wlan3-1"}' > /dev/null 2>&1; ms_now >> /tmp/pair ) & pair+=($!); done
  wait "${many[@]}" "${pair[@]}" || true
  gap=$(( $(sort -n /tmp/pair | tail -1) - $(sort -n /tmp/pair | head -1) ))
  [ "$gap" -le $(( 5 * one / 2 )) ] || fail "a member's second call came $gap ms after its first, one call $one ms"
  # The shares: the daemon held until every member's 17th call has been
  # refused (so its 16 wait), then a 33rd member beside them takes the place
  # of one waiting call; root's 100 calls are all answered.
  ubusctl call kemi_wlan call '{"ifname":"wlan1","function":"kemi_wlan_slow_operation","object":"help_objlist 2\nms=5:30000\nuntil=14:/tmp/shares-go\n"}' \
    > /dev/null 2>&1 &
  slow=$!
  daemon_held /tmp/shares-go
  members=()
  for m in $(seq 0 31); do
    for _ in $(seq 17); do
      ( s=0; as $((13000 + m)) call kemi_wlan status > /dev/null 2>&1 || s=$?; echo "$m $(( (256 - s) % 256 ))" >> /tmp/members ) &
      members+=($!)
    done
  done
  for _ in $(seq 400); do [ "$(grep -c " $UBUS_NO_MEMORY\$" /tmp/members 2> /dev/null)" -ge 32 ] && break; sleep 0.05; done
  [ "$(grep -c " $UBUS_NO_MEMORY\$" /tmp/members)" = 32 ] || fail "the members' 17th calls: $(sort /tmp/members | uniq -c | head)"
  ( s=0; as 13032 call kemi_wlan status > /dev/null 2>&1 || s=$?; echo "33rd $(( (256 - s) % 256 ))" >> /tmp/members ) &
  newcomer=$!
  for _ in $(seq 100); do [ "$(grep -c " $UBUS_NO_MEMORY\$" /tmp/members)" -ge 33 ] && break; sleep 0.05; done
  for _ in $(seq 100); do ubusctl call kemi_wlan radios > /dev/null 2>&1 || echo failed >> /tmp/root-failed; done &
  roots=$!
  sleep 0.5
  : > /tmp/shares-go
  wait "$roots" "$slow" "$newcomer" "${members[@]}" || true
  [ ! -s /tmp/root-failed ] || fail "root's calls failed beside 32 members' full shares: $(wc -l < /tmp/root-failed)"
  # Exactly the share: 16 of each member's answered and its 17th refused at
  # once; the newcomer answered in the place of one member's newest.
  [ "$(grep -c '^33rd 0$' /tmp/members)" = 1 ] || fail "the 33rd member: $(grep 33rd /tmp/members)"
  [ "$(grep -c " $UBUS_NO_MEMORY\$" /tmp/members)" = 33 ] && [ "$(grep -c ' 0$' /tmp/members)" = $((32 * 16 - 1 + 1)) ] \
    || fail "the shares: $(sort /tmp/members | uniq -c | sort -rn | head -3)"
  for m in $(seq 0 31); do
    [ "$(grep -c "^$m 0\$" /tmp/members)" -ge 15 ] || fail "member $m: $(grep "^$m " /tmp/members | sort | uniq -c)"
  done
fi
for _ in $(seq 100); do ubusctl call kemi_wlan radios > /dev/null || fail "root's radios beside 32 members"; done
[ "$(ubusctl list -v kemi_wlan | head -n 1)" = "$id_before" ] || fail "the object's id moved"
kill "$bridge" "$daemon" "$ubusd" 2> /dev/null || true
echo "ubus_hostile_test: passed"
