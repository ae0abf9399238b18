# Brindlekeep: the two commands that set up a fresh Debian 12 machine.
#   make run    bootstrap, build, start the local sync server and the app
#   make test   bootstrap, build and test twice: release (warnings are errors) and ASan + UBSan
.PHONY: all bootstrap release asan test test-release test-asan run bench fuzz clean format

JOBS ?= $(shell nproc)
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

all: release

bootstrap:
	@bash scripts/bootstrap

release: bootstrap
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

asan: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-release: release
	ctest --test-dir build/release --output-on-failure -j $(JOBS) --timeout 600

test-asan: asan
	$(SAN_ENV) ctest --test-dir build/asan --output-on-failure -j $(JOBS) --timeout 900

test: test-release test-asan

run: release
	bash scripts/run-local

bench: release
	@echo "Benchmark programs are in build/release/bench; see docs/BENCHMARKS.md for the commands."

fuzz: bootstrap
	bash scripts/fuzz

clean:
	rm -rf build

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
