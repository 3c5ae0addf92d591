# SPDX-License-Identifier: MIT
# Build for musl, the libc of OpenWrt-based gateways, with Debian's
# musl-tools on an x86_64 build host: musl-gcc compiles C and links; g++
# compiles C++ against musl's headers, taking only libstdc++'s header-only
# parts (nothing here links a C++ runtime). safeclib and pkg-config files for
# musl come from the prefix KEMI_MUSL_ROOT (default: build-musl-root beside
# this tree, which scripts/test makes); its libraries sit in
# lib/x86_64-linux-musl.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KEMI_TARGET x86_64-linux-musl)

set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)

execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE kemi_gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine OUTPUT_VARIABLE kemi_gxx_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE kemi_gcc_include
  OUTPUT_STRIP_TRAILING_WHITESPACE)
# libstdc++'s headers first, then musl's, then the compiler's own; the
# configuration header asks for glibc's version, which musl has not.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/c++/${kemi_gxx_version} \
-isystem /usr/include/${kemi_gxx_machine}/c++/${kemi_gxx_version} -isystem /usr/include/${KEMI_TARGET} \
-isystem ${kemi_gcc_include} \"-D__GLIBC_PREREQ(major,minor)=0\"")

if(NOT KEMI_MUSL_ROOT)
  set(KEMI_MUSL_ROOT "$ENV{KEMI_MUSL_ROOT}")
endif()
if(NOT KEMI_MUSL_ROOT)
  get_filename_component(KEMI_MUSL_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build-musl-root" ABSOLUTE)
endif()
set(ENV{KEMI_MUSL_ROOT} "${KEMI_MUSL_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${KEMI_MUSL_ROOT}/lib/${KEMI_TARGET}/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
