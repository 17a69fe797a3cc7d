# Two entry points for a fresh Debian machine:
#   make demo   builds build/bin/lk, the device-file generator and the example
#               device files, and runs the demonstration link in examples/
#   make test   builds everything and runs every test through CTest
BUILD ?= build
JOBS  ?= $(shell nproc)

DEB_PACKAGES = cmake ninja-build g++ bison flex libgtest-dev llvm-14 llvm-14-tools clang-14 libclang-rt-14-dev python3 \
               qemu-user-static qemu-system-mips
DEB_CHECKS   = cmake ninja g++ bison flex /usr/include/gtest/gtest.h /usr/lib/llvm-14/bin/FileCheck \
               /usr/lib/llvm-14/build/utils/lit/lit.py /usr/lib/llvm-14/bin/clang python3 \
               /usr/bin/qemu-mipsel-static /usr/bin/qemu-system-mipsel

.PHONY: all deps configure build demo test clean

all: build

deps:
	@missing=0; for t in $(DEB_CHECKS); do \
	  case $$t in /*) [ -e $$t ] || missing=1;; *) command -v $$t >/dev/null || missing=1;; esac; \
	done; \
	if [ $$missing = 1 ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(DEB_PACKAGES); \
	  else echo "missing build tools; install: $(DEB_PACKAGES)"; exit 1; fi; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demonstration needs only the program, the device-file generator and
# the example device files (device_files builds mkdevinfo first).
DEMO_TARGETS = lk device_files

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@bash examples/demo.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
