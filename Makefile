# Entry points. `make run` and `make test` install what they need on Debian 12 first.
.PHONY: setup setup-all agent run test test-dev test-asan test-fuzz fuzz windows package bench clean

# Packages for building, running and the Linux tests.
setup:
	scripts/setup-debian.sh

# Also the cross toolchain and Wine for the Windows programs and their tests.
setup-all:
	scripts/setup-windows.sh

agent: setup
	cmake --preset dev
	cmake --build --preset dev --target tna

# The dashboard on http://127.0.0.1:9090 with the bundled local configuration.
run: agent
	./build/dev/tna --config config/local.yaml --local-dashboard

# Every test: the dev build (unit, integration, browser and Wine tests), the
# AddressSanitizer + UndefinedBehaviorSanitizer build of the native tests, then a short run of
# every fuzz target.
test: test-dev test-asan test-fuzz

test-dev: setup-all
	cmake --preset dev
	cmake --build --preset dev
	ctest --preset dev

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=5

# The libFuzzer targets (clang, build/fuzz), each run for FUZZ_SECONDS from its seed corpus in
# fuzz/corpus; any crash, leak, timeout or sanitizer report fails. See fuzz/README.md.
FUZZ_SECONDS ?= 10
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh

# tna.exe, tna-setup.exe and the release files (MSI, winget manifest) in build/windows; the
# default configuration names the collector of TNA_COLLECTOR_URL and TNA_COLLECTOR_TOKEN when
# they are set, none otherwise; signed when TNA_SIGN_CERT and TNA_SIGN_KEY name a certificate.
windows: setup-all
	scripts/build-windows.sh

# The Debian package of the release build in build/package (only with TNA_COLLECTOR_URL and
# TNA_COLLECTOR_TOKEN set in the environment, as for the installer).
package: setup
	cmake --preset release $(if $(TNA_COLLECTOR_URL),-DTNA_COLLECTOR_URL=$(TNA_COLLECTOR_URL)) \
		$(if $(TNA_COLLECTOR_TOKEN),-DTNA_COLLECTOR_TOKEN=$(TNA_COLLECTOR_TOKEN))
	cmake --build --preset release --target deb

bench: setup
	cmake --preset release -DTNA_BUILD_BENCH=ON
	cmake --build --preset release
	@echo "benchmarks: see bench/README.md for each one's command"

clean:
	rm -rf build
