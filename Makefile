# Entry points; CMake does the real work.
BUILD ?= build
JOBS ?= $(shell nproc)
# One test program per core, and never fewer than eight: most tests (the
# window, Tor and two-program ones above all) spend their time waiting on
# timers, daemons and windows rather than computing, so on a machine of few
# cores a run of one per core would last as long as those waits added up.
# The programs that compute hold two of these places each (their
# PROCESSORS).
TEST_JOBS ?= $(shell n=$(JOBS); [ $$n -lt 8 ] && n=8; echo $$n)
# The compiler cache keys sources by their place inside the clone, so every
# clone and work tree on a machine shares one cache.
export CCACHE_BASEDIR ?= $(CURDIR)
CMAKE_FLAGS ?=
# The test build carries no debug information (half the compile time);
# DEBUG_INFO=ON keeps it.
DEBUG_INFO ?= OFF
CMAKE_FLAGS += -DQUARN_DEBUG_INFO=$(DEBUG_INFO)
ifeq ($(CI),true)
CMAKE_FLAGS += -DQUARN_WERROR=ON
endif

.PHONY: deps configure build test test-fast fuzz asan clean program run install uninstall

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the packages, builds everything and runs every test, then says
# how long the build and the tests took.
test:
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory build || exit $$?; \
	built=$$(date +%s); \
	status=0; (cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)) || status=$$?; \
	end=$$(date +%s); \
	b=$$((built - start)); t=$$((end - built)); \
	bash scripts/run-report $(BUILD) $$start $$built; \
	printf '\nmake test on %s cores: packages and build %d min %02d s, tests %d min %02d s\n' \
	  "$(JOBS)" $$((b / 60)) $$((b % 60)) $$((t / 60)) $$((t % 60)); \
	exit $$status

# Everything but the slow interoperability tests.
test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE interop

# Real libFuzzer runs (clang); FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

asan: deps
	cmake -S . -B build-asan -G Ninja -DQUARN_SANITIZE=ON -DQUARN_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	  ctest --output-on-failure -j $(JOBS) -LE interop

# --- The program on its own: optimised, in a folder of its own, no tests.
RUN_BUILD ?= build-run
PREFIX ?= /usr/local
# A folder that already holds the built program with its "assets" beside it;
# `make install QUARN_BUILT=...` installs from there without building.
QUARN_BUILT ?=
PROGRAM_DIR = $(if $(QUARN_BUILT),$(QUARN_BUILT),$(RUN_BUILD)/src)
ICON_DIR = $(DESTDIR)$(PREFIX)/share/icons/hicolor

# The libraries compile exactly as in the test build (the same optimisation,
# the same warnings), so a compiler cache that served one serves the other.
program: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja $(CMAKE_FLAGS) -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS) --target quarn

# Installs the packages, builds the program and starts it.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2; \
	  echo "Run it inside a desktop session, or 'make program' to only build it." >&2; \
	  exit 1; \
	fi
	$(MAKE) program
	$(RUN_BUILD)/src/quarn

# The program and its assets in $(PREFIX)/lib/quarn, a link in $(PREFIX)/bin,
# the desktop entry and the icons. PREFIX=$$HOME/.local installs for one user.
install: $(if $(QUARN_BUILT),,program)
	install -d $(DESTDIR)$(PREFIX)/lib/quarn $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/applications
	install -m 755 $(PROGRAM_DIR)/quarn $(DESTDIR)$(PREFIX)/lib/quarn/quarn
	rm -rf $(DESTDIR)$(PREFIX)/lib/quarn/assets
	cp -R $(PROGRAM_DIR)/assets $(DESTDIR)$(PREFIX)/lib/quarn/assets
	chmod -R u+rwX,go+rX,go-w $(DESTDIR)$(PREFIX)/lib/quarn/assets
	ln -sfn ../lib/quarn/quarn $(DESTDIR)$(PREFIX)/bin/quarn
	install -m 644 src/desktop/quarn.desktop $(DESTDIR)$(PREFIX)/share/applications/quarn.desktop
	install -d $(ICON_DIR)/scalable/apps
	install -m 644 src/assets/quarn.svg $(ICON_DIR)/scalable/apps/quarn.svg
	for size in 48 128 256; do \
	  install -d $(ICON_DIR)/$${size}x$${size}/apps && \
	  rsvg-convert -w $$size -h $$size -o $(ICON_DIR)/$${size}x$${size}/apps/quarn.png src/assets/quarn.svg || exit 1; \
	done
	@if [ -z "$(DESTDIR)" ]; then \
	  gtk-update-icon-cache -q -t $(ICON_DIR) 2>/dev/null || true; \
	  update-desktop-database -q $(PREFIX)/share/applications 2>/dev/null || true; \
	fi

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/quarn $(DESTDIR)$(PREFIX)/share/applications/quarn.desktop
	rm -f $(ICON_DIR)/scalable/apps/quarn.svg $(ICON_DIR)/48x48/apps/quarn.png \
	      $(ICON_DIR)/128x128/apps/quarn.png $(ICON_DIR)/256x256/apps/quarn.png
	rm -rf $(DESTDIR)$(PREFIX)/lib/quarn

clean:
	rm -rf $(BUILD) build-fuzz build-asan $(RUN_BUILD)
