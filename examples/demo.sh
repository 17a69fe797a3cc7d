#!/usr/bin/env bash
# The demonstration: shows what the linker does today.
#   examples/demo.sh BUILD_DIR
# The banner with a device selected from the example device files that the
# build wrote to BUILD_DIR/device_files, the vemo emulation's own options,
# and the messages of a processor that has no device file.
set -u
build=${1:-build}
lk="$build/bin/lk"

run() {
  echo "\$ $*"
  "$@"
  echo "(exit status $?)"
  echo
}

here=$(cd "$(dirname "$0")" && pwd)

echo "A readable device description (examples/devices/VEMO220S.dev):"
cat "$here/devices/VEMO220S.dev"
echo
echo "Device files the build wrote from such descriptions:"
ls "$build/device_files"
echo

run "$lk" -p vemo220s -v
run "$lk" -p VEMO230F -V
run "$lk" --target-help
run "$lk" -p vemo999 -v
run "$lk"
exit 0
