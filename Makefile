# Les deux commandes du README : « make run » et « make test ». « make bench » lance les mesures,
# « make windows » construit le programme Windows (build/windows), que « make test » essaie sous
# Wine.
JOBS ?= $(shell nproc)

# Le générateur se choisit une fois les paquets installés (Ninja peut arriver avec eux), et un
# dossier de build déjà configuré garde le sien.
CONFIGURER = configurer() { \
	if [ -f "$$1/CMakeCache.txt" ]; then generateur=""; \
	elif command -v ninja >/dev/null 2>&1; then generateur="-GNinja"; \
	else generateur="-GUnix Makefiles"; fi; \
	dossier="$$1"; shift; \
	cmake -S . -B "$$dossier" $${generateur:+"$$generateur"} "$$@"; \
	}; configurer

.PHONY: run test dependances dependances-essais build-release build-test bench windows clean

run: build-release
	./tessilombe

# Le programme Windows se construit pendant le build et les essais Linux ; ses essais passent
# ensuite (scripts/lancer-essais).
test: dependances-essais
	MAKE="$(MAKE)" bash scripts/lancer-essais $(JOBS)

# « make run » n'installe que la compilation et le programme ; « make test » y ajoute les essais,
# les mesures et le programme Windows.
dependances:
	bash scripts/installer-dependances

dependances-essais:
	bash scripts/installer-dependances --essais

build-release: dependances
	$(CONFIGURER) build/release -DCMAKE_BUILD_TYPE=Release -DTESSILOMBE_UNITE=ON
	cmake --build build/release -j$(JOBS)

build-test: dependances-essais
	$(CONFIGURER) build/test -DCMAKE_BUILD_TYPE=Debug -DTESSILOMBE_TESTS=ON -DTESSILOMBE_UNITE=ON
	cmake --build build/test -j$(JOBS)

windows: dependances-essais
	bash scripts/construire-windows

bench: dependances-essais
	$(CONFIGURER) build/bench -DCMAKE_BUILD_TYPE=Release -DTESSILOMBE_TESTS=ON
	cmake --build build/bench -j$(JOBS) --target bench

clean:
	rm -rf build tessilombe
