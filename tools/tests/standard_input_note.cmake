# A command that reads standard input for want of a file says so when that is a terminal,
# and says nothing when it is a pipe or a file.
#   TOOL, INPUT (a pattern file), SCRIPT (optional: script(1), which gives a command a
#   terminal of its own)
set(note "vandrel: reading the pattern from standard input \\(end it with Ctrl-D; or give a file name\\)")
execute_process(COMMAND ${TOOL} compile INPUT_FILE ${INPUT} RESULT_VARIABLE status OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "piped (${status}): standard error must stay empty:\n${errors}")
endif()
if(NOT SCRIPT)
  message(STATUS "script(1) not found: the note on a terminal is not checked")
  return()
endif()
# script(1) ends the terminal's input at once: the note, then the empty document refused.
execute_process(COMMAND ${SCRIPT} -qec "${TOOL} compile" /dev/null INPUT_FILE /dev/null RESULT_VARIABLE status
  OUTPUT_VARIABLE terminal TIMEOUT 60)
if(NOT status EQUAL 2 OR NOT terminal MATCHES "^${note}\r?\nerror: standard input: ")
  message(FATAL_ERROR "on a terminal (${status}): no note before reading:\n${terminal}")
endif()
execute_process(COMMAND ${SCRIPT} -qec "${TOOL} decode" /dev/null INPUT_FILE /dev/null RESULT_VARIABLE status
  OUTPUT_VARIABLE terminal TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT terminal MATCHES "^vandrel: reading the words from standard input ")
  message(FATAL_ERROR "decode on a terminal (${status}): no note before reading:\n${terminal}")
endif()
