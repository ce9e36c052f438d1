# Read by ctest (a TEST_INCLUDE_FILES script): one entry per GoogleTest test
# of PROGRAM, each run in a process of its own, named PREFIX.Suite.Test, with
# the set_tests_properties arguments PROPERTIES (one string).  The tests are
# listed when ctest runs, under EMULATOR when cross-built.
#
# For programs whose tests must pass: unlike gtest_discover_tests it gives the
# entries no SKIP_REGULAR_EXPRESSION (which ctest cannot take back, and which
# wins over PASS_REGULAR_EXPRESSION), so a skipped test fails its entry.
if(NOT EXISTS "${PROGRAM}")
  add_test(${PREFIX}.NOT_BUILT ${PREFIX}.NOT_BUILT)
  return()
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(suite)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(test ${suite}.${CMAKE_MATCH_1})
    add_test(${PREFIX}.${test} ${EMULATOR} "${PROGRAM}" --gtest_filter=${test})
    cmake_language(EVAL CODE "set_tests_properties(${PREFIX}.${test} PROPERTIES ${PROPERTIES})")
  endif()
endforeach()
