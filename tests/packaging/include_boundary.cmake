# Checks what the sources of one side of the seam can include, given the
# include folders their compiler is given (INCLUDES, a ;-list) and the
# folders of their own files (SOURCES, the files, relative to SOURCE_DIR or
# absolute: a quoted include looks in the including file's folder first):
#   - each header named in SHARED is found, in the folder SEAM;
#   - no header below the folders of HIDDEN (a ;-list) is reached, by its
#     own name, from anywhere: every one of them is asked for and must be
#     either not found or found outside HIDDEN.
# The headers are looked up by the compiler's preprocessor (-M), as the
# sources' quoted includes are.
# cmake -DCOMPILER=... -DINCLUDES=... -DSOURCES=... -DSOURCE_DIR=... -DSEAM=... -DSHARED=...
#       -DHIDDEN=... -DWORK=... -P
cmake_policy(VERSION 3.20)

set(search)
foreach(file IN LISTS SOURCES)
  if(NOT IS_ABSOLUTE "${file}")
    set(file "${SOURCE_DIR}/${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  list(APPEND search "${dir}")
endforeach()
list(APPEND search ${INCLUDES})
list(REMOVE_DUPLICATES search)
set(flags)
foreach(dir IN LISTS search)
  list(APPEND flags "-I${dir}")
endforeach()

# The files a quoted include of header reaches, in the dependency list of
# a probe that includes it, or FAILED when the preprocessor finds no such
# header.
function(reached header out)
  file(MAKE_DIRECTORY "${WORK}")
  set(probe "${WORK}/probe.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -M ${flags} "${probe}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE deps ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    if(NOT err MATCHES "${header}")
      message(FATAL_ERROR "${COMPILER} -M on a probe of ${header} failed (${rc}):\n${err}")
    endif()
    set(${out} FAILED PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  separate_arguments(deps UNIX_COMMAND "${deps}")
  set(files)
  foreach(dep IN LISTS deps)
    if(dep MATCHES "\\.h$")
      get_filename_component(dep "${dep}" REALPATH)
      list(APPEND files "${dep}")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

set(failures)
get_filename_component(seam "${SEAM}" REALPATH)
foreach(header IN LISTS SHARED)
  reached("${header}" files)
  if(NOT "${seam}/${header}" IN_LIST files)
    list(APPEND failures "${header} is not found in ${SEAM}")
  endif()
endforeach()

set(hidden_count 0)
foreach(folder IN LISTS HIDDEN)
  get_filename_component(folder "${folder}" REALPATH)
  file(GLOB_RECURSE headers LIST_DIRECTORIES false "${folder}/*.h")
  foreach(path IN LISTS headers)
    math(EXPR hidden_count "${hidden_count} + 1")
    get_filename_component(header "${path}" NAME)
    reached("${header}" files)
    set(inside)
    foreach(file IN LISTS files)
      string(FIND "${file}" "${folder}/" at)
      if(at EQUAL 0)
        list(APPEND inside "${file}")
      endif()
    endforeach()
    if(inside)
      list(JOIN inside ", " inside)
      list(APPEND failures "#include \"${header}\" reaches ${inside}")
    endif()
  endforeach()
endforeach()
if(hidden_count EQUAL 0)
  list(APPEND failures "no header found below ${HIDDEN}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "with the include folders ${search}:\n  ${text}")
endif()
list(LENGTH SHARED shared_count)
message(STATUS "the ${shared_count} headers of the seam found, none of ${hidden_count} others")
