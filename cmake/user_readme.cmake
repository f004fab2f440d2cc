# Writes the README that users get with the program: the text in doc/README.in, with the
# sections of README.md that it names and the licence filled in, so that each has one source.
#   cmake -DSOURCE_DIR=<tree> -DVERSION=<x.y.z> -DOUTPUT=<file> [-DCRLF=ON] -P user_readme.cmake
# CRLF=ON gives the Windows form: CR LF line breaks after a UTF-8 byte order mark.
cmake_minimum_required(VERSION 3.25)

file(READ ${SOURCE_DIR}/README.md readme)
# The section under a "## " heading of README.md, heading included, up to the next one.
function(readme_section heading variable)
  string(FIND "${readme}" "\n## ${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"## ${heading}\"")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${readme}" ${start} -1 section)
  string(LENGTH "## ${heading}\n" heading_length)
  string(SUBSTRING "${section}" ${heading_length} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + ${heading_length}")
    string(SUBSTRING "${section}" 0 ${end} section)
  endif()
  string(STRIP "${section}" section)
  set(${variable} "${section}" PARENT_SCOPE)
endfunction()

readme_section("Windows hosts" windows_hosts)
readme_section("Exit status" exit_status)
file(READ ${SOURCE_DIR}/LICENSE licence)
string(STRIP "${licence}" licence)
set(PROJECT_VERSION ${VERSION})
file(READ ${SOURCE_DIR}/doc/README.in text)
string(CONFIGURE "${text}" text @ONLY)
if(CRLF)
  # For Windows: Notepad before Windows 10's shows bare LF line breaks as one long line, and
  # without the byte order mark it reads the text in the ANSI code page instead of UTF-8.
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 byte_order_mark)
  string(PREPEND text "${byte_order_mark}")
endif()
file(WRITE ${OUTPUT} "${text}")
