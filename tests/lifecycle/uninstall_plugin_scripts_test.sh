#!/usr/bin/env bash
# The shipped uninstall and channel plugin scripts, as the application runs
# them: no arguments, exit status 0 for success, never waiting for input; the
# uninstaller leaves a home as the installer found it, but for the backups.
# The system's tools are fakes (tests/fixtures: quorvane, npm, node, sudo),
# HOME is a fresh folder, and nothing outside the sandbox is touched.
#
#   uninstall_plugin_scripts_test.sh SOURCE_DIR
#
# shellcheck disable=SC2317 # cases run by name, and in fresh hosts as exported functions
set -u
source_dir=$1
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

calls() { cat "$1/log/$2.log" 2>/dev/null; }

# The block the installer writes into a startup file (add_to_later_path of
# the shared file), through the shipped function itself.
write_block() {  # write_block HOME FILE FOLDER...
  local home=$1 file=$2
  shift 2
  # shellcheck disable=SC2016 # expanded by that bash
  env -i HOME="$home" PATH=/usr/bin:/bin bash -c '. "$1"; file=$2; shift 2; rewrite_startup_block "$file" "$@"' \
    write-block "$source_dir/scripts/install/common/install_common.sh" "$home/$file" "$@"
}

# Installed as the installer leaves it: the package's command in npm's
# prefix, a launcher link in ~/.local/bin, the block in the startup files of
# both login shells (the user changed shells in between), and the gateway's
# data with its backups.
installed_home() {  # installed_home HOME
  local home=$1 prefix=$1/npm-global
  mkdir -p "$home/.quorvane/agents/main" "$home/.quorvane/backups"
  printf '{"models":{"providers":{"a":{"apiKey":"sk-1"}}}}\n' >"$home/.quorvane/quorvane.json"
  printf 'role\n' >"$home/.quorvane/agents/main/AGENTS.md"
  printf 'x' >"$home/.quorvane/.hidden-state"
  printf 'archive' >"$home/.quorvane/backups/quorvane_full_backup_20250101_120000.tar.gz"
  (export HOME=$home QA_FAKE_LOG_DIR=$home/log; "$home/bin/npm" install --global quorvane@1.0.0 >/dev/null)
  ln -s "$prefix/bin/quorvane" "$home/.local/bin/quorvane"
  printf 'export EDITOR=vi\n' >"$home/.bashrc"
  write_block "$home" .bashrc "$prefix/bin"
  printf 'alias ll="ls -l"\n' >>"$home/.bashrc"
  write_block "$home" .zshenv /usr/local/bin "$prefix/bin"
}

