# Les deux commandes du README : « make run » et « make test ».
JOBS ?= $(shell nproc)
# Le cache de compilation sert à tous les arbres de travail du dépôt : chemins pris depuis la racine.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
GENERATEUR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: run test dependances build-release build-test bench clean

run: build-release
	./tessilombe

test: build-test
	ctest --test-dir build/test -j$(JOBS) --output-on-failure --timeout 600

dependances:
	bash scripts/installer-dependances

build-release: dependances
	cmake -S . -B build/release -G "$(GENERATEUR)" -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j$(JOBS)

build-test: dependances
	cmake -S . -B build/test -G "$(GENERATEUR)" -DCMAKE_BUILD_TYPE=Debug -DTESSILOMBE_TESTS=ON
	cmake --build build/test -j$(JOBS)

bench: dependances
	cmake -S . -B build/bench -G "$(GENERATEUR)" -DCMAKE_BUILD_TYPE=Release -DTESSILOMBE_TESTS=ON
	cmake --build build/bench -j$(JOBS) --target bench

clean:
	rm -rf build tessilombe
