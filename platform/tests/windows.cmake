# The platform's tests on Windows: the real registry, our record manager with
# locks across two processes, and our record manager as a library of the
# platform's kind (WBTRV32.DLL), which the loader test puts beside mirvel.exe.
mirvel_add_gtest(platform_tests
  SOURCES tests/registry_test.cpp tests/registry_windows_test.cpp
          tests/record_manager_windows_test.cpp
  LIBS mirvel_platform mirvel_productdata
  LABELS records)

add_library(wbtrv32_test SHARED tests/record_manager_dll.cpp)
target_link_libraries(wbtrv32_test PRIVATE mirvel_platform)
# BTRCALL exported as it is named, as 32-bit system libraries export their
# stdcall entries (no "@28"); kept out of the program directory.
target_link_options(wbtrv32_test PRIVATE -Wl,--kill-at)
set_target_properties(wbtrv32_test PROPERTIES
  OUTPUT_NAME WBTRV32 PREFIX "" SUFFIX ".DLL"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/record-manager-dll
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/record-manager-dll)
