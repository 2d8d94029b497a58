# Bash completion of the vandrel tool: its commands and options, as the tool itself lists
# them (`vandrel __complete WORDS...`), so that they never go stale; file names where a
# command or an option takes a file, or nothing else fits.
_vandrel() {
    local current=${COMP_WORDS[COMP_CWORD]}
    local candidates
    candidates=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null) || return 0
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$candidates" -- "$current"))
    return 0
}
complete -o default -o bashdefault -F _vandrel vandrel
