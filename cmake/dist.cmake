# Every release artifact, for Linux on x86-64 and 64-bit ARM, for Windows and for web browsers,
# built afresh, with their checksums:
#   cmake [-DDIST_DIR=<folder>] [-DDIST_PRESETS=<preset;...>] [-DTAUNT_SIGNING_KEY=<gpg key>]
#         [-DTAUNT_AUTHENTICODE_CERT=<cert.pem> -DTAUNT_AUTHENTICODE_KEY=<key.pem>
#          [-DTAUNT_AUTHENTICODE_PASSWORD_FILE=<file>] [-DTAUNT_AUTHENTICODE_TIMESTAMP_URL=<url>]]
#         -P cmake/dist.cmake
# builds the release presets (or those given) in subfolders of <folder> (build/dist by
# default) and gathers their packages in <folder> with the source archive of the commit, and
# one SHA256SUMS for them all; signs that with gpg and taunt.exe with Authenticode when given
# the keys.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
include(${CMAKE_CURRENT_LIST_DIR}/own_checkout.cmake)
if(NOT DIST_DIR)
  set(DIST_DIR ${source}/build/dist)
endif()
get_filename_component(DIST_DIR ${DIST_DIR} ABSOLUTE)
if(NOT DIST_PRESETS)
  set(DIST_PRESETS release release-deb windows-x86-release linux-aarch64-release
    linux-aarch64-release-deb web-release)
endif()
if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${cores})
endif()

# The signing tools and keys are looked at before anything is built. Only paths are passed on,
# to CPack's command line, so that no key or password goes into a build folder.
set(cpack_signing)
if(TAUNT_AUTHENTICODE_CERT OR TAUNT_AUTHENTICODE_KEY)
  set(files TAUNT_AUTHENTICODE_CERT TAUNT_AUTHENTICODE_KEY)
  if(TAUNT_AUTHENTICODE_PASSWORD_FILE)
    list(APPEND files TAUNT_AUTHENTICODE_PASSWORD_FILE)
  endif()
  foreach(file IN LISTS files)
    if(NOT EXISTS "${${file}}")
      message(FATAL_ERROR "dist: ${file} names no file: '${${file}}'")
    endif()
    get_filename_component(path ${${file}} ABSOLUTE)
    list(APPEND cpack_signing -D CPACK_${file}=${path})
  endforeach()
  if(TAUNT_AUTHENTICODE_TIMESTAMP_URL)
    list(APPEND cpack_signing -D CPACK_TAUNT_AUTHENTICODE_TIMESTAMP_URL=${TAUNT_AUTHENTICODE_TIMESTAMP_URL})
  endif()
  find_program(osslsigncode NAMES osslsigncode REQUIRED)
endif()
if(TAUNT_SIGNING_KEY)
  find_program(gpg NAMES gpg gpg2 REQUIRED)
endif()

file(REMOVE_RECURSE ${DIST_DIR})
set(sums)
foreach(preset IN LISTS DIST_PRESETS)
  set(build ${DIST_DIR}/${preset})
  message(STATUS "dist: ${preset} in ${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${build}
    WORKING_DIRECTORY ${source} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
  # The web build's page is its package as linked, with its SHA256SUMS made by the build.
  if(EXISTS ${build}/CPackConfig.cmake)
    execute_process(COMMAND ${CMAKE_CPACK_COMMAND} ${cpack_signing}
      WORKING_DIRECTORY ${build} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  # The packages are those that CPack (or the web build) listed with their checksums.
  file(STRINGS ${build}/SHA256SUMS lines)
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 66 -1 name)
    file(COPY_FILE ${build}/${name} ${DIST_DIR}/${name})
    string(APPEND sums "${line}\n")
  endforeach()
endforeach()

# The sources as the commit holds them, from git itself: the same bytes for one commit on any
# machine, with every file at the commit's time, which a build of the unpacked sources then
# takes as the release's. Unpacked sources are no commit, so they make none.
taunt_own_checkout(${source} git why)
if(git)
  file(STRINGS ${source}/CMakeLists.txt project REGEX "^project\\(taunt VERSION [0-9.]+")
  string(REGEX REPLACE ".* VERSION ([0-9.]+).*" "\\1" version "${project}")
  set(name taunt-${version}.tar.gz)
  execute_process(COMMAND ${git} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE edits COMMAND_ERROR_IS_FATAL ANY)
endif()
if(git AND edits)
  # The programs were built from the edited files: an archive of the commit would not be their
  # sources, and SHA256SUMS would vouch for it all the same.
  message(WARNING "dist: no ${name}, since the programs hold edits that the last commit has not:\n${edits}")
elseif(git)
  # tar.umask: modes 0644 and 0755, not git's default of group-writable files.
  execute_process(
    COMMAND ${git} -c tar.umask=022 archive --format=tar --prefix=taunt-${version}/ HEAD
    COMMAND gzip -9n
    OUTPUT_FILE ${DIST_DIR}/${name} COMMAND_ERROR_IS_FATAL ANY)
  file(SHA256 ${DIST_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
else()
  message(STATUS "dist: no source archive, as ${why}")
endif()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")

if(TAUNT_SIGNING_KEY)
  # gpg asks its agent for the key, so a key on a smartcard or behind a passphrase works too.
  execute_process(
    COMMAND ${gpg} --armor --detach-sign --local-user ${TAUNT_SIGNING_KEY}
            --output ${DIST_DIR}/SHA256SUMS.asc ${DIST_DIR}/SHA256SUMS
    COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "dist: SHA256SUMS signed in SHA256SUMS.asc")
endif()
message(STATUS "dist: the packages and SHA256SUMS are in ${DIST_DIR}")
