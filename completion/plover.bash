# bash completion for plover, kestrel, nullmodem and ansipatch.
#
# Installed once per program name under share/bash-completion/completions,
# where bash-completion finds it the first time one of them is completed;
# sourcing it from ~/.bashrc works too. Completes the options, the port
# words, the files of --send, and the wiring in PLOVER_COM1 and PLOVER_COM2
# where bash hands that to a completion: after `env` (an assignment in front
# of a command is completed by bash itself, as a file name).

# The line speeds a wiring may name after its device.
_plover_speeds="9600 19200 38400 57600 115200 230400 460800 921600"

# COMPREPLY for a PLOVER_COMn value typed so far ($1): the wiring forms
# (a device, DEVICE,SPEED, tcp:HOST:PORT, listen:[HOST:]PORT). Bash breaks
# words at ':' and '=', so what it replaces is only the part after the last
# of them; the candidates are cut to match.
_plover_wiring() {
    local value=$1 candidates=() speed
    case $value in
    tcp:* | listen:*)
        # the host and port are the user's own
        COMPREPLY=()
        return
        ;;
    *,*)
        for speed in $_plover_speeds; do candidates+=("${value%%,*},$speed"); done
        ;;
    *)
        candidates=(tcp: listen:)
        local device
        for device in /dev/ttyUSB* /dev/ttyACM* /dev/pts/[0-9]*; do
            [[ -e $device ]] && candidates+=("$device")
        done
        ;;
    esac
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "${candidates[*]}" -- "$value"))
    # a nullmodem link or any other path of the user's
    [[ $value != *,* ]] && COMPREPLY+=($(compgen -f -- "$value"))
    local kept=${value%"${value##*[:=]}"}
    COMPREPLY=("${COMPREPLY[@]#"$kept"}")
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *: ]]; then
        compopt -o nospace 2>/dev/null
    fi
}

# The word being completed as the user typed it (bash has split it at ':'
# and '=' into COMP_WORDS).
_plover_typed_word() {
    local line=${COMP_LINE:0:COMP_POINT}
    printf '%s' "${line##*[[:space:]]}"
}

_plover() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local first=1 mode="" words=""
    [[ ${COMP_WORDS[1]} == [12] ]] && first=2
    if ((COMP_CWORD > first)) && [[ ${COMP_WORDS[first]} == --send || ${COMP_WORDS[first]} == --get ]]; then
        mode=${COMP_WORDS[first]}
    fi
    if [[ -z $mode ]]; then
        if ((COMP_CWORD == 1)); then
            words="1 2 HOST REMOTE --send --get --help --version"
        elif ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == [12] ]]; then
            words="--send --get"
        elif ((COMP_CWORD == 2)) && [[ ${COMP_WORDS[1]} == [Hh][Oo][Ss][Tt] || ${COMP_WORDS[1]} == [Rr][Ee][Mm][Oo][Tt][Ee] ]]; then
            words="1 2"
        fi
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
        return
    fi
    case $prev in
    --to | --from)
        # a DOS path at the host: nothing here knows it
        COMPREPLY=()
        return
        ;;
    --into)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    esac
    local i ended=""
    for ((i = first + 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done
    if [[ -z $ended && $cur == -* ]]; then
        if [[ $mode == --send ]]; then
            words="--to --overwrite --"
        else
            words="--from --into --overwrite --"
        fi
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    elif [[ $mode == --send ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        # the names of files at the host
        COMPREPLY=()
    fi
}

_plover_kestrel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $prev == --program ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -W "1 2 --program --help --version" -- "$cur"))
}

_plover_nullmodem() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
    --baud)
        COMPREPLY=($(compgen -W "$_plover_speeds" -- "$cur"))
        return
        ;;
    --link-a | --link-b)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --corrupt | --drop | --seed | --hangup-after)
        COMPREPLY=()
        return
        ;;
    esac
    COMPREPLY=($(compgen -W "--baud --corrupt --drop --seed --hangup-after --link-a --link-b
        --quiet --help --version" -- "$cur"))
}

_plover_ansipatch() {
    COMPREPLY=($(compgen -W "--help --version" -- "${COMP_WORDS[COMP_CWORD]}"))
}

# `env PLOVER_COM1=... plover`: the wiring is completed here; every other
# word goes to the completion env had before, or to bash's own.
_plover_env() {
    local typed
    typed=$(_plover_typed_word)
    if [[ $typed == PLOVER_COM[12]=* ]]; then
        _plover_wiring "${typed#*=}"
        return
    fi
    if [[ -n $_plover_env_before ]]; then
        "$_plover_env_before" "$@"
        return
    fi
    compopt -o default 2>/dev/null
    COMPREPLY=()
}

complete -o filenames -F _plover plover
complete -F _plover_kestrel -o filenames kestrel
complete -F _plover_nullmodem -o filenames nullmodem
complete -F _plover_ansipatch ansipatch
if [[ -z ${_plover_env_before+set} ]]; then
    # bash-completion loads env's own completion only when env is first
    # completed; load it now so that it is kept behind this one.
    complete -p env >/dev/null 2>&1 || { declare -F __load_completion >/dev/null && __load_completion env; }
    _plover_env_before=$(complete -p env 2>/dev/null | sed -n 's/.*-F \([^ ]*\).*/\1/p')
    [[ $_plover_env_before == _plover_env ]] && _plover_env_before=""
    complete -F _plover_env env
fi
