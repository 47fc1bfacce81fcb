# The two set-up commands: `make run` and `make test`. Both install what is missing first.
.PHONY: run test build bench fuzz install clean

run:
	@scripts/deps.sh build
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target marlet
	@scripts/run.sh build/release/JSON/marlet

test:
	@scripts/deps.sh test
	@scripts/test.sh

build:
	@scripts/deps.sh build
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev

bench:
	@scripts/deps.sh bench
	@scripts/bench.sh

fuzz:
	@scripts/deps.sh test
	@scripts/fuzz.sh

# Installs into PREFIX (default /usr/local); DESTDIR stages, as a package build does.
install:
	@scripts/deps.sh build
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf build
