# mirvel_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable, its cases registered one by one with CTest. The
# tests find the program directory (programs, data/DAT.FDB) in
# MIRVEL_PROGRAM_DIR. (gtest_discover_tests passes one environment variable
# only: its PROPERTIES flatten a list.)
function(mirvel_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # Under an emulator (Wine) the cases are listed when the tests run, not at
  # build time, and a first start of it is slow.
  set(discovery DISCOVERY_TIMEOUT 60)
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "MIRVEL_PROGRAM_DIR=${MIRVEL_PROGRAM_DIR}"
    ${discovery})
endfunction()

# mirvel_add_fuzzer(NAME SOURCES a.cpp LIBS lib1 [SECONDS 30])
# A libFuzzer target (fuzz build only), run for a bounded time as one CTest test.
function(mirvel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${corpus})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# mirvel_add_qt_test(NAME SOURCES a.cpp LIBS lib1 lib2 [GTEST])
# A window test: offscreen, with a private runtime directory, both set as test
# properties. A Qt Test program is one CTest test; with GTEST, a GoogleTest
# program whose cases are registered one by one. (Test discovery flattens a
# list, so there the runtime directory goes through ENVIRONMENT_MODIFICATION.)
function(mirvel_add_qt_test name)
  cmake_parse_arguments(ARG "GTEST" "" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  set(runtime_dir ${CMAKE_BINARY_DIR}/xdg-runtime)
  file(MAKE_DIRECTORY ${runtime_dir})
  file(CHMOD ${runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test)
  if(ARG_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        ENVIRONMENT_MODIFICATION "XDG_RUNTIME_DIR=set:${runtime_dir}"
        TIMEOUT 120
      DISCOVERY_TIMEOUT 60)
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 120
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime_dir};MIRVEL_PROGRAM_DIR=${MIRVEL_PROGRAM_DIR}")
  endif()
endfunction()
