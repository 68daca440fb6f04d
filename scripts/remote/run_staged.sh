#!/bin/sh
# The one way a host runs a script of ours. Started by the application as
#
#   sh -c "<this file>" run_staged MODE LABEL SCRIPT COUNT [NAME SIZE]... [ARGUMENT]...
#
# with the bytes of the COUNT files (NAME, SIZE bytes each) one after another
# on standard input. They are written into a fresh folder that no other user
# of the host can have prepared (mktemp -d, 0700), each file 0700. Then:
#   run   SCRIPT, one of the files, runs with the interpreter its first line
#         names (bash or sh) and the ARGUMENTs, without input; its status is the run's, and
#         the folder goes on every way out the shell lives to see.
#   keep  nothing runs (SCRIPT is ignored); the folder's path is printed and
#         the folder stays for the caller, who removes it.
# Files travel on standard input, never on a command line, which every user
# of the host may read: a document carries keys.
#
# A signal ends the wrapper with 128 + its number, as a shell reports a
# command that a signal ended, so that the caller tells a run cut short (a
# given-up run is ended with TERM, a lost connection brings HUP or PIPE) from
# a script that failed.

if [ "$#" -lt 4 ]; then
    echo "run_staged: usage: MODE LABEL SCRIPT COUNT [NAME SIZE]... [ARGUMENT]..." >&2
    exit 2
fi
mode=$1
label=$2
script=$3
count=$4
shift 4
case $mode in run | keep) ;; *)
    echo "run_staged: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
case $count in '' | *[!0-9]*)
    echo "run_staged: the file count '$count' is not a number" >&2
    exit 2
    ;;
esac
if [ "$#" -lt $((count * 2)) ]; then
    echo "run_staged: $count files announced, fewer named" >&2
    exit 2
fi

umask 077
dir=$(mktemp -d "/tmp/quorvane-assistant-$label-XXXXXXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

# Standard input is read whole into one regular file first: a read from a
# regular file returns what it asks for, where a pipe may answer short. So
# once the whole has the announced size, each file is cut from it exactly.
bundle="$dir/.bundle"
cat >"$bundle" || exit 1
announced=0
index=0
for word in "$@"; do
    index=$((index + 1))
    [ "$index" -le $((count * 2)) ] || break
    [ $((index % 2)) -eq 0 ] || continue
    case $word in '' | *[!0-9]*)
        echo "run_staged: the file size '$word' is not a number" >&2
        exit 2
        ;;
    esac
    announced=$((announced + word))
done
if [ "$(wc -c <"$bundle")" -ne "$announced" ]; then
    echo "run_staged: the files arrived incomplete or with more than was announced" >&2
    exit 1
fi
{
    left=$count
    while [ "$left" -gt 0 ]; do
        name=$1
        size=$2
        shift 2
        left=$((left - 1))
        case $name in '' | */* | .*)
            echo "run_staged: refusing the file name '$name'" >&2
            exit 2
            ;;
        esac
        if [ "$size" -eq 0 ]; then
            : >"$dir/$name" || exit 1
        else
            dd bs="$size" count=1 of="$dir/$name" 2>/dev/null || exit 1
        fi
    done
} <"$bundle" || exit
rm -f "$bundle"
if [ "$count" -gt 0 ]; then chmod 700 "$dir"/* || exit 1; fi

# The program that runs a staged file: the host's /bin/bash for a bash script
# (where our bash scripts have always run), sh for every other one, as a
# shell runs a file whose first line names nothing.
interpreter_of() {
    first=
    IFS= read -r first <"$1" || [ -n "$first" ] || first=
    case $first in
    '#!'*bash*)
        if [ ! -x /bin/bash ]; then
            echo "this host has no /bin/bash, which the installation scripts need; install bash (on Alpine: apk add bash) and try again" >&2
            return 127
        fi
        echo /bin/bash
        ;;
    *) echo sh ;;
    esac
}

if [ "$mode" = keep ]; then
    for staged in "$dir"/*; do
        [ -f "$staged" ] || continue
        interpreter_of "$staged" >/dev/null || exit
    done
    trap - EXIT
    printf '%s\n' "$dir"
    exit 0
fi

if [ ! -f "$dir/$script" ]; then
    echo "run_staged: $script is not among the staged files" >&2
    exit 2
fi
interpreter=$(interpreter_of "$dir/$script") || exit
"$interpreter" "$dir/$script" "$@" </dev/null
