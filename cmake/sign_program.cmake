# Run by CPack once it has staged the files, before it packs them: signs the staged taunt.exe
# with Authenticode when cmake/dist.cmake is given a certificate and its key, so that the ZIP
# holds the signed program while the build folder keeps the unsigned one. Takes only paths:
# the key's password, if any, is read by osslsigncode from a file, never from a command line.
# The ZIP is the Windows package.
if(NOT CPACK_TAUNT_AUTHENTICODE_CERT OR NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
set(program ${CPACK_TEMPORARY_DIRECTORY}/taunt.exe)
if(NOT EXISTS ${program})
  message(FATAL_ERROR "No ${program} to sign")
endif()
find_program(osslsigncode NAMES osslsigncode REQUIRED)
set(options -certs ${CPACK_TAUNT_AUTHENTICODE_CERT} -key ${CPACK_TAUNT_AUTHENTICODE_KEY}
  -h sha256 -n "${CPACK_PACKAGE_NAME}")
if(CPACK_TAUNT_AUTHENTICODE_PASSWORD_FILE)
  list(APPEND options -readpass ${CPACK_TAUNT_AUTHENTICODE_PASSWORD_FILE})
endif()
if(CPACK_TAUNT_AUTHENTICODE_TIMESTAMP_URL)
  list(APPEND options -ts ${CPACK_TAUNT_AUTHENTICODE_TIMESTAMP_URL})
endif()
execute_process(COMMAND ${osslsigncode} sign ${options} -in ${program} -out ${program}.signed
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${program}.signed ${program})
# osslsigncode writes its output under the umask; the program is packed with the mode it is
# installed with.
file(CHMOD ${program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
message(STATUS "Signed ${program} with ${CPACK_TAUNT_AUTHENTICODE_CERT}")