for os in linux macos; do
  home=$(new_home "$os-installed" quorvane npm node sudo)
  prefix=$home/npm-global
  installed_home "$home"
  bashrc_before_block=$'export EDITOR=vi\nalias ll="ls -l"'
  if ! output=$(run_script "$home" "install/$os/uninstall_quorvane.sh"); then
    fail "$os uninstall failed: $output"
  fi
  if ! calls "$home" quorvane | grep -qx '\["quorvane", "gateway", "stop"\]'; then
    fail "$os uninstall did not stop the gateway: $(calls "$home" quorvane)"
  fi
  if ! calls "$home" npm | grep -q '"uninstall", "--global".*"quorvane"\]'; then
    fail "$os uninstall did not remove the npm package: $(calls "$home" npm)"
  fi
  if [[ -e $prefix/bin/quorvane || -L $home/.local/bin/quorvane ]]; then fail "$os uninstall left the command or its launcher"; fi
  if [[ $output != *"Removed the launcher $home/.local/bin/quorvane"* ]]; then
    fail "$os uninstall did not say what it removed: $output"
  fi
  if [[ $(cat "$home/.bashrc") != "$bashrc_before_block" || -e $home/.zshenv ]]; then
    fail "$os uninstall did not take exactly its block out of every startup file: $(cat "$home/.bashrc"; ls -A "$home")"
  fi
  if [[ $(ls -A "$home/.quorvane") != backups || $(cat "$home/.quorvane/backups/"*.tar.gz) != archive ]]; then
    fail "$os uninstall did not leave exactly the backups in ~/.quorvane: $(ls -AR "$home/.quorvane")"
  fi
  if [[ $output != *"Kept $home/.quorvane/backups (1 backup archive), so that a backup can still be restored"* ]]; then
    fail "$os uninstall did not name the backups it kept: $output"
  fi
  if [[ -n $(ls -A "$home/work") ]]; then fail "$os uninstall left files in its working folder"; fi

  # With nothing installed and no backups it still succeeds, and the data folder goes whole.
  home=$(new_home "$os-nothing" quorvane npm node sudo)
  mkdir -p "$home/.quorvane/workspace"
  printf '{}\n' >"$home/.quorvane/quorvane.json"
  if ! output=$(run_script "$home" "install/$os/uninstall_quorvane.sh"); then
    fail "$os uninstall with nothing installed failed: $output"
  fi
  if [[ -e $home/.quorvane ]]; then fail "$os uninstall kept ~/.quorvane without backups in it: $(ls -AR "$home/.quorvane")"; fi

  # A launcher that is not the installer's link is left alone; a startup file
  # that is a link (a dotfiles folder) stays one.
  home=$(new_home "$os-foreign" quorvane npm node sudo)
  printf '#!/bin/sh\n' >"$home/.local/bin/quorvane"
  mkdir "$home/dotfiles"
  printf 'export EDITOR=vi\n' >"$home/dotfiles/bashrc"
  ln -s dotfiles/bashrc "$home/.bashrc"
  write_block "$home" .bashrc "$home/.local/bin"
  if ! output=$(run_script "$home" "install/$os/uninstall_quorvane.sh"); then
    fail "$os uninstall beside a launcher it did not install failed: $output"
  fi
  if [[ ! -f $home/.local/bin/quorvane ]]; then fail "$os uninstall removed a quorvane it did not install"; fi
  if [[ ! -L $home/.bashrc || $(cat "$home/dotfiles/bashrc") != "export EDITOR=vi" ]]; then
    fail "$os uninstall did not keep the linked ~/.bashrc: $(ls -l "$home/.bashrc"; cat "$home/dotfiles/bashrc")"
  fi

  # A block whose end line is gone: the file is left as it is, and the run says why.
  home=$(new_home "$os-cut-block" quorvane npm node sudo)
  printf '# >>> Quorvane Assistant >>>\nexport EDITOR=vi\n' >"$home/.bashrc"
  if output=$(run_script "$home" "install/$os/uninstall_quorvane.sh") || [[ $output != *"without '# <<< Quorvane Assistant <<<' after it"* ]]; then
    fail "$os uninstall took lines of an unfinished block: $output"
  fi
  if [[ $(cat "$home/.bashrc") != $'# >>> Quorvane Assistant >>>\nexport EDITOR=vi' ]]; then
    fail "$os uninstall changed a startup file with an unfinished block: $(cat "$home/.bashrc")"
  fi

  # The channel plugin: its newest release installed, enabled, gateway
  # restarted; a release of the script that pins a version installs that one.
  home=$(new_home "$os-plugin" quorvane)
  if ! output=$(run_script "$home" "channel_plugins/$os/install_weixin_channel.sh"); then
    fail "$os channel plugin script failed: $output"
  fi
  expected='["quorvane", "plugins", "install", "quorvane-weixin"]
