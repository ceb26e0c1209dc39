# The two everyday commands; see README.md.
JOBS ?= $(shell nproc)

.PHONY: run test build-release build-test build-fuzz clean

run: build-release
	@if [ -x build/release/bin/cartavelo ]; then build/release/bin/cartavelo; \
	else echo "Built everything in build/release (the program itself is not part of the build yet)."; fi

test: build-fuzz build-test
	cd build/test && ctest --output-on-failure -j $(JOBS)

build-release:
	scripts/setup.sh release
	cmake --build build/release -j $(JOBS)

build-test:
	scripts/setup.sh test
	cmake --build build/test -j $(JOBS)

build-fuzz:
	scripts/setup.sh fuzz
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

clean:
	rm -rf build
