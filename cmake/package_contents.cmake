# Read by CPack before each generator: the Debian package takes Debian's layout (the
# debian component) where the .tar.gz and `cmake --install` take the plain one.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
endif()
