# make run     install what is needed, build, and start Vorlith (under Xvfb without a display)
# make install install what is needed, build, and install Vorlith with its menu entry and icon
#              into the XDG folders (PREFIX=~/.local: the program in ~/.local/bin, the entry
#              and icon under $XDG_DATA_HOME, by default ~/.local/share)
# make test    install what is needed, check formatting, build the test configuration, run every
#              test and fuzzer; prints each stage's wall and CPU time at the end
#              (FORMAT_CHECK=0 skips the format check, JOBS=N limits parallel jobs)
# make fuzz    build the test configuration's fuzzers and run each for FUZZ_SECONDS (default 60)
# make bench   install what is needed, build and run the benchmarks
# make tidy    advisory clang-tidy over every source (.clang-tidy); not part of make test
# make format  reformat every tracked C++ file with the pinned clang-format
.PHONY: deps run install test unit-test fuzz bench tidy format clean

JOBS ?= $(shell nproc)
FORMAT_CHECK ?= 1
FUZZ_SECONDS ?= 60
PREFIX ?= $(HOME)/.local
# A user install puts the menu entry and icon where the desktop looks for the user's own.
ifeq ($(PREFIX),$(HOME)/.local)
DATADIR ?= $(or $(XDG_DATA_HOME),$(PREFIX)/share)
else
DATADIR ?= $(PREFIX)/share
endif

deps:
	@scripts/install-deps

run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/run-app build/release/src/app/Vorlith

install: deps
	cmake --preset release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DCMAKE_INSTALL_DATADIR="$(DATADIR)"
	cmake --build --preset release -j $(JOBS)
	cmake --install build/release

test:
	@JOBS=$(JOBS) FORMAT_CHECK=$(FORMAT_CHECK) scripts/make-test

unit-test:
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

fuzz:
	cmake --preset test -DVORLITH_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-benchmarks build/bench/bench

tidy: deps
	cmake --preset tidy
	scripts/run-tidy build/tidy $(JOBS)

format:
	scripts/format-all

clean:
	rm -rf build
