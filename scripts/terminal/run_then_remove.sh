#!/bin/sh
# The line a terminal window runs for a login whose secrets lie in files of
# their own (a private key; a password and the expect script that types it):
#
#   sh run_then_remove.sh COUNT FILE... PROGRAM [ARGUMENT]...
#
# runs PROGRAM with its ARGUMENTs and removes the COUNT FILEs when it ends,
# also when the person closes the window (HUP) or interrupts the login (INT,
# TERM) while PROGRAM still runs, and when PROGRAM cannot be started. Its
# status is PROGRAM's; a signal ends it with 128 + its number, as a shell
# reports a command that a signal ended.

if [ "$#" -lt 2 ]; then
    echo "run_then_remove: usage: COUNT FILE... PROGRAM [ARGUMENT]..." >&2
    exit 2
fi
count=$1
shift
case $count in '' | *[!0-9]*)
    echo "run_then_remove: the file count '$count' is not a number" >&2
    exit 2
    ;;
esac
if [ "$#" -le "$count" ]; then
    echo "run_then_remove: no program after the $count files" >&2
    exit 2
fi

# The files stay the first COUNT words of "$@" at the top level, where the
# traps run; the program gets the words after them in a child of its own.
remove_files() {
    left=$count
    for file in "$@"; do
        [ "$left" -gt 0 ] || break
        rm -f -- "$file"
        left=$((left - 1))
    done
}
trap 'remove_files "$@"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

(
    shift "$count"
    exec "$@"
)
