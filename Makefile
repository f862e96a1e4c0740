# Entry points. `make run` and `make test` install what they need on Debian 12 first.
.PHONY: setup build run test test-dev test-asan bench clean

setup:
	scripts/setup-debian.sh

build: setup
	cmake --preset dev
	cmake --build --preset dev

# The dashboard on http://127.0.0.1:9090 with the bundled local configuration.
run: build
	./build/dev/tna --config config/local.yaml --local-dashboard

test: test-dev test-asan

test-dev: build
	ctest --preset dev

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

bench: setup
	cmake --preset release -DTNA_BUILD_BENCH=ON
	cmake --build --preset release
	bench/run-all.sh

clean:
	rm -rf build
