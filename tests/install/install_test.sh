#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into temporary prefixes, checks the layout and the init
# files, compiles every installed header alone as C and C++, builds the
# example by pkg-config and by find_package, and runs both against the
# installed daemon (with the stand-in platform libraries).
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
platform="$build/sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
# The manifest lists every installed file, those written at install time too.
for f in lib/pkgconfig/kemiwlan.pc etc/init.d/kemi_wlan_daemon lib/systemd/system/kemi_wlan_daemon.service \
  sbin/kemi_wlan_notify; do
  grep -qx "$prefix/$f" "$build/install_manifest.txt" || fail "install_manifest.txt lacks $f"
done
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr > /dev/null
# Under DESTDIR every entry is as CMake's own are, without it: the manifest,
# prefixed with DESTDIR, removes every file installed.
cp "$build/install_manifest.txt" "$work/dest.manifest"
grep -q "^$work/dest" "$work/dest.manifest" && fail "a manifest entry carries DESTDIR"
grep -qx /usr/lib/systemd/system/kemi_wlan_daemon.service "$work/dest.manifest" \
  || grep -qx "$(pkg-config --variable=systemdsystemunitdir systemd 2> /dev/null)/kemi_wlan_daemon.service" \
    "$work/dest.manifest" || fail "the manifest lacks the unit"
cp -a "$work/dest" "$work/dest.copy"
sed "s#^#$work/dest.copy#" "$work/dest.manifest" | xargs rm --
left=$(find "$work/dest.copy" -type f -o -type l)
[ -z "$left" ] || fail "the manifest under DESTDIR leaves: $left"
for f in sbin/kemi_wlan_daemon bin/kemi_wlan_cli include/kemiwlan/kemi_wlan_channel.h lib/systemd/system/kemi_wlan_daemon.service; do
  [ -e "$prefix/$f" ] || fail "missing $f"
  [ -e "$work/dest/usr/$f" ] || fail "missing $f under DESTDIR"
done
[ -x "$work/dest/etc/init.d/kemi_wlan_daemon" ] || fail "no init script in /etc under DESTDIR"
libdir=$(dirname "$(find "$prefix" -name 'libkemiwlan.so.1' | head -n 1)")
[ -n "$libdir" ] || fail "no libkemiwlan.so.1"
soname=$(readelf -d "$libdir/libkemiwlan.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkemiwlan.so.1 ] || fail "soname is '$soname'"

# Init files.
sh -n "$prefix/etc/init.d/kemi_wlan_daemon" || fail "the init script does not parse"
if command -v systemd-analyze > /dev/null; then
  systemd-analyze verify "$prefix/lib/systemd/system/kemi_wlan_daemon.service" || fail "systemd-analyze verify"
else
  echo "install_test: no systemd-analyze here; the unit is not verified"
fi

# Each header alone, with only the installed include directory.
for header in "$prefix"/include/kemiwlan/*.h; do
  name=$(basename "$header")
  printf "#include <kemiwlan/%s>\ntypedef int header_alone;\n" "$name" | cc -std=c11 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$prefix/include" -x c - \
    || fail "$name does not compile alone as C"
  printf "#include <kemiwlan/%s>\ntypedef int header_alone;\n" "$name" | c++ -std=c++17 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$prefix/include" -x c++ - \
    || fail "$name does not compile alone as C++"
done

# The example, both ways. The stand-ins play the platform's libraries.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$source/examples/run_function.c" -o "$work/by-pkg-config" $(pkg-config --cflags --libs kemiwlan) \
  -Wl,-rpath-link,"$platform"
cmake -S "$source/examples" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$platform" > /dev/null
cmake --build "$work/example" > /dev/null

# The installed CLI without the platform's libraries on the loader's path:
# one line naming the library and the path, status 3.
status=0
LD_LIBRARY_PATH="$libdir" "$prefix/bin/kemi_wlan_cli" list > /dev/null 2> "$work/cli.err" || status=$?
[ "$status" = 3 ] || fail "without the platform libraries the CLI gave status $status"
[ "$(wc -l < "$work/cli.err")" = 1 ] || fail "more than one line without the platform libraries: $(cat "$work/cli.err")"
grep -q "kemi_wlan_cli: cannot load libhelper.so: .*(searched: LD_LIBRARY_PATH= '$libdir'" "$work/cli.err" \
  || fail "no line naming the library: $(cat "$work/cli.err")"

export LD_LIBRARY_PATH="$libdir:$platform"
"$prefix/sbin/kemi_wlan_daemon" > "$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 100); do [ -S /var/run/kemi_command_socket ] && break; sleep 0.05; done
for example in "$work/by-pkg-config" "$work/example/kemi_run_function"; do
  out=$("$example" kemi_wlan_interface_up_set wlan1)
  [ "$out" = "kemi_wlan_interface_up_set on wlan1: QRV_SUCCESS (0)" ] || fail "$example printed '$out'"
done
kill -TERM "$daemon"
wait "$daemon" || fail "the installed daemon did not stop cleanly"
echo "install_test: installed, built both ways and ran against the daemon"
