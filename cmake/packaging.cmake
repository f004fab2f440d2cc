# What a release installs and packs: on Windows a ZIP with taunt.exe and the README; on
# Linux a .tar.gz and a Debian package with the program, its manual page and the README.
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

if(WIN32)
  # The release archive: the program and its manual side by side.
  install(TARGETS taunt RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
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
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian's layout, for the .deb alone (cmake/package_contents.cmake picks it): a game in
  # /usr/games, the changelog Debian asks for, and the note that it is static on purpose.
  install(TARGETS taunt RUNTIME DESTINATION games COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME taunt COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR TGZ)
  # A Debian package only where dpkg can say for which architecture.
  find_program(TAUNT_DPKG NAMES dpkg)
  if(TAUNT_DPKG)
    list(APPEND CPACK_GENERATOR DEB)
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
# Linked statically, the program depends on nothing; linked dynamically, on what it links.
if(NOT TAUNT_STATIC_RUNTIME)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
