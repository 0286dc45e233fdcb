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

# Library sources batch like test sources (see vorlith_unity_batches below); OFF compiles
# each library source on its own, as a check that every file includes what it uses.
option(VORLITH_UNITY_LIBRARIES "Compile library sources in unity batches too, not only test sources" ON)

# The headers most sources include, parsed once per library and once per test program. On by
# default with clang, whose precompiled headers load quickly; GCC's gained nothing measurable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(VORLITH_PRECOMPILED_HEADERS "Precompile the headers most sources share" ON)
else()
  option(VORLITH_PRECOMPILED_HEADERS "Precompile the headers most sources share" OFF)
endif()
set(vorlith_library_headers <nlohmann/json.hpp> <algorithm> <array> <chrono> <cmath> <cstdint> <filesystem>
  <functional> <map> <memory> <optional> <set> <span> <string> <string_view> <system_error> <vector>)
set(vorlith_test_headers ${vorlith_library_headers} <gtest/gtest.h> <gmock/gmock.h> <fstream>)


add_library(vorlith_options INTERFACE)
target_compile_options(vorlith_options INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports -Wmaybe-uninitialized falsely inside libstdc++ (std::function in
  # <regex>, std::optional) once the sanitizers are on; it stays a warning elsewhere.
  target_compile_options(vorlith_options INTERFACE -Wshadow=local -Wno-maybe-uninitialized)
  if(VORLITH_UNITY_LIBRARIES)
    # In a unity batch every source is an included file, where GCC takes a class with a
    # member of a type from the source's anonymous namespace for one shared between files.
    target_compile_options(vorlith_options INTERFACE -Wno-subobject-linkage)
  endif()
endif()
if(VORLITH_WERROR)
  target_compile_options(vorlith_options INTERFACE -Werror)
endif()
if(VORLITH_SANITIZE)
  target_compile_options(vorlith_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vorlith_options INTERFACE -fsanitize=address,undefined)
  # Every program of this build keeps the Vulkan drivers it loaded until it exits, so that the
  # leak check names their frames (src/testing/sanitizer/VulkanDriversStayLoaded.cpp).
  add_library(vorlith_sanitized_programs OBJECT "${PROJECT_SOURCE_DIR}/src/testing/sanitizer/VulkanDriversStayLoaded.cpp")
  set_target_properties(vorlith_sanitized_programs PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_sources(vorlith_options INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:vorlith_sanitized_programs>>")
  target_link_libraries(vorlith_options INTERFACE "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_DL_LIBS}>")
endif()
# Test programs' own options come last, after the sanitizers above, so they can turn one
# off (GCC reads -fsanitize/-fno-sanitize in order: an option placed earlier is undone).
set(VORLITH_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test programs (e.g. -O0)")
target_compile_options(vorlith_options INTERFACE
  "$<$<BOOL:$<TARGET_PROPERTY:VORLITH_TEST_PROGRAM>>:${VORLITH_TEST_COMPILE_OPTIONS}>")
if(VORLITH_FUZZ)
  # The fuzzers link the same libraries as the tests, so one build serves both: the library
  # code carries libFuzzer's coverage counters (the sanitizer runtime's stand-ins for them
  # do nothing in a test program); the test programs' own code does not.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT VORLITH_SANITIZE)
    message(FATAL_ERROR "VORLITH_FUZZ needs clang and VORLITH_SANITIZE")
  endif()
  target_compile_options(vorlith_options INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VORLITH_TEST_PROGRAM>>>:-fsanitize=fuzzer-no-link>")
endif()

# vorlith_module(NAME SOURCES... LIBRARIES targets...) builds the module NAME (one of
# VORLITH_MODULES) that a program loads from its own folder on first use. A module carries the
# few small, stateless sources of ours it uses and is linked with every symbol resolved
# (-z defs), so it loads into any of our programs whatever they link.
function(vorlith_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE vorlith_options ${ARG_LIBRARIES})
  if(NOT (VORLITH_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    # clang keeps the sanitizer and coverage runtimes in the programs, which export them to
    # the modules they load; only there may a module leave symbols to its program.
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/src/app")
endfunction()

# vorlith_uses_modules(TARGET) puts every module beside the program TARGET, which may load
# them; the application's folder, where the modules are built, needs no copies.
function(vorlith_uses_modules target)
  if(TARGET ${target})
    add_dependencies(${target} ${VORLITH_MODULES})
    get_target_property(folder ${target} BINARY_DIR)
    if(NOT folder STREQUAL "${PROJECT_BINARY_DIR}/src/app")
      foreach(module IN LISTS VORLITH_MODULES)
        add_custom_command(TARGET ${target} POST_BUILD
          COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:${module}>" "$<TARGET_FILE_DIR:${target}>"
          VERBATIM)
      endforeach()
    endif()
  endif()
endfunction()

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
  if(NOT sources)
    # A library whose first sources have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE vorlith_options ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  if(VORLITH_UNITY_LIBRARIES)
    vorlith_unity_batches(${name} ${sources})
  endif()
  if(VORLITH_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} PRIVATE ${vorlith_library_headers})
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC vorlith_options ${ARG_DEPENDS})

  if(VORLITH_TESTS)
    set(tests ${all_sources})
    list(FILTER tests INCLUDE REGEX "Tests\\.cpp$")
    if(VORLITH_TEST_FILTER)
      list(FILTER tests INCLUDE REGEX "${VORLITH_TEST_FILTER}")
    endif()
    if(tests)
      vorlith_test_program(${name}Tests ${tests})
      target_link_libraries(${name}Tests PRIVATE ${name} VorlithTesting ${ARG_TEST_DEPENDS} GTest::gmock GTest::gtest_main)
    endif()
  endif()
endfunction()

# Sources compile in unity batches: up to VORLITH_UNITY_BATCH files of one folder as one
# translation unit, so the standard, toolkit, GoogleTest and project headers they share are
# parsed and their inline code generated once per batch instead of once per file. This holds
# for the libraries and for the test programs. Batches follow folders, so a new file changes
# only its own folder's batches. Two files whose anonymous namespaces declare the same name
# cannot share a batch: rename one helper or list the file in vorlith_unity_alone below.
set(VORLITH_UNITY_BATCH 8 CACHE STRING "Sources per unity batch; 0 or 1 compiles each on its own")

# Compile options for test programs only, after the configuration's own: the test preset
# builds them unoptimised (-O0) and without UndefinedBehaviorSanitizer's checks, each of which
# halves their compile time, while the libraries they exercise keep the configuration's
# optimisation and every sanitizer (AddressSanitizer still checks the tests' own code).

# Sources (relative to the project) that clash with a neighbour and compile alone.
set(vorlith_unity_alone
  src/app/desktop/GIFRendererTests.cpp
  src/app/desktop/ImageRendererTests.cpp
  src/app/model/AppModelLibraryTests.cpp
  src/app/model/AppModelLiveScenesTests.cpp
  src/app/model/AppModelWEAssetsTests.cpp
  src/app/model/AppModelWEPropertiesTests.cpp
  src/app/systemwallpaper/SystemWallpaperCapture.cpp
  src/app/systemwallpaper/SystemWallpaperHousekeeping.cpp
  src/core/import/GIFVideoConverter.cpp
  src/core/import/ItemCopy.cpp
  src/core/import/SceneImport.cpp
  src/core/models/PlaylistTests.cpp
  src/core/models/RotationStateTests.cpp
  src/core/models/SettingsStoreTests.cpp
  src/core/models/WallpaperItemTests.cpp
  src/core/particles/WEParticleOperators.cpp
  src/core/rotation/RotationEngineTests.cpp
  src/core/shader/WEBodyParser.cpp
  src/core/shader/WEBodyTyping.cpp
  src/core/shader/WEShaderPreprocessor.cpp
  src/core/still/WEStillCanvasTests.cpp
  src/core/still/WEStillLayerStep.cpp
  src/core/wallpaperstore/StoreTransactionSelection.cpp
  src/core/wallpaperstore/StoreTransactionTests.cpp
  src/core/we/WEPackageTests.cpp
  src/core/we/WETextureFile.cpp
  src/core/we/WETextureFileTests.cpp
  src/core/we/WETextureTests.cpp
  src/lockscreen/WallpaperExtensionStateTests.cpp
  src/platform/calendar/IcuCalendar.cpp
  src/platform/crypto/Sha256Tests.cpp
  src/platform/gpu/DrawableLayerTests.cpp
  src/platform/gpu/LayerPresenterTests.cpp
  src/platform/image/ApngFrames.cpp
  src/platform/image/ApngFramesTests.cpp
  src/platform/image/JpegEncoder.cpp
)

# The project headers (relative to src/) that reach an X11 header, directly or through
# each other; found once per configure.
function(vorlith_x11_headers out_var)
  get_property(known GLOBAL PROPERTY VORLITH_X11_HEADERS SET)
  if(known)
    get_property(headers GLOBAL PROPERTY VORLITH_X11_HEADERS)
    set(${out_var} ${headers} PARENT_SCOPE)
    return()
  endif()
  set(src "${PROJECT_SOURCE_DIR}/src")
  file(GLOB_RECURSE all_headers RELATIVE "${src}" "${src}/*.h")
  set(headers "")
  set(pending "")
  foreach(header IN LISTS all_headers)
    file(STRINGS "${src}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    string(MAKE_C_IDENTIFIER "${header}" key)
    set(includes_${key} "")
    foreach(line IN LISTS lines)
      if(line MATCHES "<X11/")
        list(APPEND headers "${header}")
      elseif(line MATCHES "\"([^\"]+)\"")
        list(APPEND includes_${key} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    list(APPEND pending "${header}")
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(header IN LISTS pending)
      if(header IN_LIST headers)
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${header}" key)
      foreach(included IN LISTS includes_${key})
        if(included IN_LIST headers)
          list(APPEND headers "${header}")
          set(grew TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set_property(GLOBAL PROPERTY VORLITH_X11_HEADERS ${headers})
  set(${out_var} ${headers} PARENT_SCOPE)
endfunction()

# vorlith_unity_batches(TARGET SOURCES...) puts TARGET's SOURCES into per-folder unity batches.
# A source that reaches Xlib compiles alone: its macros (Status, None, Bool, Success…) would
# rewrite the files batched after it; so does every *X11Tests.cpp, whose Xvfb helpers bring it.
function(vorlith_unity_batches name)
  if(NOT VORLITH_UNITY_BATCH GREATER 1)
    return()
  endif()
  vorlith_x11_headers(x11_headers)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    set(alone FALSE)
    if(relative IN_LIST vorlith_unity_alone OR relative MATCHES "X11Tests\\.cpp$")
      set(alone TRUE)
    elseif(NOT relative MATCHES "Tests\\.cpp$")
      file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS lines)
        if(line MATCHES "<X11/")
          set(alone TRUE)
        elseif(line MATCHES "\"([^\"]+)\"" AND CMAKE_MATCH_1 IN_LIST x11_headers)
          set(alone TRUE)
        endif()
      endforeach()
    endif()
    if(alone)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(folder "${relative}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${VORLITH_UNITY_BATCH}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${key}_${batch}")
  endforeach()
endfunction()

function(vorlith_test_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES VORLITH_TEST_PROGRAM ON)
  vorlith_unity_batches(${name} ${ARGN})
  if(VORLITH_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} PRIVATE ${vorlith_test_headers})
  endif()
  # A test program starts once per suite: linked as a fixed-address executable it has no
  # millions of relocations to apply to its sanitizer-sized data at every start.
  target_link_options(${name} PRIVATE -no-pie)
  vorlith_register_suites(${name})
endfunction()

# Suites whose every test needs a process of its own: they start what a process can start
# only once (an application on the session bus, whose connection GLib keeps for the process).
set(vorlith_separate_suites VorlithApp)

# vorlith_register_suites(PROGRAM) registers one CTest test per GoogleTest suite of PROGRAM,
# listed when CTest starts (and again only when the program or this registration has changed
# since), named after the program and the suite: VorlithCoreTests' suite LibraryStoreTest is
# "Core.LibraryStoreTest".
function(vorlith_register_suites name)
  string(REGEX REPLACE "^Vorlith(.*)Tests$" "\\1" prefix "${name}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(program "$<TARGET_FILE:${name}>")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [==[${program}]==])
  add_test([==[${prefix}.NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS [==[${ctest_file}]==] OR [==[${program}]==] IS_NEWER_THAN [==[${ctest_file}]==]
   OR [==[${include_file}]==] IS_NEWER_THAN [==[${ctest_file}]==])
  execute_process(COMMAND [==[${CMAKE_COMMAND}]==]
    -D [==[TEST_EXECUTABLE=${program}]==]
    -D [==[CTEST_FILE=${ctest_file}]==]
    -D [==[TEST_PREFIX=${prefix}.]==]
    -D [==[TEST_ENVIRONMENT=VORLITH_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};UBSAN_OPTIONS=print_stacktrace=1:suppressions=${PROJECT_SOURCE_DIR}/src/testing/ubsan-suppressions.txt;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/src/testing/lsan-suppressions.txt]==]
    -D [==[SEPARATE_SUITES=${vorlith_separate_suites}]==]
    -D TEST_TIMEOUT=900
    -P [==[${PROJECT_SOURCE_DIR}/cmake/VorlithTestSuites.cmake]==]
    RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    file(REMOVE [==[${ctest_file}]==])
    add_test([==[${prefix}.NOT_LISTED]==] [==[${name}_could_not_be_listed]==])
    return()
  endif()
endif()
include([==[${ctest_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
