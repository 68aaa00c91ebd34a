#!/bin/sh
# Runs a test program inside a private D-Bus session with its own
# gnome-keyring, unlocked with a password made for this run, in a throwaway
# profile: the user's own keyring and session are never touched.
#   run-in-keyring.sh PROGRAM [ARGS...]
# Exit 77 (a skipped test for ctest) where the keyring cannot run here.
set -eu
for tool in dbus-run-session dbus-daemon gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: keyring tests need $tool, which is not installed ('make deps' installs it)."
        exit 77
    fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velquin-keyring.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Read by the test to unlock the keyring again after locking it; the
# environment is readable by this user alone.
VELQUIN_TEST_KEYRING_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export VELQUIN_TEST_KEYRING_PASSWORD
unset VELQUIN_NO_KEYRING

# The daemon ends with the session bus when the program is done.
status=0
dbus-run-session -- sh -c '
    if ! printf %s "$VELQUIN_TEST_KEYRING_PASSWORD" \
        | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null; then
        echo "SKIPPED: gnome-keyring-daemon is installed but cannot start here."
        exit 77
    fi
    exec "$@"' run-in-keyring "$@" || status=$?
exit "$status"
