# Run by CPack once it has staged the files, before it packs them: every entry gets the
# release's time and the archives' headers none, so that each archive of one commit is the
# same bytes whenever it is made.
# The ZIP is written anew with its times afterwards, so it needs no touch (nor, on Windows, a
# touch command).
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  execute_process(
    COMMAND touch -h -d @${CPACK_TAUNT_SOURCE_DATE_EPOCH} ${CPACK_TEMPORARY_DIRECTORY} ${entries}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
# CPack leaves the time out of gzip headers when this is set.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TAUNT_SOURCE_DATE_EPOCH})
