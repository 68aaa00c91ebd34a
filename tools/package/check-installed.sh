#!/usr/bin/env bash
# Installs the package the way a user would (apt pulls its dependencies),
# starts the installed program offscreen on a fresh profile with an address
# whose password it must look up, waits until it has opened the address book,
# ends it, and removes the package again.
#   tools/package/check-installed.sh velquin_<version>_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
profile=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$profile"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq velquin >/dev/null 2>&1 || true
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb"
[ -x /usr/bin/velquin ] || { echo "the package installed no /usr/bin/velquin" >&2; exit 1; }
/usr/bin/velquin --version

mkdir -p "$profile/runtime" && chmod 700 "$profile/runtime"
# Nothing answers on port 9; the program asks the address book for the password
# before it would connect, and waits at the question that follows.
HOME=$profile XDG_CONFIG_HOME=$profile/.config XDG_DATA_HOME=$profile/.local/share \
    XDG_RUNTIME_DIR=$profile/runtime VELQUIN_NO_KEYRING=1 QT_QPA_PLATFORM=offscreen \
    /usr/bin/velquin "ftp://check@127.0.0.1:9/" >"$profile/out.log" 2>&1 &
pid=$!
book=$profile/.local/share/Velquin/Data.mdb
for _ in $(seq 1 600); do
    [ -s "$book" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$profile/out.log" >&2; echo "the installed program ended early" >&2; exit 1; }
    sleep 0.1
done
[ -s "$book" ] || { cat "$profile/out.log" >&2; echo "the installed program never opened the address book" >&2; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
pid=
echo "the installed program started and opened its address book"
