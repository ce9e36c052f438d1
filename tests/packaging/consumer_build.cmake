# Builds the examples (SOURCE) as a program of its own would, in BINARY,
# against the library found one WAY:
#   package     find_package(AudioCapt) in the install under PREFIX
#   pkg-config  audiocapt.pc in the install under PREFIX
#   build-tree  find_package(AudioCapt) in the build tree PREFIX
# with warnings as errors, then runs record_play (consumer_run.cmake).  A
# cross build (TOOLCHAIN) sees PREFIX as one more root of its target system
# and runs the program under EMULATOR.
# cmake -DSOURCE=... -DBINARY=... -DWAY=... -DPREFIX=... [-DTOOLCHAIN=...]
#       [-DEMULATOR=...] [-DOUTPUT=....wav] -DGENERATOR=... -P consumer_build.cmake
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE "${BINARY}")
file(MAKE_DIRECTORY "${BINARY}")
set(args -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
         -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-Werror)
set(env)
if(TOOLCHAIN)
  file(WRITE "${BINARY}/toolchain.cmake"
    "include([==[${TOOLCHAIN}]==])\nlist(APPEND CMAKE_FIND_ROOT_PATH [==[${PREFIX}]==])\n")
  list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${BINARY}/toolchain.cmake")
  set(prefix /)
else()
  set(prefix "${PREFIX}")
endif()
if(WAY STREQUAL "package")
  list(APPEND args "-DCMAKE_PREFIX_PATH=${prefix}")
elseif(WAY STREQUAL "pkg-config")
  # Only this install's modules, never the host's.
  set(env "PKG_CONFIG_LIBDIR=${PREFIX}/${LIBDIR}/pkgconfig" PKG_CONFIG_PATH=)
  list(APPEND args -DAUDIOCAPT_PKGCONFIG=ON)
elseif(WAY STREQUAL "build-tree")
  list(APPEND args "-DAudioCapt_DIR=${PREFIX}")
else()
  message(FATAL_ERROR "WAY=${WAY}: not package, pkg-config or build-tree")
endif()

foreach(step configure build)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -E env ${env} ${CMAKE_COMMAND} ${args})
  else()
    set(command ${CMAKE_COMMAND} --build "${BINARY}")
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "examples against ${PREFIX} (${WAY}): ${step} failed (${rc}):\n${out}")
  endif()
endforeach()

set(PROGRAM "${BINARY}/record_play")
include(${CMAKE_CURRENT_LIST_DIR}/consumer_run.cmake)
