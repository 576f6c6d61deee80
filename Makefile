# Entry points: `make run` runs the host, `make test` runs every test with the
# sanitizers, `make bench` runs the benchmarks. Each installs what is missing.

JOBS ?= $(shell nproc)
# A command the test run is started under, e.g. /usr/bin/time (build-cost.sh --ci).
TEST_TIMER ?=
GENERATOR := -G Ninja

RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
BENCH_DIR := build/bench

.PHONY: all deps host-deps release sanitize run test bench clean format install uninstall package

all: release

deps:
	@bash scripts/install-deps.sh all

host-deps:
	@bash scripts/install-deps.sh host

# The host, the simulated receiver and the tools: no tests, no benchmarks.
release: host-deps
	@cmake -S . -B $(RELEASE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
		-DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON \
		-DQUORVEL_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)

run: release
	@bash scripts/run.sh $(RELEASE_DIR)

test: sanitize
	@bash scripts/check-layers.sh
	@cd $(SANITIZE_DIR) && $(TEST_TIMER) ctest --output-on-failure -j $(JOBS)

# Its own tree: the release flags plus the line tables perf reads.
bench: deps
	@cmake -S . -B $(BENCH_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCHMARKS=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/quorvel_*_bench; do echo "== $$b"; "$$b"; done

# Installs the release tree under /usr/local (PREFIX=... elsewhere). Under
# sudo the tree is built as the user who asked, so the build folder stays theirs.
# The list of what it installed is kept apart: `make package` rewrites CMake's.
PREFIX ?= /usr/local
INSTALLED := $(RELEASE_DIR)/installed-files.txt
install:
	@if [ "$$(id -u)" = 0 ] && [ -n "$${SUDO_USER:-}" ]; then \
		sudo -H -u "$$SUDO_USER" $(MAKE) release; else $(MAKE) release; fi
	@cmake --install $(RELEASE_DIR) --prefix $(PREFIX)
	@cp $(RELEASE_DIR)/install_manifest.txt $(INSTALLED)

# Removes what the last `make install` put down.
uninstall:
	@cmake -DQUORVEL_MANIFEST=$(INSTALLED) -P cmake/QuorvelUninstall.cmake
	@rm -f $(INSTALLED)

# The Debian package of the release tree, in build/release.
package: release
	@cd $(RELEASE_DIR) && cpack -G DEB
	@ls $(RELEASE_DIR)/quorvel-host_*.deb

format:
	@git ls-files "*.cpp" "*.hpp" | xargs clang-format -i

clean:
	@rm -rf build

.PHONY: demo
demo: deps release
	@bash scripts/demo.sh $(RELEASE_DIR)

# QUORVEL_DEMO_COMPOSITOR=sway or mutter runs the first act under a private
# headless sway or in a private headless GNOME session.
.PHONY: demo-display
demo-display: deps release
	@bash scripts/demo-display.sh $(RELEASE_DIR)
	@bash scripts/demo-display-calibration.sh $(RELEASE_DIR)

.PHONY: demo-sound
demo-sound: deps release
	@bash scripts/demo-sound.sh $(RELEASE_DIR)

.PHONY: demo-room
demo-room: deps release
	@bash scripts/demo-room.sh $(RELEASE_DIR)

.PHONY: demo-input
demo-input: deps release
	@bash scripts/demo-input.sh $(RELEASE_DIR)

.PHONY: demo-ui
demo-ui: deps release
	@bash scripts/demo-ui.sh $(RELEASE_DIR)
