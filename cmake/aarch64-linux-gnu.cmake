# Cross build of the Linux program for 64-bit ARM with Debian's cross toolchain
# (g++-aarch64-linux-gnu); CTest runs what it builds under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TAUNT_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
  if(TAUNT_QEMU)
    # -L: where the emulator finds the dynamic loader and C library that a dynamically
    # linked program asks for.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TAUNT_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
  endif()
endif()
