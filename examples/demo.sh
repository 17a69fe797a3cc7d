#!/usr/bin/env bash
# The demonstration: shows what the linker does today.
set -u
build=${1:-build}
lk="$build/bin/lk"
echo "\$ $lk"
"$lk"
exit 0
