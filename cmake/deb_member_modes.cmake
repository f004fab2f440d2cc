# Run by CPack after each generator: gives the members of the Debian package, an ar archive,
# mode 0644 as dpkg-deb does, since CPack's ar writer takes them from the umask of whoever packs.
# Done on the package itself, not by packing under a fixed umask, so that every way of making
# it (the release workflow, cpack, dist) gives the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(fixed_mode "100644  ")  # the mode field: 8 characters of octal, padded with spaces
file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/ar_member_mode "${fixed_mode}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE ${package} size)
  file(READ ${package} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is no ar archive")
  endif()
  # Each member: a 60-byte header (name 16, time 12, owner 6, group 6, mode 8, size 10, "`\n"),
  # then its data, padded to an even length.
  set(offset 8)
  while(offset LESS size)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 end)
    if(NOT end STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT mode STREQUAL fixed_mode)
      math(EXPR mode_offset "${offset} + 40")
      execute_process(
        COMMAND dd of=${package} bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
        INPUT_FILE ${CPACK_TOPLEVEL_DIRECTORY}/ar_member_mode
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
