# SPDX-License-Identifier: MIT
# Shared by the README's commands: dependencies and the build.
# shellcheck shell=bash

KEMI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
# What building and running needs; the tests add GoogleTest and the fuzzing
# toolchain.
KEMI_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsafec-dev binutils util-linux mount)
# systemd brings systemd-analyze, which verifies the unit.
KEMI_PACKAGES=("${KEMI_BUILD_PACKAGES[@]}" googletest libgtest-dev clang libclang-rt-14-dev systemd)

# The gateway's cross build: the toolchain, user-mode emulation and the
# target's libraries as Debian multiarch packages.
KEMI_ARMHF_PACKAGES=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user libc6:armhf libstdc++6:armhf
  libsafec-dev:armhf libgtest-dev:armhf)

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
