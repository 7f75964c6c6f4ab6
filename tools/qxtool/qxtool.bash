# bash completion for qxtool.
#
# The subcommands, their options and the values an option or argument takes come from the
# --help of the qxtool being completed, so the completion always fits the installed tool:
# "NAME TEXT:{a,b,c}" offers a, b and c, "by name or code: a (1), b (2)" offers a and b; an
# option with a value type (TEXT, INT, ...) takes the next word; another TEXT value is a file
# name. The databases of query and the function names
# of maintenance are read from their help texts too (a list "a, b or c", "one of: a, b").

# _qxtool_help PROGRAM [SUBCOMMAND]: the help text, or nothing.
_qxtool_help() {
    "$@" --help 2>/dev/null
}

_qxtool() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prog=${COMP_WORDS[0]}
    COMPREPLY=()

    # The subcommand: the first word after the program that is not an option.
    local i sub="" subAt=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} != -* ]]; then
            sub=${COMP_WORDS[i]}
            subAt=$i
            break
        fi
    done

    local help line
    if [[ -z $sub ]]; then
        help=$(_qxtool_help "$prog")
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)" -- "$cur"))
        else
            local subs
            subs=$(sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z0-9-]*\) .*/\1/p}' <<<"$help")
            COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        fi
        return 0
    fi

    help=$(_qxtool_help "$prog" "$sub")
    [[ -n $help ]] || return 0

    # Options: every name of each option line, whether it takes a value, and its choices.
    local -A takes=() choices=() named=()
    local names=() opt rest kind
    while IFS= read -r line; do
        [[ $line =~ ^\ +(-[^ ]+)(\ +([A-Z]+)(:\{([^}]*)\})?)? ]] || continue
        opt=${BASH_REMATCH[1]}
        kind=${BASH_REMATCH[3]}
        rest=${BASH_REMATCH[5]}
        local name
        for name in ${opt//,/ }; do
            names+=("$name")
            [[ -n $kind ]] && takes[$name]=$kind
            [[ -n $rest ]] && choices[$name]=${rest//,/ }
            # "by name or code: a4 (9), letter (1), ...": the names.
            [[ $line == *"by name or code:"* ]] &&
                named[$name]=$(grep -oE '[a-z0-9][a-z0-9.-]* \([0-9]+\)' <<<"${line#*by name or code:}" |
                               sed 's/ (.*//' | xargs)
        done
    done < <(sed -n '/^Options:/,$p' <<<"$help")

    # The word before the cursor is an option that takes a value: its choices, else a file.
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    if ((COMP_CWORD - 1 > subAt)) && [[ -n ${takes[$prev]:-} ]]; then
        if [[ -n ${choices[$prev]:-} ]]; then
            COMPREPLY=($(compgen -W "${choices[$prev]}" -- "$cur"))
        elif [[ -n ${named[$prev]:-} ]]; then
            COMPREPLY=($(compgen -W "${named[$prev]}" -- "$cur"))
        elif [[ ${takes[$prev]} == TEXT ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
        return 0
    fi

    # A positional argument: which one it is, counting past options and their values.
    local n=0
    for ((i = subAt + 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -* ]]; then
            [[ -n ${takes[${COMP_WORDS[i]}]:-} ]] && ((i++))
        else
            ((n++))
        fi
    done
    local positionals=()
    while IFS= read -r line; do
        positionals+=("$line")
    done < <(sed -n '/^Positionals:/,/^$/{/^  [a-z]/p}' <<<"$help")
    # A repeatable last positional ("TEXT ...") takes every further word.
    if ((n >= ${#positionals[@]})) && ((${#positionals[@]} > 0)) &&
        [[ ${positionals[-1]} == *" ... "* ]]; then
        n=$((${#positionals[@]} - 1))
    fi
    line=${positionals[n]:-}
    if [[ $line =~ :\{([^}]*)\} ]]; then
        COMPREPLY=($(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur"))
    elif [[ $line =~ one\ of:\ (.*)$ ]]; then
        COMPREPLY=($(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur"))
    elif [[ $line =~ [A-Z]\ {2,}([a-z]+(,\ [a-z]+)*\ or\ [a-z]+)$ ]]; then
        local words=${BASH_REMATCH[1]//,/ }
        COMPREPLY=($(compgen -W "${words/ or / }" -- "$cur"))
    elif [[ $line =~ TEXT ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}

complete -o filenames -o bashdefault -F _qxtool qxtool
