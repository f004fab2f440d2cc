# Run by CPack after each generator: packs a TGZ or ZIP again from the same staged files,
# sorted, every entry with the release's time, since CPack takes the files in the order
# the file system lists them and its ZIP entries carry each file's access and change
# times, which no build can fix. (The Debian generator sorts its entries itself.)
if(CPACK_GENERATOR STREQUAL "TGZ")
  file(GLOB_RECURSE entries RELATIVE ${CPACK_TOPLEVEL_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
  list(SORT entries)
  list(JOIN entries "\n" text)
  file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/entries.txt "${text}\n")
  # GNU tar, since `cmake -E tar` records whoever packs as the owner, which root then gets
  # when extracting: here every entry is root's, by name and number, and none is writable by
  # group or others whatever the umask. ustar has no header for access or change times.
  execute_process(
    COMMAND tar --create --format=ustar --no-recursion --verbatim-files-from
            --files-from=entries.txt --owner=root:0 --group=root:0 --mode=go-w
            --mtime=@${CPACK_TAUNT_SOURCE_DATE_EPOCH}
    COMMAND gzip -9n
    OUTPUT_FILE ${CPACK_PACKAGE_FILES}
    WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}
    COMMAND_ERROR_IS_FATAL ANY)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  if(NOT CPACK_TAUNT_PYTHON)
    message(WARNING "No Python 3: the ZIP is CPack's own, and differs from build to build")
    return()
  endif()
  execute_process(
    COMMAND ${CPACK_TAUNT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/write_zip.py
            ${CPACK_PACKAGE_FILES} ${CPACK_TAUNT_SOURCE_DATE_EPOCH} ${CPACK_TEMPORARY_DIRECTORY}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
