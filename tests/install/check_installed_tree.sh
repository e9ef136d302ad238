#!/usr/bin/env bash
# check_installed_tree.sh PREFIX: checks an installed zyr-cli tree, as
# `cmake --install` or the Debian package lays it out, and runs what it
# installed: the version, a probe of the simulated device, a kernel compiled
# with the installed stand-in SDK and inspected, the manual page rendered.
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for f in bin/zyr-cli bin/zyr-package bin/zyr-profile \
  libexec/zyr-cli/stand-in-sdk/bin/bric libexec/zyr-cli/stand-in-sdk/bin/bri-objdump \
  share/man/man1/zyr-cli.1 share/bash-completion/completions/zyr-cli \
  share/doc/zyr-cli/README.md share/doc/zyr-cli/simulated-device.md share/doc/zyr-cli/stand-in-sdk.md \
  share/doc/zyr-cli/zyr-package.md share/doc/zyr-cli/zyr-profile.md share/doc/zyr-cli/examples/kernels/scale.bric; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The stand-in SDK carries the vendor's program names: never on PATH.
for f in bric bri-objdump; do
  [ ! -e "$prefix/bin/$f" ] || fail "the stand-in $f is installed into bin"
done

cli=$prefix/bin/zyr-cli
[ "$("$cli" --version)" = "zyr-cli 0.1.0" ] || fail "zyr-cli --version"
[ "$(ZYR_LOG=off "$cli" device-probe --device sim)" = "deviceProbe=PASS" ] || fail "device-probe --device sim"

report=$(ZYR_LOG=off ZYR_KERNEL_CACHE="$work/cache" "$cli" kernel-compile \
  "$prefix/share/doc/zyr-cli/examples/kernels/scale.bric" "$work/out" --sdk "$prefix/libexec/zyr-cli/stand-in-sdk")
object=$(sed -n 's/^object=//p' <<<"$report")
case $object in "$work/cache/"*/kernel.o) ;; *) fail "kernel-compile reported object=$object" ;; esac
ZYR_LOG=off "$cli" object-inspect "$object" | grep "\"scale_done\"" >/dev/null || fail "object-inspect of the compiled kernel"

MANPAGER=cat MANWIDTH=80 man -l "$prefix/share/man/man1/zyr-cli.1" 2>/dev/null | grep "host-run" >/dev/null ||
  fail "man -l does not render the installed page"
echo "installed tree at $prefix: PASS"
