# SPDX-License-Identifier: MIT
# Cross build for the gateway: 32-bit ARM, hard float (Debian's armhf), with
# the target's libraries from Debian multiarch packages (libsafec-dev:armhf,
# libgtest-dev:armhf). Tests run under user-mode emulation (qemu-arm); no
# binfmt handler is registered.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KEMI_TARGET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${KEMI_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${KEMI_TARGET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KEMI_TARGET})
# Only a note that GCC 7.1 changed how some arguments are passed on ARM.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Headers and libraries of the target only; programs of the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${KEMI_TARGET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config finds the target's .pc files, never the build host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KEMI_TARGET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The target's own libraries come from the multiarch packages (libc6:armhf,
# libstdc++6:armhf), where its dynamic loader finds them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
