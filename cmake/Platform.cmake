# Chooses the per-OS backend folder for src/platform.
if(WIN32)
  set(BREVANT_OS_DIR win32)
else()
  set(BREVANT_OS_DIR posix)
endif()
