#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The uci-defaults script that names the wifi-ifaces as the daemon serves
# them, against small /etc/config/wireless fixtures (in `uci show` form) and
# a stand-in uci: names already set are kept, missing ones set by each
# radio's own number, a radio whose names another radio holds left alone,
# a second run changes nothing, and with nothing to name yet it fails, so
# that it runs again at the next boot.
#   uci_defaults_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "uci_defaults_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
# The stand-in: show, get, set and commit over the fixture (show fails
# without one, as uci does without /etc/config/wireless); each commit logged.
cat > "$work/bin/uci" <<'UCI'
#!/usr/bin/env bash
set -euo pipefail
[ "$1" = -q ] && shift
config=$UCI_FIXTURE
case "$1" in
  show) cat "$config" 2> /dev/null ;;
  get) line=$(grep -m1 "^$2=" "$config" || true); [ -n "$line" ] || exit 1; value=${line#*=}; value=${value#\'}; echo "${value%\'}" ;;
  set) key=${2%%=*}; value=${2#*=}
    if grep -q "^$key=" "$config"; then sed -i "s|^$key=.*|$key='$value'|" "$config"; else echo "$key='$value'" >> "$config"; fi ;;
  commit) echo "commit $2" >> "$UCI_LOG" ;;
  *) exit 1 ;;
esac
UCI
printf '#!/bin/sh\necho "$*" >> "$LOGGER_LOG"\n' > "$work/bin/logger"
chmod +x "$work/bin/uci" "$work/bin/logger"
run() {
  env PATH="$work/bin:$PATH" UCI_FIXTURE="$work/wireless" UCI_LOG="$work/log" LOGGER_LOG="$work/logger" \
    sh "$source/init/uci-defaults/90-kemi-wlan-ifnames"
}
get() { env UCI_FIXTURE="$work/wireless" "$work/bin/uci" -q get "$1" || true; }
# A fixture: "device..." then "iface:device[:ifname]..." (the file's order).
fixture() {
  : > "$work/wireless"
  local word
  for word in "$@"; do
    case "$word" in
      *:*) IFS=: read -r iface device ifname <<< "$word"
        printf "wireless.%s=wifi-iface\nwireless.%s.device='%s'\nwireless.%s.mode='ap'\n" "$iface" "$iface" "$device" "$iface" \
          >> "$work/wireless"
        [ -z "$ifname" ] || printf "wireless.%s.ifname='%s'\n" "$iface" "$ifname" >> "$work/wireless" ;;
      *) printf "wireless.%s=wifi-device\nwireless.%s.type='mac80211'\n" "$word" "$word" >> "$work/wireless" ;;
    esac
  done
}
# Each case: the fixture, then "iface=expected-ifname" ("iface=" for none).
cases=(
  "stock|radio0 radio1 default_radio0:radio0 guest:radio0 default_radio1:radio1:wlan1 mesh:radio1|default_radio0=wlan0 guest=wlan0-1 default_radio1=wlan1 mesh=wlan1-1"
  "radio1 first|radio1 radio0 a:radio1 b:radio0|a=wlan1 b=wlan0"
  "own numbers, a gap, an unnumbered device|radio2 phy0 radio0 a:radio2 b:phy0 c:radio0|a=wlan2 b=wlan1 c=wlan0"
  "another radio holds wlan0|radio0 radio1 a:radio0 b:radio1:wlan0 c:radio1|a= b=wlan0 c=wlan1"
  "another radio holds an extra BSS of wlan2|radio0 radio2 a:radio0:wlan2-1 b:radio2|a=wlan2-1 b="
  "a seventh device|radio0 radio1 radio2 radio3 radio4 radio5 radio6 wifi7 a:radio5 b:radio6 c:wifi7|a=wlan5 b= c="
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name words expected <<< "$entry"
  # shellcheck disable=SC2086
  fixture $words
  : > "$work/log"
  : > "$work/logger"
  cp "$work/wireless" "$work/before"
  run || fail "$name: the script failed"
  for want in $expected; do
    iface=${want%%=*}
    [ "$(get "wireless.$iface.ifname")" = "${want#*=}" ] ||
      fail "$name: $iface is '$(get "wireless.$iface.ifname")', not '${want#*=}': $(cat "$work/wireless")"
  done
  if cmp -s "$work/wireless" "$work/before"; then commits=""; else commits="commit wireless"; fi
  [ "$(cat "$work/log")" = "$commits" ] || fail "$name: commits '$(cat "$work/log")', not '$commits'"
  cp "$work/wireless" "$work/after-first"
  : > "$work/log"
  run || fail "$name: the second run failed"
  cmp -s "$work/wireless" "$work/after-first" && [ ! -s "$work/log" ] || fail "$name: a second run changed something"
  case "$name" in
    "another radio holds wlan0") grep -q "wifi-device radio0: wlan0 is another radio's interface" "$work/logger" ||
      fail "$name: no line for the radio left alone: $(cat "$work/logger")" ;;
  esac
done

# Too early: no wireless configuration, or one without a wifi-device yet.
rm -f "$work/wireless"
status=0
run || status=$?
[ "$status" != 0 ] || fail "no /etc/config/wireless: exit 0, so it would never run again"
fixture
status=0
run || status=$?
[ "$status" != 0 ] || fail "no wifi-device: exit 0, so it would never run again"
echo "uci_defaults_test: passed"
