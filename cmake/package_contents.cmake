# Read by CPack before each generator: the Debian package takes Debian's layout (the
# debian component) where the .tar.gz and `cmake --install` take the plain one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()

# A cross-built Debian package (cmake/packaging.cmake) depends on libc6 from the newest of
# the C library's symbol versions that the program needs, as Debian's own symbols file for
# libc6 gives each public symbol the version where it came. Besides libc.so.6 the program may
# need only the dynamic loader that runs it, part of libc6 too: on 64-bit ARM that is where
# the stack protector's guard lives.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TAUNT_PROGRAM)
  execute_process(COMMAND ${CPACK_TAUNT_READELF} -dlVW ${CPACK_TAUNT_PROGRAM}
    OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "program interpreter: [^]\n]*/([^]/\n]+)\\]" interpreter "${elf}")
  set(interpreter ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${elf}")
  foreach(library IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" library "${library}")
    if(NOT library STREQUAL "libc.so.6" AND NOT library STREQUAL interpreter)
      message(FATAL_ERROR "${CPACK_TAUNT_PROGRAM} needs ${library}, which libc6 may not hold")
    endif()
  endforeach()
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${elf}")
  set(required_libc "")
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version "${version}")
    if(required_libc STREQUAL "" OR version VERSION_GREATER required_libc)
      set(required_libc ${version})
    endif()
  endforeach()
  if(required_libc STREQUAL "")
    message(FATAL_ERROR "${CPACK_TAUNT_PROGRAM} needs no version of the C library's symbols")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${required_libc})")
endif()
