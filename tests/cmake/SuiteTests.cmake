# One ctest test per test suite of a program, rather than one per test: each test process loads
# the image library's hundred shared libraries first (a third of a second, more under the
# sanitizers), which cost more than most tests themselves on a small machine. A suite's tests run
# in one process in their own order, as a plain run of the program runs them.
#
# quorvex_suite_tests(<target> [TEST_FILTER <gtest filter>] [PROPERTIES <name> <value> ...])
function(quorvex_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 suites "" "TEST_FILTER" "PROPERTIES")
  get_property(counter TARGET ${target} PROPERTY QUORVEX_SUITE_TESTS_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY QUORVEX_SUITE_TESTS_COUNTER ${counter})
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}-suites-${counter}.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}-suites-${counter}-include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "PROGRAM=$<TARGET_FILE:${target}>" -D "FILTER=${suites_TEST_FILTER}"
            -D "PROPERTIES=${suites_PROPERTIES}" -D "OUTPUT=${tests_file}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ListSuites.cmake"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
