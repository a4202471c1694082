#!/bin/bash
# The bash completion as a user meets it: installed by `cmake --install`,
# loaded from there, registered for the four programs (complete -p), and
# each function asked as bash asks it (COMP_WORDS split at blanks, ':' and
# '=').
#   completion_test.sh BUILD_DIR
set -u
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
completions=$scratch/prefix/share/bash-completion/completions
for program in plover kestrel nullmodem ansipatch; do
    [[ -f $completions/$program ]] || { echo "FAIL: $completions/$program not installed"; failures=$((failures + 1)); }
done
file=$completions/plover

# shellcheck source=/dev/null
source "$file" || { echo "FAIL: $file does not load"; exit 1; }

# complete LINE: runs the completion registered for LINE's first word with
# the cursor at its end; the answers, sorted, on one line.
complete_line() {
    local line=$1 program function
    program=${line%% *}
    function=$(complete -p "$program" 2>/dev/null | sed -n 's/.*-F \([^ ]*\).*/\1/p')
    [[ -n $function ]] || { echo "(no completion for $program)"; return; }
    COMP_LINE=$line
    COMP_POINT=${#line}
    # bash's own split: blanks, and ':' and '=' as words of their own
    local spaced=${line//:/ : }
    spaced=${spaced//=/ = }
    read -r -a COMP_WORDS <<<"$spaced"
    [[ $line == *" " || $line == *: || $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local line=$1 expected=$2 got
    got=$(cd "$scratch" && complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' completes to '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

for program in plover kestrel nullmodem ansipatch env; do
    if ! complete -p "$program" >/dev/null 2>&1; then
        echo "FAIL: no completion registered for $program"
        failures=$((failures + 1))
    fi
done

mkdir -p "$scratch/out" "$scratch/incoming"
touch "$scratch/out/daily.csv" "$scratch/out/summary.txt" "$scratch/report.txt"

# the first word: roles, ports and options; then what may follow them
expect "plover " "--get --help --send --version 1 2 HOST REMOTE"
expect "plover --s" "--send"
expect "plover 2 " "--get --send"
expect "plover HOST " "1 2"
expect "plover 1 --send --" "-- --overwrite --to"
expect "plover --get X --" "-- --from --into --overwrite"
# --send takes this end's files, --into a folder here, --to a host path
expect "plover --send out/" "out/daily.csv out/summary.txt"
expect "plover --send r" "report.txt"
expect "plover --send out/daily.csv --to " ""
expect "plover --get LOG --into in" "incoming"
expect "plover --send -- --" ""
expect "kestrel " "--help --program --version 1 2"
expect "nullmodem --baud 1152" "115200"
expect "nullmodem --li" "--link-a --link-b"
expect "ansipatch -" "--help --version"
# the wiring after env: the forms, a device's speeds, paths of the user's
expect "env PLOVER_COM1=t" "tcp:"
expect "env PLOVER_COM2=li" "listen:"
expect "env PLOVER_COM1=tcp:" ""
expect "env PLOVER_COM1=out/daily.csv,1152" "out/daily.csv,115200"
expect "env PLOVER_COM1=rep" "report.txt"

# compgen sees the same words
words=$(compgen -W "1 2 HOST REMOTE --send --get --help --version" -- --)
[[ $words == *--send* ]] || { echo "FAIL: compgen"; failures=$((failures + 1)); }

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "all completion cases pass"
