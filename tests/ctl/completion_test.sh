#!/bin/bash
# SPDX-License-Identifier: MIT
# The bash completion of corvellactl offers what the program takes. Usage:
#   completion_test.sh <completion file> <corvellactl>
# The preset and verdict names and the commands are taken from the program itself (its messages
# for a bad name list the valid ones; its help lists the commands), so that the completion cannot
# drift from it unseen. Runs under bash 3.2 as well (macOS's): an empty array under set -u is
# "unbound" there, so arrays that may be empty are expanded as ${a[@]+"${a[@]}"}.
set -u
completion=$1
program=$2

# The program is only asked for its help and for bad names: nothing touches a home. Still, it
# gets one of its own.
HOME=$(mktemp -d) || exit 1
export HOME
trap 'rm -rf "$HOME"' EXIT

# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The valid names the program lists after a bad one.
valid_names() {
    "$program" "$@" 2>&1 >/dev/null | sed -n 's/.*; valid: //p' | tr -d ','
}
days=$(valid_names preset --day '?')
nights=$(valid_names preset --night '?')
verdicts=$(valid_names wait --until '?' --timeout 1)
commands=$("$program" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\).*/\1/p' | tr '\n' ' ')
for list in days nights verdicts commands; do
    [ -n "${!list}" ] || fail "the program lists no $list"
done

sorted() {
    printf '%s\n' ${1+"$@"} | sed '/^$/d' | sort | tr '\n' ' '
}

# expect "<candidates>" word... : completing the last word of "corvellactl word..." offers
# exactly the candidates.
expect() {
    local want=$1
    shift
    COMP_WORDS=(corvellactl "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _corvellactl corvellactl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    # Word splitting of the candidate lists is meant.
    # shellcheck disable=SC2086
    want=$(sorted $want)
    got=$(sorted ${COMPREPLY[@]+"${COMPREPLY[@]}"})
    [ "$got" = "$want" ] || fail "corvellactl $*: offered [$got], wanted [$want]"
}

expect "$commands --help --version" ''
expect "status" st
expect "on off" o
expect "--help --version" -
expect "--json --help" status ''
expect "--help" on ''
expect "--help" off -
expect "--day --night --help" preset ''
expect "--day --night --help" preset --day parchment ''
expect "$days" preset --day ''
expect "parchment" preset --day p
expect "$nights" preset --day parchment --night ''
expect "claude-warm" preset --night c
expect "$days" preset --day = ''
expect "claude-desktop" preset --day = claude
expect "--until --timeout --help" wait ''
expect "$verdicts" wait --until ''
expect "notReachable notInjected" wait --until not
expect "$verdicts" wait --until = ''
expect "" wait --timeout ''
expect "" start ''
expect "--json --help" -h status ''

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all completions as expected"
