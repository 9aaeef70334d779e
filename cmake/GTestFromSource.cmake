# GoogleTest built from Debian's sources (libgtest-dev ships them in
# /usr/src/googletest) for a cross build, whose target cannot use the build
# machine's compiled library.
set(BREVANT_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${BREVANT_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${BREVANT_GTEST_SOURCE_DIR} (Debian package libgtest-dev)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${BREVANT_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Third-party code: the project's warnings-as-errors do not apply to it.
foreach(t gtest gtest_main)
  set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS "")
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()
