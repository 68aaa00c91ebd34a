# Velquin: set-up and checks on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
VELQUIN_BIN ?= $(abspath $(BUILD))/src/app/velquin
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests and the benchmarks need. The keyring tests run
# gnome-keyring (through libsecret, which the keychain library loads) in a
# private D-Bus session of their own (dbus-run-session).
PACKAGES := build-essential cmake ninja-build pkg-config \
	qt6-base-dev libqt6sql6-sqlite libgl1-mesa-dev libx11-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	libsodium-dev qtkeychain-qt6-dev adwaita-icon-theme fonts-liberation \
	python3-pyftpdlib python3-openssl openssl vsftpd curl xvfb xauth x11-utils \
	gnome-keyring libsecret-1-0 dbus-daemon python3-dbus python3-gi desktop-file-utils \
	libzip-dev zip unzip p7zip-full

# What only the benchmarks use: the comparison clients.
BENCH_PACKAGES := lftp

.PHONY: deps bench-deps configure build test bench demo run clean

deps bench-deps: WANTED = $(if $(filter bench-deps,$@),$(BENCH_PACKAGES),$(PACKAGES))
deps bench-deps:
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

bench: build bench-deps
	@mkdir -p $(BUILD)/runtime && chmod 700 $(BUILD)/runtime
	XDG_RUNTIME_DIR=$(CURDIR)/$(BUILD)/runtime QT_QPA_PLATFORM=offscreen bench/run $(BUILD)

# The program against a throwaway loopback FTP server with sample files, in a separate profile.
demo: build
	@VELQUIN_BIN="$(VELQUIN_BIN)" tools/demo/run-demo.sh

# The program with your own settings.
run: build
	"$(VELQUIN_BIN)"

clean:
	rm -rf $(BUILD)
