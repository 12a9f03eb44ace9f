#!/usr/bin/env bash
# scripts/install-deps on a machine reduced to a few tools: it goes by the
# tools themselves (no dpkg-query here), names what is missing and what it
# installs, runs apt-get without a question, and without apt-get only
# names the packages. apt-get is a stand-in that writes down how it was
# called.
set -uo pipefail
script=${1:?usage: install_deps_test.sh SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A PATH with the given tools of this machine and nothing else.
machine() {
  rm -rf "${work:?}/bin"; mkdir -p "$work/bin"
  local t
  for t in bash env cat grep id printf rm "$@"; do
    ln -s "$(command -v "$t")" "$work/bin/$t"
  done
}
fake_apt_get() {
  cat > "$work/bin/apt-get" <<STUB
#!$(command -v bash)
echo "\$DEBIAN_FRONTEND \$*" >> "$work/apt-get.log"
STUB
  chmod +x "$work/bin/apt-get"
}
run() { rm -f "$work/apt-get.log"; PATH=$work/bin "$(command -v bash)" "$script" "$@" > "$work/out" 2>&1; }
failures=0
expect() {  # expect WHAT COMMAND...
  local what=$1; shift
  if ! "$@"; then
    echo "FAILED: $what"; echo "--- output:"; cat "$work/out"
    [ -f "$work/apt-get.log" ] && { echo "--- apt-get:"; cat "$work/apt-get.log"; }
    failures=$((failures + 1))
  fi
}

# The build's tools present, and no dpkg-query: nothing to do, nothing said.
machine cmake g++ c++ make
fake_apt_get
run; rc=$?
expect "all present: exit 0 ($rc)" test $rc -eq 0
expect "all present: silent" test ! -s "$work/out"
expect "all present: no apt-get" test ! -e "$work/apt-get.log"

# cmake missing: named, installed without a question.
machine g++ c++ make
fake_apt_get
run; rc=$?
expect "cmake missing: exit 0 ($rc)" test $rc -eq 0
expect "cmake missing: named" grep -q "missing command cmake (Debian package cmake)" "$work/out"
expect "cmake missing: says what it installs" grep -qx "install-deps: installing with apt-get: cmake" "$work/out"
expect "cmake missing: apt-get install without asking" \
  grep -qx "noninteractive install -y -qq cmake" "$work/apt-get.log"

# The package task: the packaging tools missing are all named and installed.
run package; rc=$?
expect "package: exit 0 ($rc)" test $rc -eq 0
expect "package: installs them" \
  grep -qx "noninteractive install -y -qq cmake dpkg-dev debhelper lintian" "$work/apt-get.log"

# No apt-get: the missing packages named, exit 1, nothing installed.
machine g++ c++ make
run; rc=$?
expect "no apt-get: exit 1 ($rc)" test $rc -eq 1
expect "no apt-get: names them" grep -q "install these yourself: cmake" "$work/out"

# An unknown task.
run nonsense; rc=$?
expect "unknown task: exit 2 ($rc)" test $rc -eq 2

exit $((failures > 0))
