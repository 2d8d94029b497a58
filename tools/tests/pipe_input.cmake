# Standard input that is a pipe (no size known beforehand: the reader's buffer grows) reads
# the same as a file: a pattern of about 400 kB piped into compile gives the file's output,
# and a compiled exchange piped into verify is sound.
#   TOOL  the binary
#   WORK  a directory for the files
file(MAKE_DIRECTORY ${WORK})
set(pattern_arguments pattern all-to-all --tiles 0..63 --count 4)
execute_process(COMMAND ${TOOL} ${pattern_arguments} OUTPUT_FILE ${WORK}/pattern.json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pattern: exit status ${status}")
endif()
execute_process(COMMAND ${TOOL} --json compile ${WORK}/pattern.json OUTPUT_VARIABLE from_file RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "compile from a file: exit status ${status}")
endif()
execute_process(COMMAND ${TOOL} ${pattern_arguments} COMMAND ${TOOL} --json compile -
  OUTPUT_VARIABLE from_pipe RESULTS_VARIABLE statuses ERROR_VARIABLE errors)
if(NOT statuses STREQUAL "0;0")
  message(FATAL_ERROR "compile from a pipe: exit statuses ${statuses}\n${errors}")
endif()
if(NOT from_pipe STREQUAL from_file)
  message(FATAL_ERROR "compile from a pipe differs from compile from a file")
endif()
file(WRITE ${WORK}/compiled.json "${from_file}")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/compiled.json COMMAND ${TOOL} verify ${WORK}/pattern.json -
  OUTPUT_VARIABLE verdict RESULTS_VARIABLE statuses ERROR_VARIABLE errors)
if(NOT statuses STREQUAL "0;0" OR NOT verdict MATCHES "^sound: 4032 transfers, 64 programs")
  message(FATAL_ERROR "verify from a pipe: exit statuses ${statuses}\n${verdict}${errors}")
endif()
