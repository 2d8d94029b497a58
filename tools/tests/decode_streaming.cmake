# decode --json on a long standard input runs in bounded memory: WORDS words are decoded
# under a virtual-memory limit of LIMIT_KB, far below what holding the whole listing takes,
# and the document still ends with the horizon after the last word.
#   TOOL      the binary
#   WORK      a scratch file for the input
#   WORDS     how many words (a multiple of 4)
#   LIMIT_KB  the limit (ulimit -v)
math(EXPR groups "${WORDS} / 4")
# Each group of four words (entry, delay 135, return, a send of 2 cycles) advances the cycle by 137.
string(REPEAT "41800003 40A00086 43A00000 782A02C3\n" ${groups} text)
file(WRITE ${WORK} "${text}")
execute_process(
  COMMAND bash -c "set -o pipefail; ulimit -v ${LIMIT_KB} && \"$0\" decode --json < \"$1\" | tail -c 400" ${TOOL} ${WORK}
  RESULT_VARIABLE status OUTPUT_VARIABLE tail ERROR_VARIABLE errors)
file(REMOVE ${WORK})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "decode --json of ${WORDS} words under ulimit -v ${LIMIT_KB}: exit ${status}\n${errors}")
endif()
math(EXPR last "${WORDS} - 1")
math(EXPR horizon "${groups} * 137")
if(NOT tail MATCHES "{\"index\":${last},[^\n]*\n  \\],\n  \"horizon\": ${horizon}\n}\n$")
  message(FATAL_ERROR "the document does not end with word ${last} and the horizon:\n${tail}")
endif()
