# The Windows build (cross-compiled, cmake/mingw-w64.cmake): the core and the
# `mirvel` subcommands that need no work database, with their tests. The
# window, the work database and the update utility stay on Linux here: there
# is no Qt 6, Firebird client or libcurl for this compiler (docs/windows.md).
#
# MIRVEL_SQLITE_DIR    a folder with the SQLite amalgamation (sqlite3.c, sqlite3.h)
# MIRVEL_HOST_BUILD    the Linux build of the same checkout, whose output the
#                      tests compare with and whose data/CV_data.dat is delivered
# MIRVEL_WINE_PREFIX   the Wine prefix the tests run in (x86-64 only)

# The C and C++ runtimes inside every program: one missing DLL and a program
# silently exits with code 53 under Wine.
add_link_options(-static)
# localtime_r and the other POSIX thread-safe calls of the C library.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(MIRVEL_SQLITE_DIR "" CACHE PATH "SQLite amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS ${MIRVEL_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "MIRVEL_SQLITE_DIR must name a folder with sqlite3.c (tools/windows-build.sh makes one)")
endif()
add_library(mirvel_sqlite3 STATIC ${MIRVEL_SQLITE_DIR}/sqlite3.c)
target_include_directories(mirvel_sqlite3 SYSTEM PUBLIC ${MIRVEL_SQLITE_DIR})
target_compile_definitions(mirvel_sqlite3 PRIVATE SQLITE_DQS=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_THREADSAFE=1)
target_compile_options(mirvel_sqlite3 PRIVATE -w -O2)
add_library(PkgConfig::SQLITE3 ALIAS mirvel_sqlite3)

# GoogleTest from its Debian source package, built with this compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Tests run under 64-bit Wine in a prefix of their own; a 32-bit build is
# inspected only (these machines run no 32-bit code).
set(MIRVEL_HOST_BUILD "" CACHE PATH "The Linux build of this checkout")
if(NOT EXISTS ${MIRVEL_HOST_BUILD}/bin/mirvel)
  message(FATAL_ERROR "MIRVEL_HOST_BUILD must name the Linux build of this checkout (./run windows builds it first)")
endif()
set(MIRVEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The Wine prefix of the tests")
set(MIRVEL_RUN_TESTS OFF)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(MIRVEL_RUN_TESTS ON)
  configure_file(${CMAKE_SOURCE_DIR}/tools/windows/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE
                 @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh --report)
endif()

# The test programs find mirvel.ini beside them: their record files go through
# our record manager.
file(WRITE ${CMAKE_BINARY_DIR}/tests/mirvel.ini "RecordManager=builtin\n")

foreach(dir
    common
    platform
    converter/engine
    converter/settings
    converter/productdata
    tools/windows)
  add_subdirectory(${dir})
endforeach()
