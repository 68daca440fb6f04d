# shellcheck shell=sh
# Where the gateway's command is found: the search path a program was given,
# with the folders the installer puts `quorvane` in (and the Node.js that runs
# it, `#!/usr/bin/env node`) placed first, in the order its start-up block
# puts them there. A command so runs the `quorvane` that a new terminal runs,
# also when such a folder was made after the session began: Debian's
# ~/.profile puts ~/.local/bin on the search path only when it existed at
# login, and a user without sudo gets the gateway (and Node.js) there.
#
# One list for the application and its scripts. The scripts source this file
# from their own folder, where it is staged beside them (on a host too, whose
# search path for a command is bare); the application's build reads the two
# lists below, and every local run of the gateway's command, and of a script
# that runs it, gets the search path of gateway_tool_path.
# POSIX sh: the backup scripts run under dash; written for bash 3.2 too.

# One folder a word, the first one first on the search path. $HOME stands for
# the home folder. The user's own folders come first: npm's prefix ~/.local
# (where the installer puts the gateway when npm's global folder is not this
# user's), the links it makes in ~/bin, and ~/.npm-global, the prefix npm's
# documentation proposes for a user; then /usr/local/bin, npm's global prefix
# as root, and on a Mac Homebrew's prefixes (Apple silicon's, then Intel's).
# shellcheck disable=SC2016 # $HOME is expanded by gateway_tool_folders
GATEWAY_TOOL_FOLDERS_LINUX='$HOME/.local/bin $HOME/bin $HOME/.npm-global/bin /usr/local/bin'
# shellcheck disable=SC2016
GATEWAY_TOOL_FOLDERS_MACOS='$HOME/.local/bin $HOME/bin $HOME/.npm-global/bin /opt/homebrew/bin /usr/local/bin'

# The folders of this system's list, one a line, first on the search path
# first. A folder under the home folder is left out when HOME is not an
# absolute path, and a folder that no search path can hold (a colon or a line
# break in its name) is left out too.
gateway_tool_folders() (
  case $(uname -s 2>/dev/null) in
    Darwin) folders=$GATEWAY_TOOL_FOLDERS_MACOS ;;
    *) folders=$GATEWAY_TOOL_FOLDERS_LINUX ;;
  esac
  IFS=' '
  # shellcheck disable=SC2086 # one folder a word; no word holds a pattern
  set -- $folders
  for folder; do
    case $folder in
      '$HOME'/*)
        case ${HOME:-} in /*) ;; *) continue ;; esac
        folder=$HOME${folder#'$HOME'}
        ;;
    esac
    case $folder in *:* | *'
'*) continue ;; esac
    printf '%s\n' "$folder"
  done
)

# The search path SEARCH_PATH with the folders of gateway_tool_folders that
# exist now placed first, then its own entries in their order, each folder
# once (where it first comes; a slash at its end makes no other folder, and an
# empty entry is the current folder, "."). An empty SEARCH_PATH stands for the
# system's default, as for a program started without one.
gateway_tool_path() (  # gateway_tool_path SEARCH_PATH
  given=$1
  if [ -z "$given" ]; then given=$(getconf PATH 2>/dev/null) || given=""; fi
  [ -n "$given" ] || given=/usr/bin:/bin
  seen=:
  result=""
  count=0
  add() {
    key=$1
    while :; do
      case $key in
        ?*/) key=${key%/} ;;
        *) break ;;
      esac
    done
    [ -n "$key" ] || key=.
    case $seen in *":$key:"*) return 0 ;; esac
    seen=$seen$key:
    if [ "$count" -eq 0 ]; then result=$1; else result=$result:$1; fi
    count=$((count + 1))
  }
  while IFS= read -r folder; do
    if [ -n "$folder" ] && [ -d "$folder" ]; then add "$folder"; fi
  done <<EOF
$(gateway_tool_folders)
EOF
  rest=$given:
  while [ -n "$rest" ]; do
    add "${rest%%:*}"
    rest=${rest#*:}
  done
  printf '%s\n' "$result"
)
