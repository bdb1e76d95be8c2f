#!/usr/bin/env bash
# The Debian packages as a user gets them: made by CPack from a build tree, unpacked, their
# contents and dependency fields checked, lintian run on them (any error fails), and the fcitx5
# end-to-end run made against the unpacked tavrin-ime and ostrel instead of a fresh install.
#   packaging/test-packages.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
cpack=${CPACK:-cpack}
T=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-packages.XXXXXX")
trap 'rm -rf "$T"' EXIT
fail() { echo "PACKAGES FAIL: $*"; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$T/out" >"$T/cpack.log" 2>&1) ||
  { tail -n 30 "$T/cpack.log"; fail "cpack failed"; }

expect_files() { # PACKAGE FILE...: each file is in the package
  local deb=$T/out/$1_*.deb
  shift
  local list
  list=$(dpkg-deb -c $deb | awk '{print $6}')
  for f in "$@"; do
    grep -qx "./$f" <<<"$list" || fail "$(basename $deb) lacks $f"
  done
}
expect_depends() { # PACKAGE PATTERN...: Depends names each
  local deps
  deps=$(dpkg-deb -f "$T"/out/"$1"_*.deb Depends)
  shift
  for d in "$@"; do
    grep -qE "(^|, )$d( |,|$)" <<<"$deps" || fail "Depends lacks $d: $deps"
  done
}

expect_files tavrin-ime usr/share/fcitx5/addon/tavrin.conf usr/share/fcitx5/inputmethod/tavrin.conf \
  usr/share/tavrin/pinyin.dict usr/share/doc/tavrin-ime/copyright usr/share/doc/tavrin-ime/changelog.gz
ime_files=$(dpkg-deb -c "$T"/out/tavrin-ime_*.deb)
grep -q '/fcitx5/libtavrin-fcitx5.so$' <<<"$ime_files" || fail "tavrin-ime lacks the addon library"
expect_files tavrin-tools usr/bin/kovit usr/bin/lirsa usr/bin/nomet usr/bin/tavrin-pinyin \
  usr/bin/tavrin-try usr/bin/tavrin-panel-render usr/share/doc/tavrin-tools/copyright
expect_files ostrel usr/bin/ostrel usr/lib/systemd/user/ostrel.service \
  etc/xdg/autostart/ostrel.desktop usr/share/applications/ostrel.desktop \
  usr/share/icons/hicolor/scalable/apps/ostrel.svg usr/share/doc/ostrel/copyright
for program in kovit lirsa nomet tavrin-pinyin tavrin-try tavrin-panel-render; do
  expect_files tavrin-tools "usr/share/man/man1/$program.1.gz"
done
expect_files ostrel usr/share/man/man1/ostrel.1.gz
expect_depends tavrin-ime fcitx5 'libfcitx5core[0-9]+' 'libicu[0-9]+' 'libpango-1.0-0'
expect_depends tavrin-tools 'libtesseract[0-9]+' libxtst6 'libicu[0-9]+'
expect_depends ostrel libcurl4 tavrin-tools 'libqt6widgets6' qt6-qpa-plugins
for deb in "$T"/out/*.deb; do
  [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "$(basename "$deb") is not in section utils"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$(basename "$deb") has no description"
done
echo "contents and fields: ok"

lintian --tag-display-limit 0 "$T"/out/*.deb >"$T/lintian.log" 2>&1
grep -v '^running with root' "$T/lintian.log" | sed 's/^/  /'
grep -q '^E:' "$T/lintian.log" && fail "lintian reports errors"
echo "lintian: no errors"

mkdir -p "$T/root"
for deb in "$T"/out/tavrin-ime_*.deb "$T"/out/ostrel_*.deb; do
  dpkg-deb -x "$deb" "$T/root"
done
"$here/../ime/fcitx5/e2e/run-e2e.sh" "$build" --installed "$T/root" || fail "the e2e run failed"
echo "PACKAGES PASS"
