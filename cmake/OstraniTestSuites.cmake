# Run after a test program is linked: lists its GoogleTest suites and writes
# one CTest test per suite to CTEST_FILE. A suite runs its cases in one
# process: starting a test program (its shared libraries, Qt, libvips) costs
# far more than most cases do, and a process per case spent most of the test
# run's time starting processes.
#
# Each suite's process writes GoogleTest's XML report to RESULTS_DIR, as
# PROGRAM/SUITE.xml with "/" in the suite's name as "-", from which
# scripts/test counts the cases that passed, failed and were skipped.
#
# Variables: TEST_EXECUTABLE, CTEST_FILE, RESULTS_DIR, WORKING_DIRECTORY, LABEL,
# TIMEOUT.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${TEST_EXECUTABLE}" --gtest_list_tests
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# Suites stand at the start of a line ("Suite." or "Prefix/Suite/0.  # TypeParam
# = ..."), their cases indented below them.
get_filename_component(program "${TEST_EXECUTABLE}" NAME)
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    string(REPLACE "/" "-" report "${suite}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]"
      " [==[--gtest_output=xml:${RESULTS_DIR}/${program}/${report}.xml]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT}"
      " WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] ENVIRONMENT VIPS_CONCURRENCY=2)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
