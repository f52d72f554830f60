# Cross-building for 64-bit ARM Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu). The tests run under qemu-user: ctest and the test
# discovery through CMAKE_CROSSCOMPILING_EMULATOR, the end-to-end tests
# through a launcher that the build writes (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross compiler's own root, and the host's root for Debian's multiarch
# libraries of the target (libeditorconfig-dev:arm64 in /usr/lib/aarch64-linux-gnu).
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where the emulated programs find the target's loader and shared
# libraries. The library path keeps them to the cross compiler's C library
# where Debian's multiarch one (libc6:arm64, which libeditorconfig-dev:arm64
# brings) is installed too: the cross loader would take that one from the
# host's cache, and a C library of another build than its loader hangs at
# the first fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
