# SQLite and libpq for the Windows build, which Debian ships only as source
# packages for it: cmake/windows-databases builds them from
# build/debian-sources (scripts/setup --windows-sources) into
# <build>/databases, once. They are rebuilt only when the script or a source
# package's version changes. Targets: brevant_windows_sqlite and
# brevant_windows_libpq, static, for the records engines.
set(BREVANT_DEBIAN_SOURCES ${PROJECT_SOURCE_DIR}/build/debian-sources)
foreach(_package sqlite3 postgresql-15)
  if(NOT EXISTS ${BREVANT_DEBIAN_SOURCES}/${_package}/debian/changelog)
    message(FATAL_ERROR "Debian's source package ${_package} is not in ${BREVANT_DEBIAN_SOURCES}: "
                        "run scripts/setup --windows-sources")
  endif()
endforeach()

set(_out ${CMAKE_BINARY_DIR}/databases)
set(_libs ${_out}/lib/libsqlite3.a ${_out}/lib/libpq.a ${_out}/lib/libpgcommon.a
          ${_out}/lib/libpgport.a)
find_program(BREVANT_MINGW_AR ${BREVANT_MINGW_PREFIX}-ar REQUIRED)
find_program(BREVANT_MINGW_OBJCOPY ${BREVANT_MINGW_PREFIX}-objcopy REQUIRED)
add_custom_command(
  OUTPUT ${_libs} ${_out}/include/sqlite3.h ${_out}/include/libpq-fe.h
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows-databases ${BREVANT_DEBIAN_SOURCES} ${_out}
          ${CMAKE_C_COMPILER} ${BREVANT_MINGW_AR} ${BREVANT_MINGW_OBJCOPY}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows-databases
          ${BREVANT_DEBIAN_SOURCES}/sqlite3/debian/changelog
          ${BREVANT_DEBIAN_SOURCES}/postgresql-15/debian/changelog
  COMMENT "Building SQLite and libpq for Windows from Debian's source packages"
  VERBATIM)
add_custom_target(brevant_windows_databases DEPENDS ${_libs})
file(MAKE_DIRECTORY ${_out}/include)

add_library(brevant_windows_sqlite STATIC IMPORTED GLOBAL)
set_target_properties(brevant_windows_sqlite PROPERTIES
  IMPORTED_LOCATION ${_out}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${_out}/include)
add_dependencies(brevant_windows_sqlite brevant_windows_databases)

# libpq's own helpers (libpgcommon, libpgport) after it, then the system's
# libraries it calls: sockets, SSPI (secur32) and the shell's folder lookup
# (where pgpass.conf is).
add_library(brevant_windows_libpq STATIC IMPORTED GLOBAL)
set_target_properties(brevant_windows_libpq PROPERTIES
  IMPORTED_LOCATION ${_out}/lib/libpq.a
  INTERFACE_INCLUDE_DIRECTORIES ${_out}/include
  INTERFACE_LINK_LIBRARIES
    "${_out}/lib/libpgcommon.a;${_out}/lib/libpgport.a;secur32;shell32;ws2_32;advapi32")
add_dependencies(brevant_windows_libpq brevant_windows_databases)
