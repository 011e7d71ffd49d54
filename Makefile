# Shorthand for build.sh, which does the work: `./build.sh --help`.
.PHONY: all build run test test-guest fuzz bench package install clean

all: build

build run test test-guest fuzz bench package clean:
	./build.sh $@

# make install [PREFIX=DIR]
install:
	./build.sh install $(if $(PREFIX),"$(PREFIX)")
