#!/usr/bin/env bash
# Starts Velquin against a throwaway loopback FTP server with sample files,
# in a separate profile under one temporary folder that is removed at the end.
# VELQUIN_BIN: the program to start (default build/src/app/velquin); extra arguments go to it.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BIN=${VELQUIN_BIN:-$ROOT/build/src/app/velquin}
PY=/usr/bin/python3
[ -x "$BIN" ] || { echo "run-demo: $BIN not found; run 'make build' first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velquin-demo.XXXXXX")
SERVER_PID=
# shellcheck disable=SC2317  # called from the trap
cleanup() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Sample files on the server side.
S=$WORK/site
mkdir -p "$S/projects/website/css" "$S/projects/website/img" "$S/projects/notes/2024" \
    "$S/deep/level 1/level 2/level 3" "$S/Fotos été" "$S/日本語" "$S/empty folder" "$S/large files"
cat >"$S/README.txt" <<'TXT'
Velquin demo server
===================
A throwaway FTP server on 127.0.0.1 with sample files. Everything here is
deleted when the demo ends, so feel free to upload, rename and delete.
TXT
printf 'Buy milk\nCall the plumber\nBack up the laptop\n' >"$S/todo.txt"
printf 'eggs\nbread\ncheese\n' >"$S/shopping list.txt"
printf 'Quarterly report (lower-case name)\n' >"$S/report.txt"
printf 'Quarterly Report (upper-case name)\n' >"$S/Report.txt"
printf 'Übersicht über die Beispieldateien.\n' >"$S/Überblick.txt"
printf 'café, crème brûlée, thé\n' >"$S/café menu.txt"
printf 'これはデモ用のメモです。\n' >"$S/日本語/メモ.txt"
printf '<!doctype html>\n<title>Demo</title>\n<h1>Hello</h1>\n' >"$S/projects/website/index.html"
printf 'body { font-family: sans-serif; }\n' >"$S/projects/website/css/style.css"
for m in january february march; do printf 'Notes for %s.\n' "$m" >"$S/projects/notes/2024/$m.txt"; done
printf 'You found the bottom.\n' >"$S/deep/level 1/level 2/level 3/leaf.txt"
seq 1 20000 | sed 's/^/line /' >"$S/projects/notes/long log.txt"
"$PY" -I - "$S/projects/website/img/logo.png" "$S/Fotos été/plage à Nice.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
w = h = 96
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 2, y * 2, 200)) for y in range(h))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
for path in sys.argv[1:]:
    open(path, "wb").write(png)
PY
# Large files for progress: random heads, sparse tails (quick to make, no disk used).
head -c 2M /dev/urandom >"$S/large files/2 MB.bin"
head -c 20M /dev/urandom >"$S/large files/20 MB.bin"
head -c 4M /dev/urandom >"$S/large files/200 MB.bin"
truncate -s 200M "$S/large files/200 MB.bin"

# A separate profile: the user's own settings and ~/temp stay untouched.
export HOME=$WORK/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$WORK/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

# The server; it also ends by itself when this script's end closes its stdin.
USER_NAME=demo
PASSWORD=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
mkfifo "$WORK/server.in"
exec {SERVER_IN}<>"$WORK/server.in"
# The password goes to the server and the site tool through their environment
# only (readable by this user alone), never on a command line that ps shows.
VELQUIN_DEMO_PASSWORD=$PASSWORD \
    "$PY" -I "$ROOT/tests/support/ftpserver.py" --root "$S" --user "$USER_NAME" --password-env VELQUIN_DEMO_PASSWORD \
    <"$WORK/server.in" >"$WORK/port" 2>"$WORK/server.log" {SERVER_IN}>&- &
SERVER_PID=$!
for _ in $(seq 1 200); do
    [ -s "$WORK/port" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log" >&2; echo "run-demo: the FTP server did not start" >&2; exit 1; }
    sleep 0.05
done
PORT=$(head -1 "$WORK/port")
[ -n "$PORT" ] || { echo "run-demo: the FTP server did not report its port" >&2; exit 1; }

VELQUIN_DEMO_HOST=127.0.0.1 VELQUIN_DEMO_PORT=$PORT
# The demo's address book key stays in the demo profile, never in the user's keyring.
export VELQUIN_NO_KEYRING=1
SITE_TOOL=${VELQUIN_DEMO_SITE_TOOL:-$ROOT/build/tools/demo/velquin_demo_site}
if [ -x "$SITE_TOOL" ]; then
    VELQUIN_DEMO_PASSWORD=$PASSWORD \
        "$SITE_TOOL" "Velquin demo server" "$VELQUIN_DEMO_HOST" "$VELQUIN_DEMO_PORT" "$USER_NAME" {SERVER_IN}>&- \
        || echo "run-demo: could not add the demo site to the address book" >&2
fi
cat <<TXT

  Velquin demo FTP server
    host      $VELQUIN_DEMO_HOST
    port      $VELQUIN_DEMO_PORT
    user      $USER_NAME
    password  $PASSWORD
  The site manager (Connect) lists it as "Velquin demo server".
  files in $S
  profile  $HOME
  (all removed when the program closes or on Ctrl-C)

TXT
status=0
"$BIN" "$@" {SERVER_IN}>&- || status=$?
exit "$status"