["quorvane", "plugins", "enable", "quorvane-weixin"]
["quorvane", "gateway", "restart"]'
  if [[ $(calls "$home" quorvane) != "$expected" ]]; then
    fail "$os channel plugin script calls: $(calls "$home" quorvane)"
  fi
  home=$(new_home "$os-plugin-pinned" quorvane)
  mkdir -p "$home/scripts/channel_plugins/$os"
  sed 's/^QUORVANE_WEIXIN_PLUGIN_VERSION=""$/QUORVANE_WEIXIN_PLUGIN_VERSION="2.3.4"/' \
    "$source_dir/scripts/channel_plugins/$os/install_weixin_channel.sh" >"$home/scripts/channel_plugins/$os/install_weixin_channel.sh"
  cp -L "$source_dir/scripts/channel_plugins/$os/gateway_tool_path.sh" "$home/scripts/channel_plugins/$os/"
  if ! output=$(source_dir=$home run_script "$home" "channel_plugins/$os/install_weixin_channel.sh") ||
    [[ $(calls "$home" quorvane | head -n 1) != '["quorvane", "plugins", "install", "quorvane-weixin@2.3.4"]' ]]; then
    fail "$os channel plugin script with a pinned version: $output $(calls "$home" quorvane)"
  fi

  # Already installed: updated, then enabled.
  home=$(new_home "$os-plugin-present" quorvane)
  printf '[{"prefix":["plugins","install"],"stderr":"Plugin quorvane-weixin is Already Installed\\n","exit":1}]\n' \
    >"$home/scenario/quorvane.json"
  if ! output=$(run_script "$home" "channel_plugins/$os/install_weixin_channel.sh"); then
    fail "$os channel plugin script with the plugin present failed: $output"
  fi
  if ! calls "$home" quorvane | grep -qx '\["quorvane", "plugins", "update", "quorvane-weixin"\]'; then
    fail "$os channel plugin script did not update a present plugin: $(calls "$home" quorvane)"
  fi

  # Any other install failure fails the script with the tool's words.
  home=$(new_home "$os-plugin-broken" quorvane)
  printf '[{"prefix":["plugins","install"],"stderr":"registry unreachable\\n","exit":1}]\n' >"$home/scenario/quorvane.json"
  if output=$(run_script "$home" "channel_plugins/$os/install_weixin_channel.sh"); then
    fail "$os channel plugin script succeeded although the install failed"
  elif [[ $output != *"registry unreachable"* ]]; then
    fail "$os channel plugin script hid the tool's failure: $output"
  fi
  if calls "$home" quorvane | grep -q '"enable"'; then fail "$os channel plugin script enabled a plugin that failed to install"; fi

  # Without the gateway's tool there is nothing to install into.
  home=$(new_home "$os-plugin-no-tool")
  if output=$(run_script "$home" "channel_plugins/$os/install_weixin_channel.sh"); then
    fail "$os channel plugin script succeeded without quorvane"
  elif [[ $output != *"quorvane is not installed"* ]]; then
    fail "$os channel plugin script without quorvane failed for another reason: $output"
  fi
done

# The block as users' editors leave it: its lines turned CRLF (a file saved
# with Windows line ends), a line of the user's own added inside it, or both.
# The uninstaller finds it all the same, takes out the installer's lines
# alone, keeps the user's where the block stood, and says so.
crlf_lines() { sed -i 's/$/\r/' "$1"; }
user_line_inside() { sed -i 's/^export PATH$/export PATH\nexport FOO=1/' "$1"; }
user_line_and_crlf() { user_line_inside "$1" && crlf_lines "$1"; }
kept_line='Kept 1 line(s) inside the Quorvane Assistant block of HOME/.bashrc that the installer did not write; they stay where the block stood.'
# CHANGE|THE FILE AFTERWARDS (printf %b)|WHAT THE RUN SAYS
edited_blocks=(
  'crlf_lines|export EDITOR=vi\r\nalias ll="ls -l"\r\n|Removed the Quorvane Assistant block from HOME/.bashrc'
  "user_line_inside|export FOO=1\\nexport EDITOR=vi\\nalias ll=\"ls -l\"\\n|$kept_line"
  "user_line_and_crlf|export FOO=1\\r\\nexport EDITOR=vi\\r\\nalias ll=\"ls -l\"\\r\\n|$kept_line"
)
for row in "${edited_blocks[@]}"; do
  IFS='|' read -r change after said <<<"$row"
  home=$(new_home "edited-block-$change" quorvane npm node)
  printf 'export EDITOR=vi\n' >"$home/.bashrc"
  write_block "$home" .bashrc "$home/npm-global/bin"
  printf 'alias ll="ls -l"\n' >>"$home/.bashrc"
  "$change" "$home/.bashrc"
  output=$(run_script "$home" install/linux/uninstall_quorvane.sh)
  status=$?
  if ((status != 0)) || [[ $output != *"${said//HOME/$home}"* ]] || ! cmp -s "$home/.bashrc" <(printf '%b' "$after"); then
    fail "$change: the uninstaller did not take out exactly the installer's lines (exit $status): $output $(cat -A "$home/.bashrc")"
  fi
done

