#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# openwrt/Makefile as OpenWrt's metadata scan reads it: make with DUMP=1 and
# no .config, against stand-ins of rules.mk, package.mk and cmake.mk whose
# BuildPackage prints what the scan takes (DEPENDS, USERID), and the
# package's install recipe for a given CONFIG_ setting. The scan's is what
# orders the build and menuconfig's selections, so every name there must be
# there without a configured option.
#   package_scan.sh SOURCE_DIR          prints the package's DEPENDS, a word a line
#   package_scan.sh SOURCE_DIR --check  checks them and the options
set -euo pipefail
source=$1
fail() { echo "package_scan: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include"
cat > "$work/rules.mk" <<'MK'
INCLUDE_DIR:=$(TOPDIR)/include
qstrip=$(strip $(subst ",,$(1)))
MK
cat > "$work/include/package.mk" <<'MK'
define BuildPackage
$(eval $(Package/$(1)))
$(info DEPENDS=$(strip $(DEPENDS)))
$(info USERID=$(strip $(USERID)))
$(info INSTALL=$(call Package/$(1)/install,ROOT))
endef
scan:
	@:
MK
: > "$work/include/cmake.mk"
# What the scan reads, with the given CONFIG_ settings (the scan has none;
# the package's build has them all).
scanned() {
  (cd "$source/openwrt" && env -i PATH="$PATH" make -s -f Makefile TOPDIR="$work" DUMP=1 "$@" scan 2>&1) ||
    fail "make could not read the Makefile"
}
scan=$(scanned)
depends=$(sed -n 's/^DEPENDS=//p' <<< "$scan" | tr ' ' '\n' | sed '/^$/d' | sort -u)
if [ "${2:-}" != --check ]; then
  echo "$depends"
  exit 0
fi
expected=$(printf '%s\n' +kemi-wlan-vendor-libs +libsafec +libubus +libubox | sort)
[ "$depends" = "$expected" ] || fail "DEPENDS as the scan reads it: $(echo $depends), not $(echo $expected)"
[ "$(sed -n 's/^USERID=//p' <<< "$scan")" = ":kemiwlan" ] || fail "USERID as the scan reads it: $scan"
# The same whatever a .config would say: nothing the build orders by depends
# on an option.
configured=$(scanned CONFIG_KEMI_WLAN_VENDOR_PACKAGE='"other"' CONFIG_KEMI_WLAN_SAFECLIB_PACKAGE='"other"' \
  CONFIG_KEMI_WLAN_COMMAND_GROUP='"wheel"')
[ "$(sed -n 's/^DEPENDS=//p' <<< "$configured")" = "$(sed -n 's/^DEPENDS=//p' <<< "$scan")" ] ||
  fail "DEPENDS moves with .config: $configured"
for option in KEMI_WLAN_COMMAND_GROUP KEMI_WLAN_IFNAMES; do
  grep -q "config $option\$" "$source/openwrt/Makefile" || fail "no config option $option"
done
# The naming script is installed where KEMI_WLAN_IFNAMES is on (its default),
# and only there; the rest of the package either way.
script=ROOT/etc/uci-defaults/90-kemi-wlan-ifnames
on=$(scanned CONFIG_KEMI_WLAN_IFNAMES=y)
off=$(scanned CONFIG_KEMI_WLAN_IFNAMES=)
grep -q "$script" <<< "$on" || fail "KEMI_WLAN_IFNAMES on: no naming script installed"
! grep -q "$script" <<< "$off" || fail "KEMI_WLAN_IFNAMES off: the naming script is installed"
grep -q ROOT/usr/sbin/kemi_wlan_daemon <<< "$off" || fail "KEMI_WLAN_IFNAMES off: no daemon installed"
grep -q 'default y' <<< "$(sed -n '/config KEMI_WLAN_IFNAMES$/,/default/p' "$source/openwrt/Makefile")" ||
  fail "KEMI_WLAN_IFNAMES is not on by default"
# The LuCI page's package: on the daemon's package and luci-base, its menu
# entry behind the read group of the daemon's rpcd ACL, its view where the
# entry points.
app="$source/openwrt/luci-app-kemi-wlan"
grep -q '^LUCI_DEPENDS:=+kemi-wlan-daemon +luci-base$' "$app/Makefile" || fail "luci-app-kemi-wlan's LUCI_DEPENDS"
python3 - "$app" "$source/init/rpcd/kemi-wlan.json" <<'PY' || fail "the LuCI page's menu entry"
import json, os, sys
app, acl = sys.argv[1], json.load(open(sys.argv[2]))
(path, entry), = json.load(open(f"{app}/root/usr/share/luci/menu.d/luci-app-kemi-wlan.json")).items()
assert path == "admin/status/kemi_wlan" and entry["action"]["type"] == "view", entry
assert all(group in acl and "read" in acl[group] for group in entry["depends"]["acl"]), entry
assert os.path.exists(f"{app}/htdocs/luci-static/resources/view/{entry['action']['path']}.js"), entry
PY
echo "package_scan: DEPENDS and USERID are fixed names without .config; the naming script goes with its option; the LuCI page's package holds together"
