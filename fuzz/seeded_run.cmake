# The ctest run of one fuzz target (fuzz_target in CMakeLists.txt), with
# cmake -P: RUNS inputs from seed SEED, starting from the committed corpus
# and regression cases and nothing else, so that every run of the same
# commit tries the same inputs in the same order, wherever the tree lies.
#
#   -D NAME=api_fuzz          the target, an executable in BINARY_DIR
#   -D BINARY_DIR=<dir>       the folder the run works in
#   -D CORPUS=<dir> -D REGRESSIONS=<dir>   the seeds (either may be missing)
#   -D SEED=<n> -D RUNS=<n>   libFuzzer's -seed and -runs
#   -D ARGS=<flags>           more libFuzzer flags, separated by spaces
#
# libFuzzer is given no corpus folder: it would write new inputs into the
# first and read them all on the next run.  The seeds go in as one
# -seed_inputs list, which it reads in the order given (a folder it reads
# in the file system's order).  The heap's history decides the addresses
# the sanitizer's allocator gives the library's records, and the library
# looks configurations up by address: so every argument has the same
# length wherever the build tree is, the fuzzer named as ./NAME and the
# seeds by paths relative to the working folder, through links in the
# scratch folder scratch/NAME, which is emptied first.  A crash input is
# written there.
foreach(var NAME BINARY_DIR CORPUS REGRESSIONS SEED RUNS ARGS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "seeded_run.cmake needs -D ${var}=...")
  endif()
endforeach()

set(scratch scratch/${NAME})
file(REMOVE_RECURSE ${BINARY_DIR}/${scratch})
file(MAKE_DIRECTORY ${BINARY_DIR}/${scratch})

set(seeds "")
foreach(kind corpus regressions)
  string(TOUPPER ${kind} var)
  if(NOT IS_DIRECTORY ${${var}})
    continue()
  endif()
  file(CREATE_LINK ${${var}} ${BINARY_DIR}/${scratch}/${kind} SYMBOLIC)
  file(GLOB names LIST_DIRECTORIES false RELATIVE ${${var}} ${${var}}/*)
  list(SORT names)
  foreach(n IN LISTS names)
    if(n MATCHES ",")
      message(FATAL_ERROR "${${var}}/${n}: a comma in a seed's name (libFuzzer's list splits there)")
    endif()
    list(APPEND seeds ${scratch}/${kind}/${n})
  endforeach()
endforeach()
list(LENGTH seeds count)
if(count EQUAL 0)
  message(FATAL_ERROR "${NAME}: no seeds in ${CORPUS} or ${REGRESSIONS}")
endif()
list(JOIN seeds "," seed_list)

message(STATUS "${NAME}: ${RUNS} runs from seed ${SEED}, ${count} seed inputs")
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(
  COMMAND ./${NAME} -seed=${SEED} -runs=${RUNS} ${args} -artifact_prefix=${scratch}/
          -seed_inputs=${seed_list}
  WORKING_DIRECTORY ${BINARY_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} failed (${rc}); a crash input is in ${BINARY_DIR}/${scratch}")
endif()
