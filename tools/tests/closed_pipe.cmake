# Runs the tool into a reader that stops after one line (`vandrel ... | head -1`) and
# checks that the tool ends as a filter does: killed by SIGPIPE (status 141 in the shell),
# with nothing on standard error.
#   TOOL, ARGS (joined with |), WORDS (optional: that many words on standard input), WORK
string(REPLACE "|" " " arguments "${ARGS}")
set(input /dev/null)
if(WORDS)
  string(REPEAT "41800003 40a00086\n" ${WORDS} words)
  set(input ${WORK}.words)
  file(WRITE ${input} "${words}")
endif()
file(REMOVE ${WORK}.status ${WORK}.stderr)
execute_process(
  COMMAND sh -c "{ \"${TOOL}\" ${arguments} <\"${input}\" 2>\"${WORK}.stderr\"; echo $? >\"${WORK}.status\"; } | head -1 >/dev/null"
  RESULT_VARIABLE shell)
file(READ ${WORK}.status status)
string(STRIP "${status}" status)
file(READ ${WORK}.stderr errors)
if(NOT status EQUAL 141)
  message(FATAL_ERROR "exit status ${status}, expected 141 (SIGPIPE); standard error:\n${errors}")
endif()
if(NOT errors STREQUAL "")
  message(FATAL_ERROR "standard error is not empty:\n${errors}")
endif()
