# SPDX-License-Identifier: MIT
# Shared by the README's commands: dependencies and the build.
# shellcheck shell=bash

KEMI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
# What building and running needs; the tests add GoogleTest and the fuzzing
# toolchain.
KEMI_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsafec-dev binutils util-linux mount)
# systemd brings systemd-analyze, which verifies the unit.
KEMI_PACKAGES=("${KEMI_BUILD_PACKAGES[@]}" make googletest libgtest-dev clang libclang-rt-14-dev systemd)

# The gateway's cross build: the toolchain, user-mode emulation and the
# target's libraries as Debian multiarch packages.
KEMI_ARMHF_PACKAGES=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
  libsafec-dev:armhf libgtest-dev:armhf)

# The musl build: Debian's musl-tools, and safeclib from the host.
KEMI_MUSL_PACKAGES=(musl-tools musl-dev libsafec-dev)
# The platform's own components (libubox, ubus; rpcd, uhttpd, uci and LuCI for
# the web test) are not Debian's and never built here: they come from a
# prefix, KEMI_PLATFORM_PREFIX (an OpenWrt SDK's staging folder, or one a
# developer fills by hand).
KEMI_PLATFORM_PREFIX="${KEMI_PLATFORM_PREFIX:-}"
# What the musl build's programs run with (kemi_musl_root): the preload for
# Debian's glibc build of safeclib, in the musl root's library folder.
KEMI_MUSL_ROOT="${KEMI_MUSL_ROOT:-$KEMI_ROOT/build-musl-root}"
KEMI_MUSL_PRELOAD="$KEMI_MUSL_ROOT/lib/x86_64-linux-musl/libglibc_fortify_compat.so"

# Installs the Debian packages that are missing: the given ones, or all the
# tests need.
kemi_deps_install() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${KEMI_PACKAGES[@]}")
  local missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # Packages of another architecture need it known to dpkg first.
  local pkg arch
  for pkg in "${missing[@]}"; do
    arch=${pkg#*:}
    [ "$arch" = "$pkg" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    echo "== adding the $arch architecture to dpkg, for the cross build's libraries"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  done
  # A fresh machine often runs its daily upgrade first: wait for its lock.
  local lock=(-o DPkg::Lock::Timeout=900)
  "${sudo[@]}" apt-get "${lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one preset, with KEMI_CONFIGURE_ARGS added to the
# configure.
kemi_build() {
  local preset="$1"
  (cd "$KEMI_ROOT" && cmake --preset "$preset" ${KEMI_CONFIGURE_ARGS[@]+"${KEMI_CONFIGURE_ARGS[@]}"} >/dev/null &&
    cmake --build --preset "$preset")
}

# Makes the musl root that cmake/musl-toolchain.cmake reads. Debian has no
# safeclib for musl: the root offers Debian's glibc build of it, whose few
# glibc-only entry points (_FORTIFY_SOURCE's checked calls) come from a
# preloaded library of ours. An OpenWrt build has a musl safeclib of its own.
kemi_musl_root() {
  local libdir="$KEMI_MUSL_ROOT/lib/x86_64-linux-musl"
  local safec
  safec="$(pkg-config --variable=libdir libsafec)/libsafec.so"
  mkdir -p "$libdir/pkgconfig"
  ln -sf "$(readlink -f "$safec")" "$libdir/libsafec.so.3"
  ln -sf libsafec.so.3 "$libdir/libsafec.so"
  cat > "$libdir/pkgconfig/libsafec.pc" <<EOF
libdir=$libdir
includedir=$(pkg-config --variable=includedir libsafec)
Name: safeclib
Description: safeclib for the musl build (Debian's, with a preload)
Version: $(pkg-config --modversion libsafec)
Libs: -L\${libdir} -lsafec
Cflags: -I\${includedir}/safeclib
EOF
  musl-gcc -D_GNU_SOURCE -shared -fPIC -O2 -Wall -Wextra -Werror -o "$KEMI_MUSL_PRELOAD" \
    "$KEMI_ROOT/tests/support/glibc_fortify_compat.c"
}

# What the bus bridge and its tests take from the platform prefix.
KEMI_PLATFORM_BUS_FILES=(include/libubus.h include/libubox/uloop.h lib/libubus.so lib/libubox.so
  lib/libblobmsg_json.so sbin/ubusd bin/ubus)

# What the web test takes from the platform prefix besides the bus's: rpcd,
# uhttpd with its ubus and ucode plugins, ucode with its modules, and LuCI's
# base and theme as they are installed on a gateway.
KEMI_PLATFORM_WEB_FILES=(sbin/rpcd bin/uhttpd lib/uhttpd_ubus.so lib/uhttpd_ucode.so bin/ucode lib/ucode/ubus.so
  lib/ucode/uci.so lib/ucode/fs.so lib/ucode/html.so lib/ucode/lucihttp.so lib/ucode/luci/core.so
  share/ucode/luci/dispatcher.uc share/ucode/luci/template/themes/bootstrap/header.ut share/luci/menu.d/luci-base.json
  share/rpcd/acl.d/luci-base.json share/rpcd/acl.d/unauthenticated.json share/rpcd/ucode/luci
  www/luci-static/resources/luci.js etc/config/luci)
# Debian's browser for it, and npm's driver of it (no browser download).
KEMI_WEB_PACKAGES=(chromium openssl curl iproute2)
KEMI_PLAYWRIGHT=playwright-core@1.66.1

# Whether the platform prefix holds the web stack: 0, or one line naming
# the first file it lacks and 1.
kemi_platform_web_decide() {
  local file
  for file in "${KEMI_PLATFORM_WEB_FILES[@]}"; do
    [ -e "$KEMI_PLATFORM_PREFIX/$file" ] || {
      echo "== the web test is skipped: KEMI_PLATFORM_PREFIX=$KEMI_PLATFORM_PREFIX has no $file (the web stack)" >&2
      return 1
    }
  done
}

# The bus bridge's platform: prints the prefix and returns 0; without
# KEMI_PLATFORM_PREFIX, one line saying what is skipped and returns 1; a
# prefix that lacks a file the bridge needs is an error naming it (status 2).
kemi_platform_decide() {
  local prefix="$KEMI_PLATFORM_PREFIX" file
  if [ -z "$prefix" ]; then
    echo "== KEMI_PLATFORM_PREFIX is not set: skipped the bus bridge's builds, the bus tests, the bus" \
      "benchmark and the web test (they need the platform's ubus, libubox and web stack); everything else is built" \
      "and tested" >&2
    return 1
  fi
  for file in "${KEMI_PLATFORM_BUS_FILES[@]}"; do
    [ -e "$prefix/$file" ] || { echo "KEMI_PLATFORM_PREFIX=$prefix has no $file" >&2; return 2; }
  done
  (cd "$prefix" && pwd -P)
}
