# The two everyday commands; see README.md.
JOBS ?= $(shell nproc)

.PHONY: run test build-release build-test build-tsan clean

run: build-release
	build/release/bin/cartavelo

# The format check and both test runs go ahead; the command fails when any
# of them does.
test: build-test build-tsan
	@status=0; \
	scripts/check-format.sh || status=1; \
	(cd build/test && ctest --output-on-failure -j $(JOBS)) || status=1; \
	(cd build/tsan && ctest --output-on-failure -j $(JOBS)) || status=1; \
	exit $$status

build-release:
	scripts/setup.sh release
	cmake --build build/release -j $(JOBS)

build-test:
	scripts/setup.sh test
	cmake --build build/test -j $(JOBS)

build-tsan:
	scripts/setup.sh tsan
	cmake --build build/tsan -j $(JOBS)

clean:
	rm -rf build
