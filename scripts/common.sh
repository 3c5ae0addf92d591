# Shared by the README's commands: dependencies and the build.
# shellcheck shell=bash

KEMI_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
KEMI_PACKAGES=(cmake ninja-build g++ pkg-config libsafec-dev googletest libgtest-dev binutils util-linux mount
  clang libclang-rt-14-dev)

# Installs the Debian packages that are missing.
kemi_deps_install() {
  local missing=()
  for pkg in "${KEMI_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds one preset.
kemi_build() {
  local preset="$1"
  (cd "$KEMI_ROOT" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset")
}
