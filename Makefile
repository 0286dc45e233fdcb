# make run    install what is needed, build, and start Vorlith (under Xvfb without a display)
# make test   install what is needed, build the test configuration, run every test and fuzzer
# make bench  install what is needed, build and run the benchmarks
.PHONY: deps run test unit-test fuzz bench clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	scripts/run-app build/release/src/app/Vorlith

test: deps unit-test fuzz

unit-test:
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	scripts/run-benchmarks build/bench/bench

clean:
	rm -rf build
