# Modules: parts of brevant-cli that only some commands need, loaded when
# one of them runs (src/platform/loaded_module.h), so that their libraries
# cost the other commands nothing at start.
#
# Installed, modules go to lib/<multiarch>/brevant (Debian's
# /usr/lib/x86_64-linux-gnu/brevant), which brevant-cli finds through its run
# path, $ORIGIN/../lib/<multiarch>/brevant. The build tree keeps the same
# layout beside brevant-cli (build/<preset>/src/cli): its modules are in
# build/<preset>/src/lib/<multiarch>/brevant, so the same run path serves
# both. Programs and tests that stay in the build tree find them there by an
# absolute run path.
#
# Every target is linked with its final run path (no rewriting at install):
# a run path prepared for rewriting ends in an empty entry, which the loader
# takes for the current folder.
if(WIN32)
  return()
endif()

# The static libraries a module takes in become part of a shared object.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# A private folder of the multiarch library folder where there is one:
# nothing the system's loader searches by itself, so no package script need
# run ldconfig for it.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(BREVANT_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/brevant)
else()
  set(BREVANT_MODULE_INSTALL_DIR lib/brevant)
endif()
set(BREVANT_MODULE_DIR ${CMAKE_BINARY_DIR}/src/${BREVANT_MODULE_INSTALL_DIR})
set(BREVANT_MODULE_RUNPATH "\$ORIGIN/../${BREVANT_MODULE_INSTALL_DIR}")
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
# The default for what is never installed (tests, benchmarks, tools); the
# programs that are installed set their own.
set(CMAKE_INSTALL_RPATH ${BREVANT_MODULE_DIR})

# brevant_installed_program(TARGET): an installed program that loads no
# module: no run path.
function(brevant_installed_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
endfunction()

# brevant_module(TARGET): TARGET (an add_library(... MODULE ...)) as one of
# the program's modules. It exports only its entry (marked with default
# visibility); the libraries it takes in stay its own, and everything it
# uses must be linked in (no symbol is left for the program to supply). It
# finds the modules it loads beside itself.
function(brevant_module target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${BREVANT_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    INSTALL_RPATH "\$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # A sanitizer's runtime may be the program's alone (clang links it into
  # executables only), leaving its symbols to the program.
  if(NOT BREVANT_SANITIZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${BREVANT_MODULE_INSTALL_DIR})
endfunction()
