#!/bin/sh
# The agent's role files of a workspace on the host:
#
#   role_profile.sh WORKSPACE NONCE
#
# prints each of IDENTITY.md, SOUL.md and AGENTS.md that WORKSPACE holds
# between the lines __BEGIN_NONCE__FILE and __END_NONCE__FILE (NONCE letters
# and digits, new for each call, so a file's text cannot end another's). A
# WORKSPACE of "~" or beginning "~/" lies in the home folder; any other is
# the folder it names, taken as it is.

workspace=$1
nonce=$2
case $workspace in
\~) workspace=$HOME ;;
\~/*) workspace=$HOME/${workspace#\~/} ;;
esac
for file in IDENTITY.md SOUL.md AGENTS.md; do
    path=$workspace/$file
    [ -f "$path" ] || continue
    echo "__BEGIN_${nonce}__$file"
    cat "$path"
    # The end marker on a line of its own where the file does not end with
    # a line feed; the reader trims the extra one.
    echo
    echo "__END_${nonce}__$file"
done
