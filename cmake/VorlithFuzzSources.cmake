# The fuzz build compiles only the library sources its fuzzers can reach, not every library
# a second time with clang. Reaching is by file: a header a fuzzer includes brings the
# sources of its folder named after it (Name.h brings Name.cpp, NameLoad.cpp…) and those of
# its folder that include it (a type may be implemented across several files beside it);
# those bring the headers they include, and so on. A definition that no include leads to
# shows up as an undefined reference when a fuzzer links: name its file in
# VORLITH_FUZZ_EXTRA_SOURCES (the top CMakeLists.txt).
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

  # For each header, the sources of its own folder that include it: a type's definitions
  # live in its own file or files named after it, or in a neighbour that includes it.
  foreach(file IN LISTS cpp_candidates)
    get_filename_component(folder "${file}" DIRECTORY)
    file(STRINGS "${src}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${folder}/[^/\"]+\\.h\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      list(APPEND "includers_${key}" "${file}")
    endforeach()
  endforeach()

  set(reached "")
  set(reached_stems "")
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
    get_filename_component(stem "${file}" NAME_WE)
    if(NOT "${folder}/${stem}" IN_LIST reached_stems)
      list(APPEND reached_stems "${folder}/${stem}")
      set(parts ${cpp_candidates})
      list(FILTER parts INCLUDE REGEX "^${folder}/${stem}[^/]*\\.cpp$")
      list(APPEND queue ${parts})
    endif()
    if(file MATCHES "\\.h$")
      string(MAKE_C_IDENTIFIER "${file}" key)
      list(APPEND queue ${includers_${key}})
    endif()
  endwhile()

  # A changed include can change what is reached, in a reached file or in a neighbour that
  # starts including a reached header: configure again when any of them changes.
  list(TRANSFORM candidates PREPEND "${src}/" OUTPUT_VARIABLE candidate_paths)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${candidate_paths} ${ARGN})

  set(sources "")
  foreach(file IN LISTS reached)
    if(file MATCHES "\\.cpp$")
      list(APPEND sources "${src}/${file}")
    endif()
  endforeach()
  set(${out_var} "${sources}" PARENT_SCOPE)
endfunction()
