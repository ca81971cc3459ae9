# Test labels, so that a part of the tests can run alone (`ctest -L unit`,
# `./run check` leaves out windows, package and slow):
#   unit      no database, no window, no peer: the core's logic, the tools on files
#   database  a Firebird work database (embedded, or the test server)
#   gui       windows, offscreen
#   records   the record manager and the product files
#   updater   kelpo
#   windows   the Windows build under Wine (every test of a cross build)
#   package   the Debian package
#   slow      minutes, or a whole build (a clone of the checkout, the fuzzers)
set(MIRVEL_TEST_LABELS unit database gui records updater windows package slow)

# Every test has a time limit, so that a test that hangs fails the run with
# its name instead of stalling it: this many seconds unless its registration
# gives another (TIMEOUT). A GoogleTest case takes a few seconds at most; the
# longest cases of a program set its limit.
set(MIRVEL_TEST_TIMEOUT 60)

# mirvel_test_labels(OUT LABELS...): the labels checked against the list above,
# "windows" added in a cross build. A test without a label is an error: it
# would belong to no part.
function(mirvel_test_labels out)
  if(NOT ARGN)
    message(FATAL_ERROR "a test needs LABELS (${MIRVEL_TEST_LABELS})")
  endif()
  foreach(label ${ARGN})
    if(NOT label IN_LIST MIRVEL_TEST_LABELS)
      message(FATAL_ERROR "unknown test label ${label} (${MIRVEL_TEST_LABELS})")
    endif()
  endforeach()
  set(labels ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND labels windows)
    list(REMOVE_DUPLICATES labels)
  endif()
  set(${out} ${labels} PARENT_SCOPE)
endfunction()

# mirvel_add_test(NAME COMMAND ... LABELS a b [PROPERTIES ...]): a test that is
# no test program of ours (a script, a whole-program run), with its labels.
# Without a TIMEOUT among the PROPERTIES it has the default limit.
function(mirvel_add_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND;LABELS;PROPERTIES" ${ARGN})
  mirvel_test_labels(labels ${ARG_LABELS})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${MIRVEL_TEST_TIMEOUT} ${ARG_PROPERTIES})
endfunction()

# The labels and the time limit (seconds) of the cases that
# gtest_discover_tests registers. Its PROPERTIES flatten a list, so a file
# that CTest reads after the cases sets them.
function(mirvel_label_discovered_tests name timeout)
  mirvel_test_labels(labels ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${file}
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# mirvel_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 LABELS a b [TIMEOUT s])
# One GoogleTest executable, its cases registered one by one with CTest, each
# with the time limit (the default unless TIMEOUT says otherwise). The
# tests find the program directory (programs, data/DAT.FDB) in
# MIRVEL_PROGRAM_DIR. (gtest_discover_tests passes one environment variable
# only: its PROPERTIES flatten a list.)
function(mirvel_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${MIRVEL_TEST_TIMEOUT})
  endif()
  if(CMAKE_CROSSCOMPILING)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 2") # each case starts a program under Wine
  endif()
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
    TEST_LIST ${name}_TESTS
    ${discovery})
  mirvel_label_discovered_tests(${name} ${ARG_TIMEOUT} ${ARG_LABELS})
endfunction()

# mirvel_add_fuzzer(NAME SOURCES a.cpp LIBS lib1 [SECONDS 30])
# A libFuzzer target (fuzz build only), run for a bounded time as one CTest
# test (label slow).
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
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS slow)
endfunction()

# mirvel_add_qt_test(NAME SOURCES a.cpp LIBS lib1 lib2 [GTEST] [LABELS a b])
# A window test (label gui, and those given): offscreen, with a private
# runtime directory, both set as test properties. A Qt Test program is one CTest test; with GTEST, a GoogleTest
# program whose cases are registered one by one. (Test discovery flattens a
# list, so there the runtime directory goes through ENVIRONMENT_MODIFICATION.)
function(mirvel_add_qt_test name)
  cmake_parse_arguments(ARG "GTEST" "" "SOURCES;LIBS;LABELS" ${ARGN})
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
      TEST_LIST ${name}_TESTS
      DISCOVERY_TIMEOUT 60)
    mirvel_label_discovered_tests(${name} 120 gui ${ARG_LABELS})
  else()
    mirvel_test_labels(labels gui ${ARG_LABELS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      LABELS "${labels}"
      TIMEOUT 120
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${runtime_dir};MIRVEL_PROGRAM_DIR=${MIRVEL_PROGRAM_DIR}")
  endif()
endfunction()
