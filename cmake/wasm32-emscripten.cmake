# Build for web browsers with Debian's Emscripten (package emscripten): the program as
# WebAssembly in one self-contained HTML page. CTest drives the page in headless Chromium.
find_program(TAUNT_EMCC NAMES emcc REQUIRED)
get_filename_component(emscripten_root ${TAUNT_EMCC} REALPATH)
get_filename_component(emscripten_root ${emscripten_root} DIRECTORY)
include(${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)

# Debian's emcc runs its JavaScript tools with Debian's node modules, which a node of another
# origin first on PATH would not look for.
if(EXISTS /usr/share/nodejs)
  set(launcher ${CMAKE_COMMAND} -E env --modify NODE_PATH=path_list_prepend:/usr/share/nodejs)
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_LINKER_LAUNCHER ${launcher})
  set(CMAKE_CXX_LINKER_LAUNCHER ${launcher})
endif()
