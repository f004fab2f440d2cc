# Writes the README that users get with the program: the text in doc/README.in, with the
# sections of doc/ that it names and the licence filled in, so that each has one source.
#   cmake -DSOURCE_DIR=<tree> -DVERSION=<x.y.z> -DOUTPUT=<file> [-DCRLF=ON] -P user_readme.cmake
# CRLF=ON gives the Windows form: CR LF line breaks after a UTF-8 byte order mark.
# The result is plain text, lines of at most 78 characters, as Notepad shows it without
# word wrap: the sections taken from doc/ are written so (lists, not tables), and here only
# lose their Markdown heading and code marks.
cmake_minimum_required(VERSION 3.25)

# The section under a "## " heading of a file in doc/, up to the next such heading, as the
# users read it: the heading in capitals, each backtick a double quotation mark (so that
# no line grows).
function(user_section file heading variable)
  file(READ ${SOURCE_DIR}/${file} text)
  string(FIND "${text}" "\n## ${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${file} has no section \"## ${heading}\"")
  endif()
  string(LENGTH "\n## ${heading}\n" heading_length)
  math(EXPR start "${start} + ${heading_length}")
  string(SUBSTRING "${text}" ${start} -1 body)
  string(FIND "${body}" "\n## " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${body}" 0 ${end} body)
  endif()
  string(STRIP "${body}" body)
  string(REPLACE "`" "\"" body "${body}")
  string(TOUPPER "${heading}" title)
  set(${variable} "${title}\n\n${body}" PARENT_SCOPE)
endfunction()

user_section(doc/windows-hosts.md "Windows hosts" windows_hosts)
user_section(doc/behaviour.md "Exit status" exit_status)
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
