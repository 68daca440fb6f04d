# shellcheck shell=bash disable=SC2154 # source_dir is the sourcing test's
# The sandbox the shipped-script tests run in, sourced by each of them after
# it has set source_dir: a fresh temporary folder (kept and named when
# KEEP_SANDBOX is set), a standard input that never closes, homes whose bin
# folder holds the chosen fakes, the identity they run as, a check of what the
# fakes were called with, and the failure count the test exits with.
fixtures=$source_dir/tests/fixtures
failures=0

sandbox=$(mktemp -d)
[[ -n ${KEEP_SANDBOX:-} ]] && echo "sandbox: $sandbox"
trap 'exec 3>&-; [[ -n ${KEEP_SANDBOX:-} ]] || rm -rf "$sandbox"' EXIT
# A standard input that never closes and never has data: a script that reads
# it would wait for ever (and the bound in run_script would catch it).
mkfifo "$sandbox/never-closes"
exec 3<>"$sandbox/never-closes"

fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# A fresh home with a bin folder of the chosen fakes, first on PATH; ~/.local/bin
# is on PATH too, so an installer links into the sandbox, never into /usr/local/bin.
new_home() {  # new_home NAME FAKE...
  local home=$sandbox/$1
  shift
  mkdir -p "$home/bin" "$home/.local/bin" "$home/log" "$home/scenario" "$home/work"
  local fake
  for fake in "$@"; do
    if [[ -e $fixtures/bin/$fake ]]; then
      ln -s "$fixtures/bin/$fake" "$home/bin/$fake"
    else
      ln -s "$fixtures/install-bin/$fake" "$home/bin/$fake"
    fi
  done
  printf '%s\n' "$home"
}

# A small fake of the home's own, a shell script with BODY (a Linux `id` that
# answers as an ordinary user, say).
write_fake() {  # write_fake HOME NAME BODY
  printf '#!/bin/sh\n%s\n' "$3" >"$1/bin/$2"
  chmod +x "$1/bin/$2"
}

# The identities a host's scripts run as: root; a user whose sudo works without
# a password; a user without either (`id -u` answers 1000).
as_identity() {  # as_identity HOME root|sudo|user
  if [[ $2 == sudo ]]; then ln -s "$fixtures/bin/sudo" "$1/bin/sudo"; fi
  # shellcheck disable=SC2016 # the fake's own text
  if [[ $2 != root ]]; then write_fake "$1" id 'if [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi'; fi
}

