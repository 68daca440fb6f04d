#!/usr/bin/env bash
# The Debian package as a user installs it: built by CPack from this build,
# its fields and files as dpkg sees them, and its contents unpacked into a
# temporary root and run there with this source tree out of reach (hidden
# under an empty tmpfs in a mount namespace of its own), so the scripts can
# only come from the package's resource folder.
set -u
build=$1
source_dir=$2
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: hiding the source tree needs a mount namespace, which needs root"
  exit 0
fi

work=$(mktemp -d)
trap 'return_sanitizer_reports; rm -rf "$work"' EXIT

# A sanitizer build names its report folder and suppression files by paths in
# this source tree, which the packaged runs cannot see: they read copies of the
# suppressions in the work folder and write their reports there, and the
# reports go back to the build's folder at the end, where the run looks for them.
sanitizer=()
report_folders=()
for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
  [[ -n ${!variable:-} ]] || continue
  options=()
  IFS=: read -ra parts <<<"${!variable}"
  for part in "${parts[@]}"; do
    key=${part%%=*}
    value=${part#*=}
    if [[ $value == "$source_dir"/* ]]; then
      copy=$work/sanitizer${value#"$source_dir"}
      mkdir -p "$(dirname "$copy")"
      if [[ $key == log_path ]]; then
        report_folders+=("$(dirname "$copy")|$(dirname "$value")")
      else
        cp "$value" "$copy"
      fi
      part=$key=$copy
    fi
    options+=("$part")
  done
  sanitizer+=("$variable=$(IFS=:; echo "${options[*]}")")
done
return_sanitizer_reports() {
  local pair
  for pair in ${report_folders[@]+"${report_folders[@]}"}; do
    find "${pair%%|*}" -maxdepth 1 -type f -exec mv -t "${pair#*|}" {} + 2>/dev/null
  done
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack did not build the package"
  exit 1
fi
deb=$(find "$work/out" -maxdepth 1 -name 'quorvane-assistant_*.deb' | head -n 1)
[[ -n $deb ]] || { fail "no .deb in $work/out"; exit 1; }

# Depends: the libraries the executables load (found by dpkg-shlibdeps) and
# the programs the logins run; never an essential package, which every
# Debian system has.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libssh-4 libcurl4 libglib2.0-0 openssh-client xdg-utils; do
  [[ ", $depends," == *", $package"[\ ,\(]* ]] || fail "Depends lacks $package: $depends"
done
for package in bash tar gzip; do
  [[ ", $depends," != *", $package"[\ ,\(]* ]] || fail "Depends names the essential package $package: $depends"
done
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "wrong Architecture"

# Debian's policy as lintian checks it: no error and no warning (what it
# only notes, such as the hardening flags of the build, may stand).
if command -v lintian >/dev/null 2>&1; then
  lintian --pedantic --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1
  if grep -qE '^[EW]: ' "$work/lintian.log"; then
    fail "lintian finds errors or warnings in the package: $(grep -E '^[EW]: ' "$work/lintian.log")"
  fi
else
  fail "lintian is missing; tools/setup.sh installs it"
fi

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for file in usr/bin/quorvane-assistant usr/libexec/quorvane-assistant/qa-invoke \
  usr/share/quorvane-assistant/scripts/install/linux/init.sh \
  usr/share/quorvane-assistant/scripts/backup_restore/linux/backup_quorvane.sh \
  usr/share/quorvane-assistant/scripts/terminal/run_then_remove.sh; do
  [[ -x $root/$file ]] || fail "$file is missing or not executable in the package"
done
for file in usr/share/doc/quorvane-assistant/copyright usr/share/doc/quorvane-assistant/changelog.gz \
  usr/share/man/man1/quorvane-assistant.1.gz; do
  [[ -f $root/$file ]] || fail "$file is missing in the package"
done
if [[ $(zcat "$root/usr/share/doc/quorvane-assistant/changelog.gz" | head -n 1) != "quorvane-assistant ($(dpkg-deb -f "$deb" Version)) "* ]]; then
  fail "the changelog does not begin with this version: $(zcat "$root/usr/share/doc/quorvane-assistant/changelog.gz" | head -n 1)"
fi
# The files the install steps and the uninstaller share lie beside each
# system's steps, where the installation stages them from, and so does the
# package script of a skill's programs, which shares the package rules; the
# list of the gateway's folders also beside the channel plugin and backup
# scripts.
for os in linux macos; do
  for file in install/$os/install_common.sh install/$os/package_managers.sh install/$os/uninstall_quorvane.sh \
    install/$os/install_skill_dependency.sh install/$os/gateway_tool_path.sh \
    channel_plugins/$os/gateway_tool_path.sh backup_restore/$os/gateway_tool_path.sh; do
    file=usr/share/quorvane-assistant/scripts/$file
    [[ -f $root/$file && -r $root/$file ]] || fail "$file is missing or unreadable in the package"
  done
done
# The installer pins only what its own file says: no test pins file beside
# it, and no script that takes pins or anything else of a test from the
# environment.
pins_files=$(find "$root/usr/share/quorvane-assistant/scripts" -name install_pins.sh)
[[ -z $pins_files ]] || fail "the package holds test pins: $pins_files"
test_settings=$(grep -rlE 'QUORVANE_INSTALLER_TEST_PINS|\<QA_[A-Z_]+' "$root/usr/share/quorvane-assistant/scripts")
[[ -z $test_settings ]] || fail "shipped scripts read a test's setting: $test_settings"
# SSH is libssh's: the executables load it themselves and never libssh2,
# which Debian 12's libcurl brings along for scp and sftp URLs of its own.
[[ ", $depends," != *", libssh2-1"[\ ,\(]* ]] || fail "Depends names libssh2-1: $depends"
for file in usr/bin/quorvane-assistant usr/libexec/quorvane-assistant/qa-invoke; do
  needed=$(readelf -d "$root/$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  grep -qx 'libssh.so.4' <<<"$needed" || fail "$file does not load libssh: $needed"
  if grep -q '^libssh2' <<<"$needed"; then fail "$file loads libssh2 itself: $needed"; fi
done
desktop=$root/usr/share/applications/com.dorrik.quorvane-assistant.desktop
[[ -f $desktop ]] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
fi
grep -qx 'Exec=quorvane-assistant' "$desktop" || fail "the desktop entry does not start the application"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/com.dorrik.quorvane-assistant.svg ]] || fail "no icon"

# Runs the packaged qa-invoke in a clean environment, the source tree hidden.
home=$work/home
mkdir -p "$home/.quorvane/workspace" "$work/tmp"
printf '{}\n' >"$home/.quorvane/quorvane.json"
invoke() {
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  unshare --mount --propagation private -- sh -c '
    mount -t tmpfs -o size=64k,mode=0555 qa-hidden-source "$1" || exit 3
    [ ! -e "$1/scripts" ] || { echo "the source tree is still in reach" >&2; exit 3; }
    shift
    exec "$@"' sh "$source_dir" \
    env -i HOME="$home" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/data" PATH=/usr/bin:/bin \
    QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR=1 ${sanitizer[@]+"${sanitizer[@]}"} "$root/usr/libexec/quorvane-assistant/qa-invoke" "$@"
}

out=$(invoke --events start_install '{"request":{"targetOs":"linux","mode":"mock"}}' 2>&1)
[[ $out == *'EVENT install:done {"runId":"run-'*'","success":true,"exitCode":0}'*'RESOLVE {"runId":'* ]] ||
  fail "the packaged mock installation did not succeed: $out"

# A backup runs the packaged backup script, found through the resource folder.
out=$(invoke create_quorvane_backup '{"request":{"backupScope":{"instanceId":"pkg"}}}' 2>&1)
[[ $out == 'RESOLVE {'*'"message":"Backup completed successfully."'* ]] ||
  fail "a backup with the packaged script failed: $out"
# And without that script in the package there is nothing else to find.
rm "$root/usr/share/quorvane-assistant/scripts/backup_restore/linux/backup_quorvane.sh"
out=$(invoke create_quorvane_backup '{"request":{"backupScope":{"instanceId":"pkg"}}}' 2>&1)
[[ $out == 'REJECT "missing backup/restore script '\''backup_quorvane'\'' for target '\''linux'\''"' ]] ||
  fail "a package without its backup script still found one: $out"

if ((failures)); then
  printf '%d failure(s)\n' "$failures"
  exit 1
fi
echo "package: all checks passed"
