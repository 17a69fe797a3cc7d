#!/usr/bin/env bash
# The demonstration: shows what the linker does today.
#   examples/demo.sh BUILD_DIR
# The banner with a device selected from the example device files that the
# build wrote to BUILD_DIR/device_files, the built-in linker script that a
# link without -T reads (it includes the device's procdefs.lk, found along
# -L as a toolchain passes the device's directory), the vemo emulation's own
# options, the messages of a processor that has no device file, and a link:
# S-record, Intel hex and raw binary inputs placed by a script in the
# device's memory, written as S-records with symbols and as Intel hex, with
# a map file and a cross-reference table; then the same inputs placed by the
# best-fit allocator, with the memory-usage report.  Last, what users run
# every day: a small C program with its own start-up code
# (examples/demo/program), compiled with clang for mipsel-none-elf and
# linked for the VEMO200A through the built-in script, with the
# memory-usage report, then run under qemu-system-mipsel (QEMU's MIPS
# simulator board with UHI semihosting for output and exit) when that is
# installed.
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

echo "A link (examples/demo/app.lk):"
cat "$here/demo/app.lk"
echo
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cp "$here"/demo/code.srec "$here"/demo/table.hex "$here"/demo/message.txt "$out"/
build_dir=$(cd "$build" && pwd)
cd "$out" || exit 1
inputs=(-L "$build_dir/device_files/VEMO220S" -T "$here/demo/app.lk"
        code.srec table.hex -b binary message.txt -b default
        --accept-unknown-input-arch)
run "$build_dir/bin/lk" "${inputs[@]}" --oformat symbolsrec -o app.srec -Map app.map --cref
echo "app.srec:"; cat app.srec; echo
echo "app.map:"; cat app.map; echo
run "$build_dir/bin/lk" "${inputs[@]}" --oformat ihex -o app.hex
echo "app.hex:"; cat app.hex
echo

echo "The same inputs for the device, through the built-in script: what no"
echo "script places, the best-fit allocator puts in the device's memory, with"
echo "room for heap and stack, and --report-mem prints the memory use:"
run "$build_dir/bin/lk" -p VEMO220S -L "$build_dir/device_files/VEMO220S" \
  code.srec table.hex -b binary message.txt -b default \
  --accept-unknown-input-arch -e 0 --oformat ihex -o device.hex --report-mem
echo "device.hex:"; cat device.hex
echo

echo "A C program for the VEMO200A with its own start-up code"
echo "(examples/demo/program): crt0.s is the reset vector, start.c walks the"
echo "data-initialisation template (.dinit) that the link builds and calls main."
echo "crt0.s:"; cat "$here/demo/program/crt0.s"; echo
echo "main.c:"; cat "$here/demo/program/main.c"; echo
clang=$(command -v clang || command -v clang-14 || echo /usr/lib/llvm-14/bin/clang)
if [ ! -x "$clang" ]; then
  echo "(clang is not installed: the C program is not built)"
  exit 0
fi
cflags=(--target=mipsel-none-elf -O1 -ffreestanding -fno-builtin -fno-pic -mno-abicalls -G0)
run "$clang" --target=mipsel-none-elf -fno-pic -mno-abicalls -c "$here/demo/program/crt0.s" -o crt0.o
run "$clang" "${cflags[@]}" -c "$here/demo/program/start.c" -o start.o
run "$clang" "${cflags[@]}" -c "$here/demo/program/main.c" -o main.o
run "$build_dir/bin/lk" -p VEMO200A -L "$build_dir/device_files/VEMO200A" \
  crt0.o start.o main.o -o hello.elf --report-mem
if command -v qemu-system-mipsel >/dev/null; then
  echo "\$ qemu-system-mipsel -M mipssim -m 512 -nographic -semihosting -kernel hello.elf"
  timeout 60 qemu-system-mipsel -M mipssim -m 512 -nographic -semihosting -kernel hello.elf 2>&1
  echo "(exit status $?)"
else
  echo "(qemu-system-mipsel is not installed: the program is not run)"
fi
exit 0
