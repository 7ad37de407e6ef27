# The reader's build: 32-bit ARM (armhf, hard-float EABI5) with Debian's cross compiler
# (crossbuild-essential-armhf) against the project's dependencies installed as Debian
# multiarch packages (the :armhf -dev packages, dpkg --add-architecture armhf).
# scripts/reader-build.sh installs both and uses this file:
#     cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# GCC notes on every vector of 64-bit values that their argument passing changed in GCC 7.1:
# all of the program is built by one compiler, so the note says nothing here.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Multiarch: the :armhf libraries and their CMake packages live in
# /usr/lib/arm-linux-gnueabihf beside the host's, and headers are shared in /usr/include.
# With the library architecture set, find_package and find_library look there only.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must read the armhf packages' .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs every armhf test program (and gtest's listing of its tests) through qemu-user.
# The loader and C library are the multiarch libc6:armhf, where the programs name them
# (/lib/ld-linux-armhf.so.3): no -L prefix. The cross toolchain's own copy in
# /usr/arm-linux-gnueabihf may be another release of the same glibc, and its loader beside
# the multiarch libc.so.6 crashes the first thread a program starts.
find_program(TAVELIN_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVELIN_QEMU_ARM})
