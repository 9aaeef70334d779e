# Modules: parts of brevant-cli that only some commands need, loaded when
# one of them runs (src/platform/loaded_module.h), so that their libraries
# cost the other commands nothing at start.
#
# brevant-cli loads them from <its folder>/../BREVANT_MODULE_FOLDER:
# installed, /usr/lib/<multiarch>/brevant (Debian's
# /usr/lib/x86_64-linux-gnu/brevant, a private folder that the system's
# loader does not search, so no package script need run ldconfig for it);
# in a build tree the same path beside brevant-cli (build/<preset>/src/cli),
# build/<preset>/src/lib/<multiarch>/brevant. Tests and benchmarks name that
# folder (BREVANT_BUILD_MODULE_FOLDER) themselves.
if(WIN32)
  return()
endif()

# The static libraries a module takes in become part of a shared object.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(BREVANT_MODULE_FOLDER lib/${CMAKE_LIBRARY_ARCHITECTURE}/brevant)
else()
  set(BREVANT_MODULE_FOLDER lib/brevant)
endif()
set(BREVANT_BUILD_MODULE_FOLDER ${CMAKE_BINARY_DIR}/src/${BREVANT_MODULE_FOLDER})

# brevant_uses_build_modules(TARGET): a test or benchmark that opens a
# store in its own process names the build's module folder
# (BREVANT_BUILD_MODULE_FOLDER), as it does not live beside brevant-cli.
function(brevant_uses_build_modules target)
  target_compile_definitions(${target} PRIVATE
                             BREVANT_BUILD_MODULE_FOLDER="${BREVANT_BUILD_MODULE_FOLDER}")
endfunction()

# brevant_module(TARGET): TARGET (an add_library(... MODULE ...)) as one of
# the program's modules. It exports only its entry (marked with default
# visibility); the libraries it takes in stay its own, and everything it
# uses must be linked in (no symbol is left for the program to supply).
function(brevant_module target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${BREVANT_BUILD_MODULE_FOLDER}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # A sanitizer's runtime may be the program's alone (clang links it into
  # executables only), leaving its symbols to the program.
  if(NOT BREVANT_SANITIZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${BREVANT_MODULE_FOLDER})
endfunction()
