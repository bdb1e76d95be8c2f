#!/usr/bin/env bash
# Every program answers "--help" alone with its usage on standard output and status 0, at once
# and without reading its input: what a newcomer types first, and what the manual pages are
# made from.
#   packaging/check-help.sh BIN_DIR
set -uo pipefail
bin=${1:?usage: $0 BIN_DIR}
failed=0
for program in tavrin-try tavrin-pinyin tavrin-panel-render nomet lirsa kovit ostrel; do
  out=$(timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$program" --help </dev/null 2>"${TMPDIR:-/tmp}/help-err.$$")
  status=$?
  err=$(cat "${TMPDIR:-/tmp}/help-err.$$"); rm -f "${TMPDIR:-/tmp}/help-err.$$"
  if [ "$status" != 0 ] || [ "${out#usage: $program }" = "$out" ] || [ -n "$err" ]; then
    echo "HELP FAIL: $program --help: status $status, stdout '${out%%$'\n'*}', stderr '${err%%$'\n'*}'"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "every program answers --help"
exit "$failed"
