# Every release artifact of both platforms, built afresh, with their checksums:
#   cmake -P cmake/dist.cmake [-DDIST_DIR=<folder>]
# builds the release presets for Linux and Windows in subfolders of <folder> (build/dist
# by default) and gathers their packages in <folder>, with one SHA256SUMS for them all.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT DIST_DIR)
  set(DIST_DIR ${source}/build/dist)
endif()
get_filename_component(DIST_DIR ${DIST_DIR} ABSOLUTE)
if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} ${cores})
endif()

file(REMOVE_RECURSE ${DIST_DIR})
set(sums)
foreach(preset release release-deb windows-x86-release)
  set(build ${DIST_DIR}/${preset})
  message(STATUS "dist: ${preset} in ${build}")
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${build}
    WORKING_DIRECTORY ${source} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_CPACK_COMMAND} WORKING_DIRECTORY ${build} COMMAND_ERROR_IS_FATAL ANY)
  # The packages are those that CPack listed with their checksums.
  file(STRINGS ${build}/SHA256SUMS lines)
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 66 -1 name)
    file(COPY_FILE ${build}/${name} ${DIST_DIR}/${name})
    string(APPEND sums "${line}\n")
  endforeach()
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
message(STATUS "dist: the packages and SHA256SUMS are in ${DIST_DIR}")
