# Fails unless TAG is "v" and the version that CMakeLists.txt gives the project, so that a
# release is never published under a tag that its artifacts' names contradict.
#
# Usage: cmake -D TAG=v1.0.0 -P cmake/release_tag.cmake
cmake_minimum_required(VERSION 3.25)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH source)
file(STRINGS ${source}/CMakeLists.txt project REGEX "^project\\(taunt VERSION [0-9.]+")
string(REGEX REPLACE ".* VERSION ([0-9.]+).*" "\\1" version "${project}")
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "release_tag: no version in ${source}/CMakeLists.txt")
endif()
if(NOT DEFINED TAG OR NOT TAG STREQUAL "v${version}")
  message(FATAL_ERROR "release_tag: the tag is \"${TAG}\", and CMakeLists.txt makes version "
                      "${version}: tag the commit v${version}, or change the version first")
endif()
message(STATUS "release_tag: ${TAG} is the version of CMakeLists.txt")
