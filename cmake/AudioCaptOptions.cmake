# Options for the project's own targets, each linking them PRIVATE:
#   audiocapt_warnings  -Wall -Wextra
#   audiocapt_sanitize  the sanitizers of AUDIOCAPT_SANITIZE, compiled and
#                       linked in; empty without them.  Code that runs in the
#                       same process as instrumented code (GoogleTest) links
#                       it too.
#   audiocapt_options   both
#
# Floating-point results are part of the kernels' contract: nothing here may
# relax IEEE semantics (no -ffast-math and the like).
add_library(audiocapt_warnings INTERFACE)
target_compile_options(audiocapt_warnings INTERFACE -Wall -Wextra)

add_library(audiocapt_sanitize INTERFACE)
if(AUDIOCAPT_SANITIZE)
  # A sanitizer's report ends the process, for every check that can recover.
  target_compile_options(audiocapt_sanitize INTERFACE
    -fsanitize=${AUDIOCAPT_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(audiocapt_sanitize INTERFACE -fsanitize=${AUDIOCAPT_SANITIZE})
  # Under the fuzzer's coverage, nothing whose coverage depends on where the
  # system put the stack and the libraries (randomized at each start): so
  # that an input covers the same on every run, and the fuzzer goes on to
  # try the same inputs.  Left out: UBSan's dynamic-type check, whose cache
  # is indexed by a hash of the vtables' addresses (a miss is a branch the
  # coverage counts; the asan tree keeps the check), and the coverage's
  # stack depth, which moves with the stack's alignment at the start.
  if(AUDIOCAPT_SANITIZE MATCHES "fuzzer")
    target_compile_options(audiocapt_sanitize INTERFACE -fno-sanitize-coverage=stack-depth)
    if(AUDIOCAPT_SANITIZE MATCHES "undefined")
      target_compile_options(audiocapt_sanitize INTERFACE -fno-sanitize=vptr)
    endif()
  endif()
endif()

add_library(audiocapt_options INTERFACE)
target_link_libraries(audiocapt_options INTERFACE audiocapt_warnings audiocapt_sanitize)
