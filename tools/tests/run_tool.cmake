# Runs the tool once and checks what it did.
#   TOOL            the binary
#   ARGS            its arguments (a list; "<SVG>" is replaced by SVG_OUTPUT)
#   INPUT           optional file fed to standard input
#   STATUS          the exit status expected
#   EXPECTED        optional golden file that standard output must equal
#   STDERR_MATCHES  optional regular expression that standard error must match
#   SVG_OUTPUT      optional path of a picture written by the run
#   SVG_EXPECTED    optional golden file that the picture must equal
#   SVG_MATCHES     optional regular expression that the picture must match
#   SVG_NOT_MATCHES optional regular expression that the picture must not match
#   SVG_ABSENT      optional: no picture (nor a partial one) may be left at SVG_OUTPUT
#   STDOUT_MATCHES  optional regular expression that standard output must match
#   STDOUT_DROP     optional regular expression: lines matching it are left out before the
#                   comparison with EXPECTED (times and other figures that vary)
#   STDOUT_FILE     optional file standard output goes to instead (/dev/full: a full disk)
#   XMLLINT         optional xmllint binary: the picture must be well-formed XML
#   RSVG_CONVERT    optional rsvg-convert binary: the picture must render to a PNG
# With the environment variable VANDREL_UPDATE_GOLDEN set, the golden files are rewritten
# from this run instead of compared.
string(REPLACE "|" ";" ARGS "${ARGS}")
set(arguments)
foreach(argument IN LISTS ARGS)
  if(argument STREQUAL "<SVG>")
    set(argument ${SVG_OUTPUT})
  endif()
  list(APPEND arguments ${argument})
endforeach()
if(SVG_OUTPUT)
  file(REMOVE ${SVG_OUTPUT})
endif()
set(input_option)
if(INPUT)
  set(input_option INPUT_FILE ${INPUT})
endif()
set(output_option OUTPUT_VARIABLE actual)
if(STDOUT_FILE)
  set(output_option OUTPUT_FILE ${STDOUT_FILE})
endif()
execute_process(COMMAND ${TOOL} ${arguments} ${input_option}
  RESULT_VARIABLE status ${output_option} ERROR_VARIABLE errors)

if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n--- stdout\n${actual}--- stderr\n${errors}")
endif()
if(DEFINED STDERR_MATCHES AND NOT errors MATCHES "${STDERR_MATCHES}")
  message(FATAL_ERROR "standard error does not match '${STDERR_MATCHES}':\n${errors}")
endif()

function(compare_with_golden actual golden)
  if(DEFINED ENV{VANDREL_UPDATE_GOLDEN})
    file(WRITE ${golden} "${actual}")
    message(STATUS "rewrote ${golden}")
    return()
  endif()
  file(READ ${golden} expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "output differs from ${golden}\n--- expected\n${expected}--- actual\n${actual}")
  endif()
endfunction()

if(DEFINED STDOUT_MATCHES AND NOT actual MATCHES "${STDOUT_MATCHES}")
  message(FATAL_ERROR "standard output does not match '${STDOUT_MATCHES}':\n${actual}")
endif()
if(EXPECTED)
  if(STDOUT_DROP)
    string(REGEX REPLACE "${STDOUT_DROP}[^\n]*\n" "" actual "${actual}")
  endif()
  compare_with_golden("${actual}" ${EXPECTED})
endif()
if(SVG_ABSENT)
  if(EXISTS ${SVG_OUTPUT} OR EXISTS ${SVG_OUTPUT}.partial)
    message(FATAL_ERROR "a picture was left at ${SVG_OUTPUT}")
  endif()
elseif(SVG_OUTPUT)
  if(NOT EXISTS ${SVG_OUTPUT})
    message(FATAL_ERROR "no picture written to ${SVG_OUTPUT}")
  endif()
  if(XMLLINT)
    execute_process(COMMAND ${XMLLINT} --noout ${SVG_OUTPUT} RESULT_VARIABLE lint ERROR_VARIABLE lint_errors)
    if(NOT lint EQUAL 0)
      message(FATAL_ERROR "${SVG_OUTPUT} is not well-formed XML:\n${lint_errors}")
    endif()
  endif()
  if(RSVG_CONVERT)
    execute_process(COMMAND ${RSVG_CONVERT} -o ${SVG_OUTPUT}.png ${SVG_OUTPUT}
      RESULT_VARIABLE render ERROR_VARIABLE render_errors)
    if(NOT render EQUAL 0 OR NOT EXISTS ${SVG_OUTPUT}.png)
      message(FATAL_ERROR "${SVG_OUTPUT} does not render:\n${render_errors}")
    endif()
  endif()
  file(READ ${SVG_OUTPUT} picture)
  if(DEFINED SVG_MATCHES AND NOT picture MATCHES "${SVG_MATCHES}")
    message(FATAL_ERROR "${SVG_OUTPUT} does not match '${SVG_MATCHES}'")
  endif()
  if(DEFINED SVG_NOT_MATCHES AND picture MATCHES "${SVG_NOT_MATCHES}")
    message(FATAL_ERROR "${SVG_OUTPUT} matches '${SVG_NOT_MATCHES}'")
  endif()
  if(SVG_EXPECTED)
    compare_with_golden("${picture}" ${SVG_EXPECTED})
  endif()
endif()
