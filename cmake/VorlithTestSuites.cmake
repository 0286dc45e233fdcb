# Run by CTest before the tests (script mode): lists a GoogleTest program's suites and
# registers one CTest test per suite, which runs that suite's tests in one process.
#
# One process per test case would start a sanitized program, with its relocations, shadow
# memory and leak scan, some fifteen hundred times a run; one per suite starts it a fifth as
# often and still lets CTest spread the suites over every core. Tests of one suite share a
# process, as they do when a developer runs the program by hand.
#
# Variables: TEST_EXECUTABLE, CTEST_FILE (written), TEST_PREFIX (put before each suite's
# name), TEST_ENVIRONMENT (a list of NAME=VALUE), TEST_TIMEOUT (seconds for a whole suite),
# SEPARATE_SUITES (suites whose tests each get a process and a CTest test of their own; "*" for
# every suite).
#
# A test process whose every test was skipped, and none failed, shows as skipped in CTest
# (GoogleTest's closing lines: no test passed, the skipped ones listed, nothing after them); a
# process with tests that passed or failed besides its skipped ones counts as passed or failed,
# and `make test` lists its skipped tests from CTest's log, with their reasons.
#
# Suites named Web… show pages: WebKitGTK's libraries have no frame pointers, so the
# sanitizer's fast unwinder stops short of the library frames its leak suppressions name.
# Those suites, and only those, unwind fully at every allocation (slower, but exact).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result
  TIMEOUT 120)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "Could not list the tests of ${TEST_EXECUTABLE} (${listing_result}):\n${listing}\n${listing_errors}")
endif()

set(all_skipped [==[\[  PASSED  \] 0 tests\.
\[  SKIPPED \] [0-9]+ tests?, listed below:
(\[  SKIPPED \] [^
]*
)*
*(  YOU HAVE [0-9]+ DISABLED TESTS?
*)?$]==])

set(script "")
macro(add_one name filter)
  set(environment "${TEST_ENVIRONMENT}")
  if(bare MATCHES "^Web")
    list(APPEND environment "ASAN_OPTIONS=fast_unwind_on_malloc=0")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==] TIMEOUT ${TEST_TIMEOUT}\n"
    "  SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==])\n")
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(separate OFF)
foreach(line IN LISTS lines)
  # Suites are the unindented lines, "Suite." or "Prefix/Suite.  # TypeParam = …"; their
  # tests follow, indented: "  Test" or "  Test/0  # GetParam() = …".
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
      continue()
    endif()
    string(REGEX REPLACE "^.*/" "" bare "${suite}")
    if(bare IN_LIST SEPARATE_SUITES OR "*" IN_LIST SEPARATE_SUITES)
      set(separate ON)
    else()
      set(separate OFF)
      add_one("${TEST_PREFIX}${suite}" "${suite}.*")
    endif()
  elseif(separate AND suite AND line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      add_one("${TEST_PREFIX}${suite}.${test}" "${suite}.${test}")
    endif()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
