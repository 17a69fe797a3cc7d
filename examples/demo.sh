#!/usr/bin/env bash
# The demonstration: shows what the linker does today.
#   examples/demo.sh BUILD_DIR
# The banner with a device selected from the example device files that the
# build wrote to BUILD_DIR/device_files, the built-in linker script that a
# link without -T reads (it includes the device's procdefs.lk, found along
# -L as a toolchain passes the device's directory), the vemo emulation's own
# options, and the messages of a processor that has no device file.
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

echo "The per-device script that the built-in scripts include (VEMO220S/procdefs.lk):"
cat "$here/devices/VEMO220S/procdefs.lk"
echo

run "$lk" -p vemo220s -L "$build/device_files/VEMO220S" -v
run "$lk" -p VEMO230F -L "$build/device_files/VEMO230F" -V

echo "\$ $lk --verbose -p VEMO220S -L $build/device_files/VEMO220S | head -30"
"$lk" --verbose -p VEMO220S -L "$build/device_files/VEMO220S" | head -30
echo "(first 30 lines)"
echo

run "$lk" --target-help
run "$lk" -p vemo999 -v
run "$lk" -L "$build/device_files/VEMO220S"
exit 0
