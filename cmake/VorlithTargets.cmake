# Shared compile settings and the helpers every folder uses to declare its library.
#
# Sources are found by glob so that work in different folders never touches a shared
# list: every *.cpp below a library's folder belongs to it, except *Tests.cpp (its test
# program) and files under a platform-specific subfolder that the library leaves out.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(VORLITH_TEST_FILTER "" CACHE STRING "While developing: build only the test sources whose path matches this regex")
set(VORLITH_SOURCE_EXCLUDE "" CACHE STRING "While developing: leave out every source whose path matches this regex")

add_library(vorlith_options INTERFACE)
target_compile_options(vorlith_options INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports -Wmaybe-uninitialized falsely inside libstdc++ (std::function in
  # <regex>, std::optional) once the sanitizers are on; it stays a warning elsewhere.
  target_compile_options(vorlith_options INTERFACE -Wshadow=local -Wno-maybe-uninitialized)
endif()
if(VORLITH_WERROR)
  target_compile_options(vorlith_options INTERFACE -Werror)
endif()
if(VORLITH_SANITIZE)
  target_compile_options(vorlith_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vorlith_options INTERFACE -fsanitize=address,undefined)
endif()
if(VORLITH_FUZZ)
  target_compile_options(vorlith_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vorlith_options INTERFACE -fsanitize=address,undefined)
endif()

# vorlith_library(NAME FOLDER [FOLDER...] [DEPENDS targets...] [TEST_DEPENDS targets...] [EXCLUDE regexes...])
# Builds every non-test source below the FOLDERs into the static library NAME and, when
# tests are on, every *Tests.cpp below them into NAME + "Tests", registered with CTest.
function(vorlith_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;EXCLUDE" ${ARGN})
  set(all_sources "")
  foreach(folder IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    list(APPEND all_sources ${folder_sources})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(VORLITH_SOURCE_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "${VORLITH_SOURCE_EXCLUDE}")
  endif()
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "Tests\\.cpp$")
  if(VORLITH_FUZZ)
    # Only what the fuzzers reach (see VorlithFuzzSources.cmake).
    set(reached "")
    foreach(source IN LISTS sources)
      if(source IN_LIST VORLITH_FUZZ_SOURCES)
        list(APPEND reached "${source}")
      endif()
    endforeach()
    set(sources ${reached})
  endif()
  if(NOT sources)
    # A library whose first sources have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE vorlith_options ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC vorlith_options ${ARG_DEPENDS})

  if(VORLITH_TESTS AND NOT VORLITH_FUZZ)
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "Tests\\.cpp$")
    if(VORLITH_TEST_FILTER)
      list(FILTER tests INCLUDE REGEX "${VORLITH_TEST_FILTER}")
    endif()
    if(tests)
      add_executable(${name}Tests ${tests})
      target_link_libraries(${name}Tests PRIVATE ${name} VorlithTesting ${ARG_TEST_DEPENDS} GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "VORLITH_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()

