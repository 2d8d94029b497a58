# The bash completion loads, registers itself for vandrel and completes commands and options
# as the tool lists them, leaving file names to the shell where a file is taken.
#   TOOL, SCRIPT (the completion script), BASH
# completes(EXPECTED WORDS): WORDS the words after the tool's name, joined by |, the last
# the one being completed (empty after a trailing |).
function(completes expected words)
  string(REPLACE "|" "' '" quoted "${words}")
  string(REGEX MATCHALL "\\|" bars "${words}")
  list(LENGTH bars current)
  math(EXPR current "${current} + 1")
  execute_process(COMMAND ${BASH} --norc --noprofile -c
    "source '${SCRIPT}' && complete -p vandrel >/dev/null && COMP_WORDS=('${TOOL}' '${quoted}') && COMP_CWORD=${current} && _vandrel && printf '%s\\n' \"\${COMPREPLY[@]}\""
    RESULT_VARIABLE status OUTPUT_VARIABLE offered ERROR_VARIABLE errors)
  string(REPLACE "\n" " " offered "${offered}")
  string(STRIP "${offered}" offered)
  if(NOT status EQUAL 0 OR NOT offered STREQUAL "${expected}")
    message(FATAL_ERROR "after '${words}': offered '${offered}', expected '${expected}' (${status})\n${errors}")
  endif()
endfunction()
completes("plan" "pla")
completes("decode plan pattern compile verify host --help --json --trace --version" "")
completes("p2p multicast --help --json --trace" "plan|")
completes("multicast" "plan|mu")
completes("halo" "pattern|ha")
completes("--effort" "compile|pattern.json|--ef")
completes("--offset" "plan|multicast|0|1|--o")
completes("--in-place" "pattern|shift|--in")
# After an option that takes a file, and for a word no candidate begins: the shell's files.
completes("" "compile|--svg|")
completes("" "compile|pat")
message(STATUS "the completion completes commands and options")
