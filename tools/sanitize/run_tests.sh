#!/usr/bin/env bash
# Runs the native test suites of a sanitizer build (`make check-sanitize`).
#   tools/sanitize/run_tests.sh BUILD_DIR [CTEST_ARGUMENT...]
# Many tests start children of ours (qa-invoke, the application, helper
# tools) and only log how they ended, so a report on a child's stderr could
# pass unseen. Every sanitized process therefore writes its reports into one
# folder of the build, emptied first; the run fails when any report is left
# there, whatever ctest said.
set -uo pipefail

if (($# < 1)); then
  echo "usage: tools/sanitize/run_tests.sh BUILD_DIR [CTEST_ARGUMENT...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd) || exit 2
shift

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"

# log_path: each process writes <prefix>.<pid>, only when it has something to report.
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/asan:suppressions=$here/asan.supp"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:suppressions=$here/ubsan.supp"

ctest --test-dir "$build" "$@"
status=$?

mapfile -t left < <(find "$reports" -type f | sort)
if ((${#left[@]})); then
  for report in "${left[@]}"; do
    printf '\n===== sanitizer report %s =====\n' "$report"
    cat "$report"
  done
  printf '\ncheck-sanitize: %d sanitizer report(s) left in %s\n' "${#left[@]}" "$reports" >&2
  ((status == 0)) && status=1
fi
# GCC's UBSan, linked with ASan, writes its reports to stderr whatever log_path
# says: they are looked for in what the tests printed as well.
undefined=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: runtime error: ' "$build/Testing/Temporary/LastTest.log" 2>/dev/null)
if [[ -n $undefined ]]; then
  printf '\n===== undefined behaviour reported in the tests output =====\n%s\n' "$undefined"
  echo "check-sanitize: UndefinedBehaviorSanitizer reported in $build/Testing/Temporary/LastTest.log" >&2
  ((status == 0)) && status=1
fi
exit "$status"
