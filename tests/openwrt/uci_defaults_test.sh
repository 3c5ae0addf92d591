#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The uci-defaults script that names the wifi-ifaces as the daemon serves
# them, against a small /etc/config/wireless (in `uci show` form) and a
# stand-in uci: names already set are kept, missing ones set in the order of
# the radios, and a second run changes nothing.
#   uci_defaults_test.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "uci_defaults_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
# The stand-in: show, get, set and commit over the fixture; each commit logged.
cat > "$work/bin/uci" <<'UCI'
#!/usr/bin/env bash
set -euo pipefail
[ "$1" = -q ] && shift
config=$UCI_FIXTURE
case "$1" in
  show) cat "$config" ;;
  get) line=$(grep -m1 "^$2=" "$config" || true); [ -n "$line" ] || exit 1; value=${line#*=}; value=${value#\'}; echo "${value%\'}" ;;
  set) key=${2%%=*}; value=${2#*=}
    if grep -q "^$key=" "$config"; then sed -i "s|^$key=.*|$key='$value'|" "$config"; else echo "$key='$value'" >> "$config"; fi ;;
  commit) echo "commit $2" >> "$UCI_LOG" ;;
  *) exit 1 ;;
esac
UCI
chmod +x "$work/bin/uci"
cat > "$work/wireless" <<'FIXTURE'
wireless.radio0=wifi-device
wireless.radio0.type='mac80211'
wireless.radio1=wifi-device
wireless.radio1.type='mac80211'
wireless.default_radio0=wifi-iface
wireless.default_radio0.device='radio0'
wireless.default_radio0.mode='ap'
wireless.guest=wifi-iface
wireless.guest.device='radio0'
wireless.guest.mode='ap'
wireless.default_radio1=wifi-iface
wireless.default_radio1.device='radio1'
wireless.default_radio1.ifname='wlan1'
wireless.mesh=wifi-iface
wireless.mesh.device='radio1'
FIXTURE
run() { env PATH="$work/bin:$PATH" UCI_FIXTURE="$work/wireless" UCI_LOG="$work/log" sh "$source/init/uci-defaults/90-kemi-wlan-ifnames"; }
: > "$work/log"
run || fail "the script failed"
get() { env UCI_FIXTURE="$work/wireless" "$work/bin/uci" -q get "$1"; }
[ "$(get wireless.default_radio0.ifname)" = wlan0 ] || fail "the first radio's first wifi-iface: $(cat "$work/wireless")"
[ "$(get wireless.guest.ifname)" = wlan0-1 ] || fail "its second: $(cat "$work/wireless")"
[ "$(get wireless.default_radio1.ifname)" = wlan1 ] || fail "a name already set was changed"
[ "$(get wireless.mesh.ifname)" = wlan1-1 ] || fail "the second radio's further wifi-iface: $(cat "$work/wireless")"
[ "$(cat "$work/log")" = "commit wireless" ] || fail "not one commit: $(cat "$work/log")"
cp "$work/wireless" "$work/after-first"
: > "$work/log"
run || fail "the second run failed"
cmp -s "$work/wireless" "$work/after-first" && [ ! -s "$work/log" ] || fail "a second run changed something"
echo "uci_defaults_test: passed"
