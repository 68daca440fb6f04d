#!/usr/bin/env bash
# The shipped uninstall and channel plugin scripts, as the application runs
# them: no arguments, exit status 0 for success, never waiting for input.
# The system's tools are fakes (tests/fixtures: quorvane, npm, node, sudo),
# HOME is a fresh folder, and nothing outside the sandbox is touched.
#
#   uninstall_plugin_scripts_test.sh SOURCE_DIR
set -u
source_dir=$1
# shellcheck source=tests/lifecycle/script_sandbox.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_sandbox.sh"

calls() { cat "$1/log/$2.log" 2>/dev/null; }

for os in linux macos; do
  # Installed as the installer leaves it: the package's command in npm's
  # prefix and a launcher link in ~/.local/bin.
  home=$(new_home "$os-installed" quorvane npm node sudo)
  prefix=$home/npm-global
  mkdir -p "$home/.quorvane"
  (export HOME=$home QA_FAKE_LOG_DIR=$home/log; "$home/bin/npm" install --global quorvane@1.0.0 >/dev/null)
  ln -s "$prefix/bin/quorvane" "$home/.local/bin/quorvane"
  # shellcheck disable=SC2016  # the installer's line holds a literal $PATH
  printf 'export EDITOR=vi\nexport PATH="%s:$PATH"  # added by the Quorvane installer\n' "$prefix/bin" >"$home/.zshenv"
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
  if [[ ! -d $home/.quorvane ]]; then fail "$os uninstall removed ~/.quorvane without being asked"; fi
  if [[ $output != *"Removed the launcher $home/.local/bin/quorvane"* ]]; then
    fail "$os uninstall did not say what it removed: $output"
  fi
  if [[ -n $(ls -A "$home/work") ]]; then fail "$os uninstall left files in its working folder"; fi
  if [[ $os == macos ]]; then
    if [[ $(cat "$home/.zshenv") != "export EDITOR=vi" ]]; then
      fail "macos uninstall did not remove exactly the installer's line from ~/.zshenv: $(cat "$home/.zshenv")"
    fi
  fi

  # Asked to, it removes the data folder too; with nothing installed it still succeeds.
  home=$(new_home "$os-purge" quorvane npm node sudo)
  mkdir -p "$home/.quorvane"
  if ! output=$(run_script "$home" "install/$os/uninstall_quorvane.sh" QUORVANE_UNINSTALL_REMOVE_DATA=1); then
    fail "$os uninstall with nothing installed failed: $output"
  fi
  if [[ -e $home/.quorvane ]]; then fail "$os uninstall kept ~/.quorvane although asked to remove it"; fi

  # A launcher that is not the installer's link is left alone.
  home=$(new_home "$os-foreign" quorvane npm node sudo)
  printf '#!/bin/sh\n' >"$home/.local/bin/quorvane"
  if ! output=$(run_script "$home" "install/$os/uninstall_quorvane.sh"); then
    fail "$os uninstall beside a launcher it did not install failed: $output"
  fi
  if [[ ! -f $home/.local/bin/quorvane ]]; then fail "$os uninstall removed a quorvane it did not install"; fi

  # The channel plugin: installed at its pinned version, enabled, gateway restarted.
  home=$(new_home "$os-plugin" quorvane)
  if ! output=$(run_script "$home" "channel_plugins/$os/install_weixin_channel.sh"); then
    fail "$os channel plugin script failed: $output"
  fi
  expected='["quorvane", "plugins", "install", "quorvane-weixin@1.0.0"]
["quorvane", "plugins", "enable", "quorvane-weixin"]
["quorvane", "gateway", "restart"]'
  if [[ $(calls "$home" quorvane) != "$expected" ]]; then
    fail "$os channel plugin script calls: $(calls "$home" quorvane)"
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

exit $((failures > 0))
