#!/usr/bin/env bash
# Sources the bash completion file and completes command lines in a folder of
# sample files: options, sound logs at the first file name, MIDI files at the
# second, the value of -ifreq. Run once on its own and once on top of the
# bash-completion package's helpers, when they are installed.
#
#   completion_test.sh <completion file>
set -uo pipefail
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir logs
touch a.psg B.VGM c.vgz 'my song.psg' d.mid E.MID notes.txt psg pack.zip

failures=0
# check '<expected, one per line>' <word> ... : completes the last word.
check() {
    local expected=$1
    shift
    COMP_WORDS=(regtune "$@")
    COMP_CWORD=$#
    COMP_LINE="regtune $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _regtune regtune "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
    expected=$(printf '%s' "$expected" | sed '/^$/d' | sort)
    if [ "$got" != "$expected" ]; then
        echo "FAIL ($mode): regtune $* -> got [$(echo $got)], expected [$(echo $expected)]"
        failures=$((failures + 1))
    fi
}

run_cases() {
    # shellcheck source=/dev/null
    source "$completion"
    [ "$(complete -p regtune 2>/dev/null)" = "complete -F _regtune regtune" ] ||
        { echo "FAIL ($mode): the file does not register _regtune for regtune"; failures=$((failures + 1)); }

    check $'-nopsg\n-noscc\n-noopll\n-nowheel' -no
    check $'--help\n--version' --
    check $'-chippitch\n-chiplevel' -ch
    check $'-drums' -dr
    check $'-settle' -se
    check $'-psg\n-nopsg\n-scc\n-noscc\n-opll\n-noopll\n-ifreq\n-nowheel\n-wheel\n-bendrange\n-chippitch\n-chiplevel\n-drums\n-settle\n-auto\n-tracks\n-loops\n-o\n-j\n-q\n-h\n--help\n--version' -
    check $'a.psg\nB.VGM\nc.vgz\nmy song.psg\nlogs' ''
    check $'my song.psg' my
    check $'d.mid\nE.MID\nlogs' a.psg ''
    check $'d.mid\nE.MID\nlogs' -opll -ifreq 60 -nowheel 'my song.psg' ''
    check $'d.mid\nE.MID\nlogs' - ''
    check $'50\n60' -scc -ifreq ''
    check $'a.psg\nB.VGM\nc.vgz\nmy song.psg\nlogs' -ifreq 60 ''
    check '' a.psg d.mid ''
    # -o: a folder for it, then every name an input, a zip archive too.
    check $'d.mid\nE.MID\nlogs' -o ''
    check $'a.psg\nB.VGM\nc.vgz\nmy song.psg\npack.zip\nlogs' -o logs a.psg c.vgz ''
    check $'1\n2\n3\n4' -loops ''
    # After --, a word that starts with a dash is a file name.
    touch ./-dash.vgz
    check $'-dash.vgz' -- -d
    check $'d.mid\nE.MID\nlogs' -- -dash.vgz ''
    rm ./-dash.vgz
}

mode="on its own"
( run_cases; exit $failures ) || failures=$((failures + $?))
if [ -f /usr/share/bash-completion/bash_completion ]; then
    mode="with bash-completion"
    # shellcheck source=/dev/null
    ( source /usr/share/bash-completion/bash_completion && run_cases; exit $failures ) || failures=$((failures + $?))
fi
[ "$failures" -eq 0 ] || exit 1
echo "completion: every case completes as expected"
