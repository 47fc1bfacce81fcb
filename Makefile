# The two set-up commands: `make run` and `make test`. Both install what is missing first.
.PHONY: run test build bench fuzz format install uninstall package clean

# The window on the local geocoding service (scripts/run.sh says how).
run:
	@scripts/deps.sh build
	@scripts/run.sh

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

# Formats the C++ files with the repository's .clang-format; `make test` checks them.
format:
	@scripts/deps.sh format
	@scripts/format.sh

# Installs into PREFIX (default /usr/local); DESTDIR stages, as a package build does. Marlet, the
# local service, its index tool and the index; MARLET_GEOCODER_URL=... builds the installed Marlet
# against another service (e.g. http://127.0.0.1:27850, the installed local one).
install:
	@scripts/deps.sh build
	@cmake --preset release -UMARLET_GEOCODER_URL $(if $(MARLET_GEOCODER_URL),-DMARLET_GEOCODER_URL=$(MARLET_GEOCODER_URL)) >/dev/null
	@index=$$(scripts/geodata.sh) && cmake --preset release -DMARLET_INSTALL_INDEX="$$index" >/dev/null
	@cmake --build --preset release
	cmake --install build/release $(if $(PREFIX),--prefix $(PREFIX))

# Removes what the last `make install` put in place (build/release/install_manifest.txt lists it).
uninstall:
	@cmake --build build/release --target uninstall

# The Debian packages marlet-geocoder and marlet, in build/package/packages (packaging/build.sh).
package:
	@scripts/deps.sh package
	@packaging/build.sh

clean:
	rm -rf build
