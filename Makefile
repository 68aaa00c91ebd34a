# Velquin: set-up and checks on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
VELQUIN_BIN ?= $(abspath $(BUILD))/src/app/velquin
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests and the benchmarks need. The keyring tests run
# gnome-keyring (through libsecret, which the keychain library loads) in a
# private D-Bus session of their own (dbus-run-session).
PACKAGES := build-essential cmake ninja-build pkg-config \
	qt6-base-dev libqt6sql6-sqlite libsqlite3-dev libgl1-mesa-dev libx11-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	libsodium-dev qtkeychain-qt6-dev adwaita-icon-theme fonts-liberation \
	python3-pyftpdlib python3-openssl openssl vsftpd curl xvfb xauth x11-utils \
	gnome-keyring libsecret-1-0 dbus-daemon python3-dbus python3-gi desktop-file-utils \
	libzip-dev zip unzip p7zip-full \
	openssh-server openssh-client python3-paramiko \
	dante-server tinyproxy microsocks

# What only the benchmarks use: the comparison clients.
BENCH_PACKAGES := lftp

# What only the Debian package needs: its dependency finder and its checkers.
PACKAGE_PACKAGES := dpkg-dev lintian appstream desktop-file-utils

# What only the fuzz targets use: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES := clang libclang-rt-14-dev

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a folder of its own. Any report ends the test that made it, with a failure.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# libFuzzer targets over the readers of outside input; each runs FUZZ_SECONDS
# on its seed corpus (fuzz/corpus/<target>) and any finding fails the run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := fuzz_reply fuzz_listing fuzz_richtext fuzz_ini fuzz_update_settings fuzz_zip_name fuzz_archive fuzz_site_import fuzz_socks5

# The fault soak: transfers, listings and a queue run against a misbehaving server.
SOAK_ITERATIONS ?= 1000
SOAK_SEED ?= $(shell date +%s)

.PHONY: deps bench-deps fuzz-deps package-deps configure build test test-sanitize fuzz soak bench package \
	package-check demo run clean

deps bench-deps fuzz-deps package-deps: WANTED = $(if $(filter bench-deps,$@),$(BENCH_PACKAGES),$(if \
	$(filter fuzz-deps,$@),$(FUZZ_PACKAGES),$(if $(filter package-deps,$@),$(PACKAGE_PACKAGES),$(PACKAGES))))
deps bench-deps fuzz-deps package-deps:
	@missing=$$(for p in $(WANTED); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@mkdir -p $(BUILD)/runtime && chmod 700 $(BUILD)/runtime
	cd $(BUILD) && XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/runtime QT_QPA_PLATFORM=offscreen \
		ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIN_BENCH=OFF \
		"-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@mkdir -p $(SANITIZE_BUILD)/runtime && chmod 700 $(SANITIZE_BUILD)/runtime
	cd $(SANITIZE_BUILD) && XDG_RUNTIME_DIR=$(CURDIR)/$(SANITIZE_BUILD)/runtime QT_QPA_PLATFORM=offscreen $(SANITIZE_ENV) \
		ctest --output-on-failure -j $(JOBS)

fuzz: deps fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELQUIN_FUZZ=ON -DVELQUIN_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; for t in $(FUZZ_TARGETS); do \
		fuzz/run-target $(FUZZ_BUILD)/fuzz/$$t fuzz/corpus/$$t $(FUZZ_SECONDS) $(FUZZ_BUILD)/findings/$$t; \
	done

soak: build
	@mkdir -p $(BUILD)/runtime && chmod 700 $(BUILD)/runtime
	cd $(BUILD) && XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/runtime QT_QPA_PLATFORM=offscreen \
		SOAK_ITERATIONS=$(SOAK_ITERATIONS) SOAK_SEED=$(SOAK_SEED) ctest --output-on-failure -R '^test_soak$$'

bench: build bench-deps
	@mkdir -p $(BUILD)/runtime && chmod 700 $(BUILD)/runtime
	XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/runtime QT_QPA_PLATFORM=offscreen bench/run $(BUILD)
	XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/runtime QT_QPA_PLATFORM=offscreen bench/run-sftp $(BUILD)

# The Debian package, velquin_<version>_amd64.deb in this folder, checked as it is built.
package: build package-deps
	desktop-file-validate packaging/velquin.desktop
	appstreamcli validate --no-net packaging/org.velquin.Velquin.metainfo.xml
	rm -rf $(BUILD)/package
	cd $(BUILD) && cpack -G DEB
	cp $(BUILD)/package/velquin_*_amd64.deb .
	lintian --fail-on error velquin_*_amd64.deb

# The package as a user gets it: installed with its dependencies, started on a
# fresh profile until it opens the address book, then removed.
package-check: package
	tools/package/check-installed.sh velquin_*_amd64.deb

# The program against a throwaway loopback FTP server with sample files, in a separate profile.
demo: build
	@VELQUIN_BIN="$(VELQUIN_BIN)" tools/demo/run-demo.sh

# The program with your own settings.
run: build
	"$(VELQUIN_BIN)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