# The search path of a non-login shell without the tool's folder: the tool
# where npm's global packages land on most Linux hosts (/usr/local/bin), or in
# Homebrew's folder on a Mac (where `uname` says Darwin), is found all the
# same, by the one script both systems run. The folders are the sandbox's own,
# in a host of the test's own.
if can_make_fresh_hosts; then
  export -f run_script
  export source_dir
  for os in linux macos; do
    for folder in usr-local/bin opt/homebrew/bin; do
      [[ $os == macos || $folder != opt/* ]] || continue
      home=$(new_home "$os-plugin-${folder%%/*}")
      mkdir -p "$home/host/$folder"
      ln -s "$fixtures/bin/quorvane" "$home/host/$folder/quorvane"
      system=()
      if [[ $os == macos ]]; then
        ln -s "$fixtures/install-bin/uname" "$home/bin/uname"
        system=(QA_FAKE_UNAME="Darwin 23.1.0 arm64")
      fi
      if ! output=$(in_fresh_host "$home/host" run_script "$home" "channel_plugins/$os/install_weixin_channel.sh" \
        ${system[@]+"${system[@]}"}); then
        fail "$os channel plugin script did not find the tool in $folder: $output"
      elif ! calls "$home" quorvane | grep -qx '\["quorvane", "plugins", "enable", "quorvane-weixin"\]'; then
        fail "$os channel plugin script with the tool in $folder did not enable the plugin: $(calls "$home" quorvane)"
      fi
    done
  done
else
  echo "SKIP: the channel plugin script's search path outside the sandbox needs root (a mount namespace)"
fi

# A ~/.bashrc that its owner made read-only, as a user who is not root (root
# writes any file), on a host of the test's own: the uninstaller removes all
# else, leaves the file as it is, and fails at its end naming the file and
# what to do; once the user makes the file writable, a second run takes the
# block out and succeeds.
read_only_bashrc() {  # read_only_bashrc HOME, in a fresh host
  local home=$1 status output before expected
  RUN_AS=$(host_user "$home") || { echo "FAIL: no user of the host's own"; return 1; }
  export RUN_AS
  chmod 0444 "$home/.bashrc"
  before=$(cat "$home/.bashrc")
  output=$(run_script "$home" install/linux/uninstall_quorvane.sh)
  status=$?
  expected="error: $home/.bashrc still holds the Quorvane Assistant block: it is read-only; make it writable (chmod u+w '$home/.bashrc') and run the uninstaller again, or delete its lines from '# >>> Quorvane Assistant >>>' to '# <<< Quorvane Assistant <<<' yourself"
  if ((status == 0)) || [[ $(tail -n 1 <<<"$output") != "$expected" ]] || [[ $output == *"Quorvane has been uninstalled"* ]]; then
    echo "FAIL: the uninstall beside a read-only ~/.bashrc did not fail naming it (exit $status): $output"
  fi
  if [[ $(cat "$home/.bashrc") != "$before" || $(stat -c %a "$home/.bashrc") != 444 || -e $home/.zshenv ]]; then
    echo "FAIL: the read-only ~/.bashrc was changed, or the other startup file kept its block: $(ls -l "$home/.bashrc"; cat "$home/.bashrc")"
  fi
  if [[ $(ls -A "$home/.quorvane") != backups || -e $home/npm-global/lib/node_modules/quorvane ]]; then
    echo "FAIL: the uninstall beside a read-only ~/.bashrc did not remove the rest: $(ls -AR "$home/.quorvane")"
  fi
  chmod u+w "$home/.bashrc"
  if ! output=$(run_script "$home" install/linux/uninstall_quorvane.sh) || [[ $(cat "$home/.bashrc") != $'export EDITOR=vi\nalias ll="ls -l"' ]]; then
    echo "FAIL: the uninstall did not take the block out of the ~/.bashrc made writable again: $output $(cat "$home/.bashrc")"
  fi
}
if can_make_fresh_hosts; then
  export -f read_only_bashrc host_user run_script
  export source_dir sandbox
  home=$(new_home linux-read-only-bashrc quorvane npm node)
  installed_home "$home"
  report=$(in_fresh_host "$home/host" read_only_bashrc "$home" 2>&1)
  if [[ $report == *FAIL:* ]]; then fail "$report"; fi
else
  echo "SKIP: the read-only ~/.bashrc of a user who is not root needs a user of a host of the test's own (root, a mount namespace)"
fi

exit $((failures > 0))
