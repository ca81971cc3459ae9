# Cross-compiling for Windows with Debian's mingw-w64, the -posix thread model
# (the plain compiler names have no std::mutex). MIRVEL_WINDOWS_ARCH chooses
# x86_64 (default) or i686.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT MIRVEL_WINDOWS_ARCH)
  set(MIRVEL_WINDOWS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MIRVEL_WINDOWS_ARCH})
set(triple ${MIRVEL_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_OBJDUMP ${triple}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
