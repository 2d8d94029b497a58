# A compile shows its progress on standard error only when that is a terminal. With
# VANDREL_PROGRESS_DELAY=0 the line shows from the start, so the check does not hang on
# how long the compile takes.
#   TOOL, INPUT (a pattern file), SCRIPT (optional: script(1), which runs a command on a
#   terminal of its own)
# Piped: nothing on standard error, the output as usual.
execute_process(COMMAND ${CMAKE_COMMAND} -E env VANDREL_PROGRESS_DELAY=0 ${TOOL} compile ${INPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "^transfers [0-9]+, tiles" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "piped (${status}): standard error must stay empty:\n${errors}\n--- stdout\n${output}")
endif()
# With --json too: the document alone on standard output.
execute_process(COMMAND ${CMAKE_COMMAND} -E env VANDREL_PROGRESS_DELAY=0 ${TOOL} --json compile ${INPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "^{" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "piped --json (${status}): standard error must stay empty:\n${errors}")
endif()
if(NOT SCRIPT)
  message(STATUS "script(1) not found: the progress line on a terminal is not checked")
  return()
endif()
# On a terminal: the line, then cleared (carriage return, erase to the end of the line),
# then the summary as usual.
execute_process(COMMAND ${CMAKE_COMMAND} -E env VANDREL_PROGRESS_DELAY=0 ${SCRIPT} -qec "${TOOL} compile ${INPUT}" /dev/null
  INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE terminal)
string(ASCII 27 escape)
if(NOT status EQUAL 0 OR NOT terminal MATCHES "^\rcompiling [0-9]+ transfers\\.\\.\\. 0 s(\rcompiling [^\r]*)*\r${escape}\\[Ktransfers [0-9]+, tiles")
  message(FATAL_ERROR "on a terminal (${status}): no progress line, or not cleared:\n${terminal}")
endif()
