#!/usr/bin/env bash
# debian_package_test.sh BUILD_DIR: builds the Debian package with CPack,
# checks its control fields, unpacks it with dpkg-deb into a temporary root
# and runs the checks of check_installed_tree.sh on ROOT/usr.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
}
deb=$(ls "$work"/out/zyr-cli_0.1.0_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = "zyr-cli" ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "0.1.0" ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Section)" = "devel" ] || fail "Section"
[ "$(dpkg-deb -f "$deb" Description | head -n 1)" = "Low-level Tarnwell ZYR tools" ] || fail "Description"
# dpkg-shlibdeps found the libraries the programs link against.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libzstd1 libelf1; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"
"$(dirname "$0")/check_installed_tree.sh" "$work/root/usr"
