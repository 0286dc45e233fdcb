# The fuzz build compiles only the library sources its fuzzers can reach, not every library
# a second time with clang. Reaching is by folder, the unit the code is organised in (a type
# may be implemented across several files of its folder): a header a fuzzer includes brings
# every source of its folder, and those bring the folders of the headers they include, and
# so on. A definition that lives in a folder no include leads to shows up as an undefined
# reference when a fuzzer links: name that folder's file in VORLITH_FUZZ_EXTRA_SOURCES (the
# top CMakeLists.txt).
#
# vorlith_fuzz_sources(OUT_VAR ENTRY_SOURCES...) sets OUT_VAR to the absolute paths of every
# non-test .cpp under src/ that the ENTRY_SOURCES reach.
function(vorlith_fuzz_sources out_var)
  set(src "${PROJECT_SOURCE_DIR}/src")
  file(GLOB_RECURSE candidates RELATIVE "${src}" CONFIGURE_DEPENDS "${src}/*.cpp" "${src}/*.h")
  # Test programs and their shared helpers never link into a fuzzer.
  list(FILTER candidates EXCLUDE REGEX "Tests\\.cpp$|^testing/")
  set(cpp_candidates ${candidates})
  list(FILTER cpp_candidates INCLUDE REGEX "\\.cpp$")

  set(reached "")
  set(reached_folders "")
  set(queue "")
  foreach(entry IN LISTS ARGN)
    file(STRINGS "${entry}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
      list(APPEND queue "${header}")
    endforeach()
  endforeach()

  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST reached OR NOT file IN_LIST candidates)
      continue()
    endif()
    list(APPEND reached "${file}")
    file(STRINGS "${src}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
      list(APPEND queue "${header}")
    endforeach()
    get_filename_component(folder "${file}" DIRECTORY)
    if(NOT folder IN_LIST reached_folders)
      list(APPEND reached_folders "${folder}")
      set(parts ${cpp_candidates})
      list(FILTER parts INCLUDE REGEX "^${folder}/[^/]*\\.cpp$")
      list(APPEND queue ${parts})
    endif()
  endwhile()

  # A changed include can change what is reached: configure again when a reached file changes.
  list(TRANSFORM reached PREPEND "${src}/" OUTPUT_VARIABLE reached_paths)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${reached_paths} ${ARGN})

  set(sources "")
  foreach(file IN LISTS reached)
    if(file MATCHES "\\.cpp$")
      list(APPEND sources "${src}/${file}")
    endif()
  endforeach()
  set(${out_var} "${sources}" PARENT_SCOPE)
endfunction()
