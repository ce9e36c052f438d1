# Checks the search paths of every ELF program and shared library the build
# tree BUILD made: the files listed in LIST, one a line (tests/CMakeLists.txt
# lists every executable and shared library target of the tree), as
# elf_runpath.cmake says.
# cmake -DBUILD=... -DLIST=... -DREADELF=... -P
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/elf_runpath.cmake)
file(STRINGS "${LIST}" files)
set(failures)
set(count 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH label "${BUILD}" "${file}")
  if(NOT EXISTS "${file}")
    list(APPEND failures "${label} is not built")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    list(APPEND failures "${label} is no ELF file")
    continue()
  endif()
  elf_runpath_check("${file}" "${label}" "${READELF}" failures)
  math(EXPR count "${count} + 1")
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the programs and libraries of ${BUILD}:\n  ${text}")
endif()
message(STATUS "${count} programs and libraries of ${BUILD}, their search paths as expected")
