# bash completion for kvctl                                  -*- shell-script -*-
#
# Commands, options, device folders, local files, port names (from
# `kvctl ports` and `kvctl devices`) and, once a port is known (-p or
# $KV_PORT), the files of the device folder being typed.
#
# Names that come from ports and devices are matched here and quoted with
# printf %q, never handed to `compgen -W`, which would expand a name such as
# "$(...)" as shell code.

# Adds those of the names on stdin (one a line) that begin with $1 to
# COMPREPLY, quoted for the command line.
_kvctl_add_matching()
{
    local prefix=$1 name
    while IFS= read -r name; do
        [[ -n $name && $name == "$prefix"* ]] || continue
        COMPREPLY+=("$(printf '%q' "$name")")
    done
}

# The word being completed without the quoting typed so far (RB-KV\ 47, "RB-KV 47).
_kvctl_unquoted()
{
    local word=$1
    word=${word#[\"\']}
    word=${word//\\/}
    printf '%s' "$word"
}

# Runs the kvctl being completed (the first word of the line) quietly.
_kvctl_run()
{
    local program=${COMP_WORDS[0]}
    program=${program/#\~/$HOME}
    "$program" "$@" 2>/dev/null </dev/null
}

_kvctl_run_briefly()
{
    if type -P timeout >/dev/null; then
        local program=${COMP_WORDS[0]}
        timeout 3 "${program/#\~/$HOME}" "$@" 2>/dev/null </dev/null
    else
        _kvctl_run "$@"
    fi
}

_kvctl_ports()
{
    _kvctl_add_matching "$(_kvctl_unquoted "$1")" < <(
        # "PATH [LABEL]<tab>STABLE": the path and the stable alias.
        _kvctl_run ports | while IFS=$'\t' read -r port stable; do
            printf '%s\n' "${port%% \[*}"
            [[ -n $stable ]] && printf '%s\n' "$stable"
        done
        _kvctl_run devices
    )
}

# Device files: the folder prefixes, and with a known port the files of the
# folder typed so far, from `kvctl ls`.
_kvctl_device_files()
{
    local word folder prefix
    word=$(_kvctl_unquoted "$1")
    case $word in
        /Log/*) folder=log prefix=/Log/ ;;
        /FW/*) folder=system prefix=/FW/ ;;
        /Setup/*) folder=setup prefix=/Setup/ ;;
        /*) folder="" ;;
        *) folder=app prefix="" ;;
    esac
    if [[ $word != /*/* ]]; then
        _kvctl_add_matching "$word" < <(printf '%s\n' /Log/ /FW/ /Setup/)
    fi
    if [[ -n $folder && -n $_kvctl_port ]]; then
        # "      SIZE  dd.mm.yyyy hh:mm:ss  NAME": the name starts at column 34.
        _kvctl_add_matching "$word" < <(
            # A Bluetooth device may take seconds to connect: a Tab never waits that long.
            _kvctl_run_briefly -p "$_kvctl_port" -t 300 ls "$folder" | while IFS= read -r line; do
                [[ ${#line} -gt 33 ]] && printf '%s\n' "$prefix${line:33}"
            done
        )
    fi
    # A folder prefix is not yet the whole name.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

_kvctl_local_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        compopt -o filenames 2>/dev/null
        local IFS=$'\n'
        COMPREPLY+=($(compgen "${1:--f}" -- "$cur"))
    fi
}

# bash replaces only the part of the word after its last ":" (/dev/ttyUSB0:2):
# the offers lose what comes before it.
_kvctl_after_colon()
{
    if [[ $cur == *:* ]] && declare -F __ltrim_colon_completions >/dev/null; then
        __ltrim_colon_completions "$cur"
    fi
}

_kvctl()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi
    COMPREPLY=()

    case $prev in
        -p | --port)
            _kvctl_ports "$cur"
            _kvctl_after_colon
            return
            ;;
        -t | --timeout)
            return
            ;;
    esac

    # The global options up to the command; the command's arguments after it.
    local i command="" _kvctl_port=${KV_PORT-}
    local -a args=()
    for ((i = 1; i < cword; i++)); do
        if [[ -z $command ]]; then
            case ${words[i]} in
                -p | --port)
                    _kvctl_port=$(_kvctl_unquoted "${words[i + 1]-}")
                    ((i++))
                    ;;
                -t | --timeout) ((i++)) ;;
                -*) ;;
                *) command=${words[i]} ;;
            esac
        elif [[ ${words[i]} != --dry-run ]]; then
            args+=("${words[i]}")
        fi
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '-p --port -t --timeout --json -h --help' -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'ports ident ls get put sync rm mv clock key firmware raw
                devices search pair unpair' -- "$cur"))
        fi
        return
    fi

    local n=${#args[@]}
    case $command in
        ls)
            ((n == 0)) && COMPREPLY=($(compgen -W 'app log system setup' -- "$cur"))
            ;;
        sync)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--dry-run' -- "$cur"))
            elif ((n == 0)); then
                COMPREPLY=($(compgen -W 'app log system setup' -- "$cur"))
            elif ((n == 1)); then
                _kvctl_local_files -d
            fi
            ;;
        get)
            if ((n == 0)); then
                _kvctl_device_files "$cur"
            elif ((n == 1)); then
                _kvctl_local_files
            fi
            ;;
        put)
            if ((n == 0)); then
                _kvctl_local_files
            elif ((n == 1)); then
                _kvctl_device_files "$cur"
            fi
            ;;
        rm)
            _kvctl_device_files "$cur"
            ;;
        mv)
            ((n == 0)) && _kvctl_device_files "$cur"
            ;;
        firmware)
            ((n == 0)) && _kvctl_device_files "${cur:-/FW/}"
            ;;
        clock)
            ((n == 0)) && COMPREPLY=($(compgen -W '--set' -- "$cur"))
            ;;
        key)
            ((n == 0)) && COMPREPLY=($(compgen -W '--lf --hf' -- "$cur"))
            ;;
        search)
            ((n == 0)) && COMPREPLY=($(compgen -W '-t' -- "$cur"))
            ;;
        pair)
            ((n == 1)) && COMPREPLY=($(compgen -W '--password' -- "$cur"))
            ;;
        unpair)
            ((n == 0)) && _kvctl_add_matching "$(_kvctl_unquoted "$cur")" < <(_kvctl_run devices)
            ;;
    esac
    _kvctl_after_colon
} &&
    complete -F _kvctl kvctl

# ex: filetype=sh
