# What a release installs and packs: on Windows a ZIP with taunt.exe, the users' README and
# the licence; on Linux a .tar.gz (the static program) or a Debian package (the dynamic one)
# with the program, its manual page, the users' README and the licence.
# The archives of one commit are the same bytes wherever and whenever they are made.

# The release's time, for the manual page's date and every archive entry: SOURCE_DATE_EPOCH
# when set, else the time of the commit being built (taken when configuring), when the
# sources are a git checkout of their own.
include(${CMAKE_CURRENT_LIST_DIR}/own_checkout.cmake)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TAUNT_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(TAUNT_SOURCE_DATE_EPOCH "")
  taunt_own_checkout(${PROJECT_SOURCE_DIR} git why)
  if(git)
    execute_process(COMMAND ${git} log -1 --format=%ct
      OUTPUT_VARIABLE TAUNT_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_failed ERROR_QUIET)
    if(git_failed OR TAUNT_SOURCE_DATE_EPOCH STREQUAL "")
      set(TAUNT_SOURCE_DATE_EPOCH "")
      set(why "git has no commit here")
    endif()
  endif()
  if(TAUNT_SOURCE_DATE_EPOCH STREQUAL "")
    # Sources outside git: an unpacked source archive gives its files the commit's time.
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt TAUNT_SOURCE_DATE_EPOCH "%s" UTC)
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt fallback_time "%Y-%m-%d %H:%M:%S" UTC)
    message(STATUS "Release time: that of CMakeLists.txt, ${fallback_time} UTC, as ${why}")
  endif()
endif()

set(CPACK_PACKAGE_CONTACT "taunt maintainers <taunt@example.org>" CACHE STRING
  "Maintainer of the Debian package, as: name <address>")

# The same permissions whatever the umask of whoever installs or packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The README for users, not the developers' README.md: Windows' form there, Linux's here.
set(user_readme_crlf OFF)
if(WIN32)
  set(user_readme_crlf ON)
endif()
add_custom_command(OUTPUT README.txt
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUTPUT=${PROJECT_BINARY_DIR}/README.txt -DCRLF=${user_readme_crlf}
          -P ${PROJECT_SOURCE_DIR}/cmake/user_readme.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/user_readme.cmake ${PROJECT_SOURCE_DIR}/doc/README.in
          ${PROJECT_SOURCE_DIR}/doc/windows-hosts.md ${PROJECT_SOURCE_DIR}/doc/behaviour.md
          ${PROJECT_SOURCE_DIR}/LICENSE
  COMMENT "Writing the README for users")
add_custom_target(user_readme ALL DEPENDS README.txt)

if(WIN32)
  # The release archive: the program, its manual and its licence side by side.
  install(TARGETS taunt RUNTIME DESTINATION .)
  # The licence with CR LF line breaks, as README.txt has them, for Notepad before Windows 10.
  configure_file(LICENSE LICENSE @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  # Only Python's zipfile writes entries without the times a build cannot fix.
  find_program(TAUNT_PYTHON NAMES python3 python)
  set(CPACK_TAUNT_PYTHON ${TAUNT_PYTHON})
else()
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${TAUNT_SOURCE_DATE_EPOCH})
  string(TIMESTAMP TAUNT_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  configure_file(doc/taunt.6.in taunt.6 @ONLY)
  file(CONFIGURE OUTPUT changelog @ONLY CONTENT [[
taunt (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @CPACK_PACKAGE_CONTACT@  @changelog_date@
]])
  # Compressed as Debian has them, with no name or time in the gzip header.
  add_custom_command(OUTPUT taunt.6.gz changelog.gz
    COMMAND gzip -9nkf taunt.6 changelog
    DEPENDS ${PROJECT_BINARY_DIR}/taunt.6 ${PROJECT_BINARY_DIR}/changelog
    COMMENT "Compressing the manual page and the changelog")
  add_custom_target(documentation ALL DEPENDS taunt.6.gz changelog.gz)

  install(TARGETS taunt COMPONENT program)
  install(FILES ${PROJECT_BINARY_DIR}/taunt.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian states the licence in its copyright file instead.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
  # Debian's layout, for the .deb alone (cmake/package_contents.cmake picks it): a game in
  # /usr/games, and the changelog and machine-readable copyright file Debian asks for.
  file(READ LICENSE licence)
  string(FIND "${licence}" "Permission is hereby granted" start)
  string(SUBSTRING "${licence}" ${start} -1 licence)
  string(STRIP "${licence}" licence)
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(CONFIGURE OUTPUT copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@

Files: *
Copyright: @TAUNT_COPYRIGHT_YEAR@ @TAUNT_COPYRIGHT_HOLDER@
License: Expat

License: Expat
 @licence@
]])
  install(TARGETS taunt RUNTIME DESTINATION games COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  # The static program is the portable one, for any distribution; Debian links its programs
  # against the system's runtimes, so that their security updates reach them. A Debian
  # package only where dpkg can say for which architecture.
  find_program(TAUNT_DPKG NAMES dpkg)
  if(TAUNT_STATIC_RUNTIME OR NOT TAUNT_DPKG)
    set(CPACK_GENERATOR TGZ)
  else()
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_contents.cmake)
endif()

set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_TAUNT_SOURCE_DATE_EPOCH ${TAUNT_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS
  ${PROJECT_SOURCE_DIR}/cmake/archive_entry_times.cmake ${PROJECT_SOURCE_DIR}/cmake/sign_program.cmake)
set(CPACK_POST_BUILD_SCRIPTS
  ${PROJECT_SOURCE_DIR}/cmake/repack_archive.cmake ${PROJECT_SOURCE_DIR}/cmake/deb_member_modes.cmake
  ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake)

set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "crude Polish prank for the console")
set(CPACK_PACKAGE_DESCRIPTION [[
taunt asks for a name, mocks it with one of two verdicts depending on
whether it holds the small letter a, then swears at it a random 1 to 255
times and says how many times that was. Its texts are in Polish and
deliberately vulgar.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Linked dynamically, the package depends on the runtimes it links, as dpkg-shlibdeps finds.
if(NOT TAUNT_STATIC_RUNTIME AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT TAUNT_STATIC_RUNTIME AND CPACK_GENERATOR STREQUAL "DEB")
  # Cross-built: the package is for the target's architecture, as dpkg names it, and
  # dpkg-shlibdeps cannot read the cross C library, which comes with no symbols file.
  # cmake/package_contents.cmake reads the dependency from the program instead.
  execute_process(
    COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_TAUNT_READELF ${CMAKE_READELF})
  set(CPACK_TAUNT_PROGRAM ${PROJECT_BINARY_DIR}/taunt)
endif()
include(CPack)
