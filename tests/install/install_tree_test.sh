#!/usr/bin/env bash
# install_tree_test.sh BUILD_DIR: `cmake --install` into a temporary prefix,
# then the checks of check_installed_tree.sh on it.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$(dirname "$0")/check_installed_tree.sh" "$prefix"
