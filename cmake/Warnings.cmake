# Warnings are errors everywhere in this project.
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
# GCC 12 at -O3 (Release: the Windows build) reports overlapping copies in
# std::string's own code wherever a text is put in front of another
# ("[" + std::to_string(n)): a known false positive of that version, which
# later ones no longer report.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
