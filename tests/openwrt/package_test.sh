#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No OpenWrt SDK is here: this checks that the files openwrt/Makefile puts
# into the package and the staging folder are exactly those `cmake --install`
# installs with the Makefile's own CMake options (KEMI_INIT=procd), the
# stand-ins playing the platform's libraries; that its DEPENDS are exactly
# the packages of the libraries the installed programs need (readelf -d);
# and the shapes of the ubusd and rpcd ACLs.
#   package_test.sh SOURCE_DIR UBUS_PREFIX
set -euo pipefail
source=$1
ubus=$2
makefile="$source/openwrt/Makefile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

# A make variable's words, continuation lines and all.
variable() {
  awk -v name="$1" '
    !going && $0 ~ "^" name "[ \t]*[:+]*=" { going = 1; sub("^" name "[ \t]*[:+]*=", "") }
    going { more = sub(/\\$/, ""); print; if (!more) exit }
  ' "$makefile" | tr -s ' \t' '\n' | sed '/^$/d'
}
version=$(variable PKG_VERSION)
[ -n "$version" ] || fail "no PKG_VERSION"
options=()
while read -r option; do
  case "$option" in
    -DKEMI_USE_PLATFORM_LIBS=*) ;;  # the stand-ins here
    -DKEMI_COMMAND_GROUP=*) options+=("-DKEMI_COMMAND_GROUP=") ;;
    -DKEMI_UBUS_ACL_GROUP=*) options+=("-DKEMI_UBUS_ACL_GROUP=kemiwlan") ;;  # KEMI_WLAN_GROUP's default
    -D*) options+=("$option") ;;
  esac
done < <(variable CMAKE_OPTIONS)
grep -q 'CONFIG_KEMI_WLAN_COMMAND_GROUP' "$makefile" || fail "no command group option"
grep -q 'include $(INCLUDE_DIR)/cmake.mk' "$makefile" || fail "not built with OpenWrt's CMake helper"

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_PREFIX_PATH="$ubus" "${options[@]}" > /dev/null
cmake --build "$work/build" > /dev/null
DESTDIR="$work/install" cmake --install "$work/build" > /dev/null
sort "$work/build/install_manifest.txt" > "$work/installed"
{ variable KEMI_WLAN_FILES; variable KEMI_WLAN_DEV_FILES; } | sed "s/\$(PKG_VERSION)/$version/" | sort > "$work/packaged"
diff -u "$work/installed" "$work/packaged" > "$work/diff" \
  || fail "the Makefile's files differ from cmake --install's: $(cat "$work/diff")"
[ "$(sort "$work/packaged" | uniq -d)" = "" ] || fail "a file named twice"

# DEPENDS: the package of every library an installed program or the module
# needs, and nothing else; libc's come with the system, the module with the
# package itself.
package_of() {
  case "$1" in
    libkemiwlancommon.so* | libhelper.so*) echo +kemi-wlan-vendor-libs ;;
    libsafec.so*) echo +libsafec ;;
    libubus.so*) echo +libubus ;;
    libubox.so*) echo +libubox ;;
    libc.so* | libm.so* | libdl.so* | libpthread.so* | librt.so* | ld-linux*) ;;
    libkemiwlan.so.1) ;;
    *) echo "UNKNOWN:$1" ;;
  esac
}
needed=$(for f in $(variable KEMI_WLAN_FILES | sed "s/\$(PKG_VERSION)/$version/"); do
    file="$work/install$f"
    [ -L "$file" ] && continue
    readelf -h "$file" > /dev/null 2>&1 || continue
    readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  done | sort -u)
[ -n "$needed" ] || fail "no program's libraries found"
expected=$(for lib in $needed; do package_of "$lib"; done | sort -u)
depends=$("$source/tests/openwrt/package_scan.sh" "$source")
[ "$expected" = "$depends" ] || fail "DEPENDS is $(echo $depends), the programs need $(echo $expected) (libraries: $(echo $needed))"

# Who may read: the group the ubusd ACL grants is made, and rpcd's ACL
# grants LuCI's sessions the same read-only methods.
grep -q '^  USERID:=:$(KEMI_WLAN_GROUP)$' "$makefile" || fail "the ACL's group is not made (USERID)"
grep -q -- '-DKEMI_UBUS_ACL_GROUP="$(KEMI_WLAN_GROUP)"' "$makefile" || fail "the ACL is not of the group made"
python3 - "$work/install/usr/share/acl.d/kemi_wlan.json" "$work/install/usr/share/rpcd/acl.d/kemi-wlan.json" <<'PY' \
  || fail "the ACLs' shapes"
import json, sys
read_only = ["status", "radios", "stations"]
ubusd = json.load(open(sys.argv[1]))
assert ubusd["access"]["kemi_wlan"]["methods"] == read_only and "kick" not in json.dumps(ubusd), ubusd
assert ubusd["subscribe"] == ["kemi_wlan"] and ubusd["listen"] == ["kemi_wlan.event"], ubusd
assert ubusd["group"] == "kemiwlan", ubusd
rpcd = json.load(open(sys.argv[2]))
assert sorted(rpcd) == ["kemi-wlan", "kemi-wlan-admin"], rpcd
read, admin = rpcd["kemi-wlan"], rpcd["kemi-wlan-admin"]
assert read["read"] == {"ubus": {"kemi_wlan": read_only + [":subscribe"]}} and "write" not in read, rpcd
assert admin["write"] == {"ubus": {"kemi_wlan": ["kick"]}} and "read" not in admin, rpcd
assert read["description"] and admin["description"], rpcd
PY
echo "package_test: the package holds exactly what cmake --install installs, depends on what its programs need," \
  "and grants reading"
