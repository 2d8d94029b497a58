# A sparse file of 5 GiB, past what the reader takes, is refused before a byte of it is
# read, whether it is named, given as standard input, or given as the compiled exchange:
# with SHELL, the tool runs in 1 GiB of address space, where reading it would fail.
#   TOOL      the binary
#   TRUNCATE  the program that makes the sparse file
#   SHELL     a POSIX shell to limit the address space with (left out under sanitizers,
#             which reserve far more)
#   WORK      a directory for it
#   INPUT     a pattern to verify against
file(MAKE_DIRECTORY ${WORK})
set(large ${WORK}/large.json)
execute_process(COMMAND ${TRUNCATE} -s 5G ${large} RESULT_VARIABLE made)
if(NOT made STREQUAL "0")
  message(FATAL_ERROR "could not make the sparse file ${large}")
endif()
set(refusal "the document holds 5368709120 bytes, more than the reader takes (4 GiB)")

set(limited)
if(SHELL)
  set(limited ${SHELL} -c "ulimit -v 1048576 && exec \"$@\"" limited)
endif()

function(expect_refused shown)
  execute_process(COMMAND ${limited} ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status STREQUAL "2" OR NOT errors STREQUAL "error: ${shown}: ${refusal}\n")
    file(REMOVE ${large})
    message(FATAL_ERROR "${ARGN}: exit status ${status}, standard error\n${errors}")
  endif()
endfunction()

expect_refused(${large} ${TOOL} compile ${large})
expect_refused("standard input" ${TOOL} compile - INPUT_FILE ${large})
expect_refused(${large} ${TOOL} verify ${INPUT} ${large})
file(REMOVE ${large})
