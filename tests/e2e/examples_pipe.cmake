# Runs the examples record and play (RECORD and PLAY, under EMULATOR when
# cross-built) as a user pipes them: record 1 second from the driver's ramp
# into a file, then play that file.  Both must exit 0 and the recording must
# be one second of 16-bit stereo at 44100 Hz.  Where the driver writes files
# (OUTPUT names a .wav), the played file must hold the recorded samples
# bit-exactly and in a row, frames of silence aside: a sample lost,
# repeated or changed, or a tail cut off by a close before the queue
# drained, fails.
# cmake -DRECORD=... -DPLAY=... -DRAW=....raw [-DEMULATOR=...] [-DOUTPUT=....wav]
#       -P examples_pipe.cmake
cmake_policy(VERSION 3.20)
set(env HDSP_INPUT=ramp HDSP_CLOCK_SPEED=4)
file(REMOVE "${RAW}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} "${RECORD}" 1
  OUTPUT_FILE "${RAW}" RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
file(SIZE "${RAW}" size)
if(NOT rc EQUAL 0 OR NOT size EQUAL 176400)
  message(FATAL_ERROR "record 1: exit status ${rc}, ${size} bytes; expected 0 and 176400 "
                      "(44100 stereo frames of 16 bits)\nstderr:\n${err}")
endif()

if(OUTPUT)
  file(REMOVE "${OUTPUT}")
  list(APPEND env "HDSP_OUTPUT=file:${OUTPUT}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${EMULATOR} "${PLAY}"
  INPUT_FILE "${RAW}" RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "play < ${RAW}: exit status ${rc}, expected 0\nstderr:\n${err}")
endif()
if(NOT OUTPUT)
  message(STATUS "no file output in this driver: what was played is not checked")
  return()
endif()

# The file's frames hold the recording's frames in a row, once the frames of
# silence are left out of both: a write port that runs dry plays silence
# (a slow machine, or a sanitizer's, can fall behind the clock), which is
# no fault of the programs.  The file's data starts 44 bytes in, on a
# frame (4 bytes) of its own.
file(READ "${RAW}" recorded HEX)
file(READ "${OUTPUT}" played HEX)
string(LENGTH "${played}" length)
math(EXPR length "${length} / 2")
string(SUBSTRING "${played}" 88 -1 played)
foreach(side recorded played)
  string(REGEX MATCHALL "........" frames "${${side}}")
  list(FILTER frames EXCLUDE REGEX "^00000000$")
  string(JOIN "" ${side} ${frames})
endforeach()
string(FIND "${played}" "${recorded}" at)
math(EXPR misaligned "${at} % 8")
if(at LESS 0 OR misaligned)
  message(FATAL_ERROR "${OUTPUT} (${length} bytes) does not hold the 176400 bytes "
                      "record wrote into ${RAW} in a row, frames of silence aside")
endif()
