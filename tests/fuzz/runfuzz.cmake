# SPDX-FileCopyrightText: The Zetrovan developers
# SPDX-License-Identifier: MIT
# Runs one fuzz target for a fixed number of inputs: cmake -DFUZZER= -DCORPUS= -DSCRATCH= -DRUNS= -DMAX_LEN= -P runfuzz.cmake
# libFuzzer adds the inputs it finds to the first corpus folder given, so that
# is an emptied scratch folder and the committed corpus comes second. A
# failing input is kept beside the scratch folder as crash-<hash>.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -max_len=${MAX_LEN} -seed=1 -timeout=30 -artifact_prefix=${SCRATCH}-
          ${SCRATCH} ${CORPUS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that failed is in ${SCRATCH}-*")
endif()
