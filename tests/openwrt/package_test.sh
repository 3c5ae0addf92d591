#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No OpenWrt SDK is here: this checks that the files openwrt/Makefile puts
# into the package and the staging folder are exactly those `cmake --install`
# installs with the Makefile's own CMake options (KEMI_INIT=procd), the
# stand-ins playing the platform's libraries.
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
echo "package_test: the package holds exactly what cmake --install installs"
