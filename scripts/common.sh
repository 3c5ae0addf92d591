# SPDX-License-Identifier: MIT
# Shared by the README's commands: dependencies and the build.
# shellcheck shell=bash

KEMI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
# What building and running needs; the tests add GoogleTest and the fuzzing
# toolchain.
KEMI_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsafec-dev binutils util-linux mount)
# systemd brings systemd-analyze, which verifies the unit.
KEMI_PACKAGES=("${KEMI_BUILD_PACKAGES[@]}" googletest libgtest-dev clang libclang-rt-14-dev systemd libjson-c-dev)

# The gateway's cross build: the toolchain, user-mode emulation and the
# target's libraries as Debian multiarch packages.
KEMI_ARMHF_PACKAGES=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
  libsafec-dev:armhf libgtest-dev:armhf)

# The musl build: Debian's musl-tools, and safeclib from the host.
KEMI_MUSL_PACKAGES=(musl-tools musl-dev libsafec-dev)
# The bus (ubus): no Debian package; built from the snapshots in
# ../shared/third_party into a scratch prefix when the system has none.
KEMI_UBUS_PACKAGES=(libjson-c-dev)
KEMI_UBUS_ROOT="${KEMI_UBUS_ROOT:-$KEMI_ROOT/build-ubus-root}"
KEMI_THIRD_PARTY="${KEMI_THIRD_PARTY:-$KEMI_ROOT/../shared/third_party}"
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

# Prints the prefix where libubus is (the system's, or the scratch one made
# from the snapshots); nothing, and status 1, when it cannot be had.
kemi_ubus_root() {
  if [ -e /usr/include/libubus.h ] && ldconfig -p | grep -q 'libubus\.so '; then
    echo /usr
    return 0
  fi
  if [ ! -e "$KEMI_UBUS_ROOT/include/libubus.h" ]; then
    local ubox ubus src="$KEMI_UBUS_ROOT.src"
    ubox=$(ls "$KEMI_THIRD_PARTY"/libubox-*.tar.gz 2> /dev/null | head -n 1)
    ubus=$(ls "$KEMI_THIRD_PARTY"/ubus-*.tar.gz 2> /dev/null | head -n 1)
    [ -n "$ubox" ] && [ -n "$ubus" ] || return 1
    rm -rf "$src" && mkdir -p "$src"  # the build's log: $src/build.log
    tar xzf "$ubox" -C "$src" && tar xzf "$ubus" -C "$src"
    local flags=(-G Ninja -DBUILD_LUA=OFF -DBUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$KEMI_UBUS_ROOT"
      -DCMAKE_PREFIX_PATH="$KEMI_UBUS_ROOT" -DCMAKE_INSTALL_LIBDIR=lib)
    { cmake -S "$src"/libubox-* -B "$src/b-ubox" "${flags[@]}" && cmake --build "$src/b-ubox" &&
      cmake --install "$src/b-ubox" && cmake -S "$src"/ubus-* -B "$src/b-ubus" "${flags[@]}" &&
      cmake --build "$src/b-ubus" && cmake --install "$src/b-ubus"; } > "$src/build.log" 2>&1 ||
      { cat "$src/build.log" >&2; return 1; }
  fi
  echo "$KEMI_UBUS_ROOT"
}

# The bus bridge's libubus: prints its prefix and returns 0, or, where there
# is none, one line that says the bridge is not built and how to get it, and
# returns 1; KEMI_REQUIRE_UBUS=1 (CI) makes that a failure (status 2).
kemi_ubus_decide() {
  local root
  if root=$(kemi_ubus_root); then
    echo "$root"
    return 0
  fi
  if [ "${KEMI_REQUIRE_UBUS:-0}" = 1 ]; then
    echo "no libubus, and none could be built from KEMI_THIRD_PARTY=$KEMI_THIRD_PARTY (KEMI_REQUIRE_UBUS=1)" >&2
    return 2
  fi
  echo "== the bus bridge is not built: no system libubus and no ubus and libubox snapshots in" \
    "KEMI_THIRD_PARTY=$KEMI_THIRD_PARTY (set it to a folder with ubus-*.tar.gz and libubox-*.tar.gz, or install" \
    "the system's libubus); everything else is built and tested" >&2
  return 1
}
