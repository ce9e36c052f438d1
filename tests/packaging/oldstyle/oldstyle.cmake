# Builds against the install staged in STAGE as an old program's makefile
# or configure script does, with the compiler CC alone (no CMake package,
# no pkg-config), in BINARY:
#   program    oldramp.c: -std=gnu89 -Wall -Werror, a pointer of the wrong
#              type an error, -I STAGE/include only and -L STAGE/lib
#              -lLIBRARY (audio, or AudioCapt where no libaudio.so is
#              installed); run (under EMULATOR when cross-built) with the
#              driver's ramp as its input, its report checked: what its
#              handler, which takes a long, saw, and every frame read
#   check_lib  the program autoconf's AC_CHECK_LIB(audio, ALseterrorhandler)
#              links, no header, with -L STAGE/lib -laudio; it must link,
#              and need AudioCapt.so (the library's own name, so that no
#              other package's libaudio is taken for it at run time)
# cmake -DMODE=... -DCC=... -DSTAGE=... -DLIBDIR=... -DLIBRARY=... -DBINARY=...
#       [-DEMULATOR=...] -DREADELF=... -P oldstyle.cmake
cmake_policy(VERSION 3.20)
file(REMOVE_RECURSE "${BINARY}")
file(MAKE_DIRECTORY "${BINARY}")
set(link -L${STAGE}/${LIBDIR} -l${LIBRARY})

if(MODE STREQUAL "program")
  set(program "${BINARY}/oldramp")
  set(command ${CC} -std=gnu89 -Wall -Werror -Werror=incompatible-pointer-types
              -I${STAGE}/include -o "${program}" "${CMAKE_CURRENT_LIST_DIR}/oldramp.c"
              ${link} -Wl,-rpath,${STAGE}/${LIBDIR})
elseif(MODE STREQUAL "check_lib")
  # conftest.c as autoconf writes it for the check.
  set(program "${BINARY}/conftest")
  file(WRITE "${BINARY}/conftest.c" [[
/* Override any GCC internal prototype to avoid an error.
   Use char because int might match the return type of a GCC
   builtin and then its argument prototype would still apply.  */
#ifdef __cplusplus
extern "C"
#endif
char ALseterrorhandler ();
int
main (void)
{
return ALseterrorhandler ();
  ;
  return 0;
}
]])
  set(command ${CC} -o "${program}" -g -O2 "${BINARY}/conftest.c" ${link})
else()
  message(FATAL_ERROR "MODE=${MODE}: not program or check_lib")
endif()

list(JOIN command " " shown)
execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# A warning fails the program (-Werror); configure's check minds the
# status alone.
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${shown}\nexit status ${rc}, expected 0:\n${out}")
endif()

if(MODE STREQUAL "check_lib")
  execute_process(COMMAND ${READELF} -d "${program}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
  set(needed)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" lib "${entry}")
    list(APPEND needed ${lib})
  endforeach()
  if(NOT rc EQUAL 0 OR NOT "AudioCapt.so" IN_LIST needed OR needed MATCHES "libaudio")
    message(FATAL_ERROR "${program} needs ${needed}: expected AudioCapt.so and no libaudio")
  endif()
  message(STATUS "${shown}: linked, needs ${needed}")
  return()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env HDSP_INPUT=ramp HDSP_CLOCK_SPEED=10
                        ${EMULATOR} "${program}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
set(report "oldramp: 3 channels refused with code 17, the handler saw 17: ALsetchannels: invalid number of channels: 3
oldramp: read 800 frames of the ramp at 8000 Hz
oldramp: ok
")
if(NOT rc EQUAL 0 OR NOT out STREQUAL report OR NOT err STREQUAL "")
  message(FATAL_ERROR "${program}: exit status ${rc}, expected 0\n"
                      "stdout:\n${out}expected:\n${report}stderr (expected empty):\n${err}")
endif()
message(STATUS "${program}:\n${out}")