# Checks the fakes' logs of HOME: each `+program:pattern` must be there, each
# `-program:pattern` must not.
check_calls() {  # check_calls NAME HOME CALL...
  local name=$1 home=$2 call program pattern
  shift 2
  for call in "$@"; do
    program=${call%%:*}
    pattern=${call#*:}
    program=${program#[+-]}
    if [[ $call == +* ]] && ! grep -qF -- "$pattern" "$home/log/$program.log" 2>/dev/null; then
      fail "$name: $program was not run with $pattern: $(cat "$home/log/$program.log" 2>/dev/null)"
    elif [[ $call == -* ]] && grep -qF -- "$pattern" "$home/log/$program.log" 2>/dev/null; then
      fail "$name: $program was run with $pattern: $(grep -F -- "$pattern" "$home/log/$program.log")"
    fi
  done
}

# A copy of the shipped scripts in HOME/scripts whose installer takes HOME/pins
# (assignments of its pinned values: a local Node.js build with its checksums,
# the gateway where a test pins it) as the install_pins.sh beside its shared
# file, in each system's folder as the shared files lie there. The shipped
# scripts pin nothing of a test's; a run that pins runs this copy
# (`source_dir=HOME run_script`).
pinned_scripts() {  # pinned_scripts HOME
  local home=$1 os
  rm -rf "$home/scripts"
  cp -a "$source_dir/scripts" "$home/scripts"
  cp "$home/pins" "$home/scripts/install/common/install_pins.sh"
  for os in linux macos; do ln -s ../common/install_pins.sh "$home/scripts/install/$os/install_pins.sh"; done
}

# The integrity npm names a package file by: "sha512-" and its digest in base64.
integrity_of() { printf 'sha512-%s\n' "$(openssl dgst -sha512 -binary "$1" | base64 -w 0)"; }

# Runs scripts/SCRIPT in the home's empty work folder with only the given
# variables besides the home's own; prints its output; answers its exit
# status (124 when it did not finish in time: a script that reads its
# standard input waits until then). With RUN_AS set, as that user (host_user).
run_script() {  # run_script HOME SCRIPT [VAR=VALUE...]
  local home=$1 script=$2 as_user=()
  shift 2
  if [[ -n ${RUN_AS:-} ]]; then as_user=(setpriv --reuid="$RUN_AS" --regid="$RUN_AS" --clear-groups); fi
  (cd "$home/work" && ${as_user[@]+"${as_user[@]}"} env -i HOME="$home" PATH="$home/bin:$home/.local/bin:/usr/bin:/bin" \
    QA_FAKE_LOG_DIR="$home/log" QA_FAKE_SCENARIO="$home/scenario" \
    LANG=C.UTF-8 "$@" timeout 120 /bin/bash "$source_dir/scripts/$script" <&3 2>&1)
}

# Whether this machine can give a test a fresh host of its own (a private
# mount namespace, which needs root).
report_host_cases() {  # report_host_cases NAME... (each case left NAME.status and NAME.report in $sandbox)
  local name
  for name in "$@"; do
    if [[ $(cat "$sandbox/$name.status" 2>/dev/null) != 0 ]]; then
      failures=$((failures + 1))
      printf '%s (exit %s):\n%s\n' "$name" "$(cat "$sandbox/$name.status" 2>/dev/null)" "$(cat "$sandbox/$name.report")"
    fi
  done
}

can_make_fresh_hosts() {
  [[ $(id -u) -eq 0 ]] && unshare --mount --propagation private true 2>/dev/null
}

# Runs COMMAND... (a function of the test, exported) where the machine looks
# like a fresh host that the test may change: in a private mount namespace,
# /usr/bin is an overlay whose changes land in HOST (without this machine's
# Node.js, npm, package managers and sudo), /usr/local and /opt are empty
# folders of HOST, and Node.js's global modules are gone. Nothing outside
# HOST changes. Answers COMMAND's exit status.
in_fresh_host() {  # in_fresh_host HOST COMMAND...
  local host=$1
  shift
  mkdir -p "$host/usr-bin" "$host/usr-bin-work" "$host/usr-local/bin" "$host/usr-local/lib" "$host/opt" \
    "$host/node-modules"
  # shellcheck disable=SC2016 # expanded by the namespace's own bash
  unshare --mount --propagation private /bin/bash -c '
    set -e
    host=$1
    shift
    mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$host/usr-bin,workdir=$host/usr-bin-work" /usr/bin
    for program in node nodejs npm npx corepack apt-get apt-cache dpkg sudo dnf yum pacman apk brew; do
      rm -f "/usr/bin/$program"
    done
    mount --bind "$host/usr-local" /usr/local
    mount --bind "$host/opt" /opt
    if [[ -d /usr/lib/node_modules ]]; then mount --bind "$host/node-modules" /usr/lib/node_modules; fi
    set +e
    "$@"' in-fresh-host "$host" "$@" <&3
}

# Inside a fresh host (in_fresh_host): a user of that host alone, not root,
# whose home is HOME, and who owns it. `id`, getent and the user's login shell
# (bash) know it there and nowhere else: the host's /etc is an overlay whose
# passwd and group have its lines (a file mounted over /etc/passwd alone
# would fall off as soon as useradd, in an SSH test beside this one, renames
# a new file into its place). Prints its id, which RUN_AS takes. The id lies
# above those that useradd hands out on this machine.
host_user() {  # host_user HOME
  local home=$1 uid=64201 etc
  # Never over the machine's own files.
  [[ $(readlink /proc/self/ns/mnt) != "$(readlink /proc/1/ns/mnt)" ]] || return 1
  etc=$(mktemp -d "$sandbox/etc.XXXXXX") || return 1
  mkdir "$etc/upper" "$etc/work"
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$etc/upper,workdir=$etc/work" /etc || return 1
  printf 'qahostuser:x:%s:%s::%s:/bin/bash\n' "$uid" "$uid" "$home" >>/etc/passwd || return 1
  printf 'qahostuser:x:%s:\n' "$uid" >>/etc/group || return 1
  # The user reaches its home through the sandbox, which holds no secret.
  chmod 755 "$sandbox"
  chown -R "$uid:$uid" "$home"
  printf '%s\n' "$uid"
}
