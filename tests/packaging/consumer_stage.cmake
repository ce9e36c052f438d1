# Installs the build tree BUILD into the empty folder STAGE and checks what
# came out:
#   - exactly the files of EXPECTED (paths relative to STAGE), nothing more:
#     no test program, test-only library or driver control header; an
#     entry "path->target" is a symbolic link holding exactly target, which
#     names a file of the install that is no link, any other entry a file
#     that is no link (a second name of a file is a link, never a copy);
#   - every RUNPATH entry of every ELF file relative to $ORIGIN and none
#     empty, and every library of the project's an installed program needs
#     found through it (elf_runpath.cmake);
#   - no installed file naming the build or the source folder.
# cmake -DBUILD=... -DSOURCE=... -DSTAGE=... -DEXPECTED=a;b;... -DREADELF=... -P
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/elf_runpath.cmake)
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(failures)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
set(expected)
foreach(entry IN LISTS EXPECTED)
  set(target)
  if(entry MATCHES "^(.*)->(.*)$")
    set(entry "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
  endif()
  list(APPEND expected "${entry}")
  if(NOT entry IN_LIST installed)
    list(APPEND failures "not installed: ${entry}")
    continue()
  endif()
  set(file "${STAGE}/${entry}")
  if(NOT target)
    if(IS_SYMLINK "${file}")
      file(READ_SYMLINK "${file}" held)
      list(APPEND failures "${entry} is a link (to ${held}), not a file")
    endif()
    continue()
  endif()
  if(NOT IS_SYMLINK "${file}")
    list(APPEND failures "${entry} is no link: expected a link to ${target}")
    continue()
  endif()
  file(READ_SYMLINK "${file}" held)
  get_filename_component(dir "${entry}" DIRECTORY)
  get_filename_component(resolved "${dir}/${held}" ABSOLUTE BASE_DIR "${STAGE}")
  file(RELATIVE_PATH resolved "${STAGE}" "${resolved}")
  if(NOT held STREQUAL target)
    list(APPEND failures "${entry} links to ${held}, expected ${target}")
  elseif(NOT resolved IN_LIST installed OR IS_SYMLINK "${STAGE}/${resolved}")
    list(APPEND failures "${entry} links to ${held}, which is no installed file")
  endif()
endforeach()
foreach(path IN LISTS installed)
  if(NOT path IN_LIST expected)
    list(APPEND failures "installed but not expected: ${path}")
  endif()
endforeach()

string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" build_re "${BUILD}")
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_re "${SOURCE}")
foreach(path IN LISTS installed)
  set(file "${STAGE}/${path}")
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(STRINGS "${file}" named REGEX "${build_re}|${source_re}")
  if(named)
    list(GET named 0 first)
    list(APPEND failures "${path} names the build or source folder: ${first}")
  endif()

  elf_runpath_check("${file}" "${path}" "${READELF}" failures)
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the install in ${STAGE}:\n  ${text}")
endif()
list(LENGTH installed count)
message(STATUS "${count} files installed in ${STAGE}, as expected")
