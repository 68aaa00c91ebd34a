#!/bin/sh
# Runs the demo with a stand-in for the program and checks that the demo's
# password is on no process's command line (every user can read those) while
# its server runs, and that the demo site still reaches the address book.
#   demo-test.sh RUN_DEMO SITE_TOOL
set -eu
DEMO=$1
SITE_TOOL=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velquin-demo-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

cat >"$WORK/program" <<'PROGRAM'
#!/bin/sh
# Stands in for Velquin: notes every command line and its own environment.
for f in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' <"$f" 2>/dev/null || true
    echo
done >"$DEMO_TEST_OUT/cmdlines"
env >"$DEMO_TEST_OUT/env"
PROGRAM
chmod +x "$WORK/program"

DEMO_TEST_OUT=$WORK VELQUIN_BIN=$WORK/program VELQUIN_DEMO_SITE_TOOL=$SITE_TOOL \
    "$DEMO" >"$WORK/out" 2>"$WORK/err" </dev/null || fail "the demo ended with an error: $(cat "$WORK/err")"
export DEMO_TEST_OUT

password=$(awk '$1 == "password" { print $2 }' "$WORK/out")
[ -n "$password" ] || fail "the demo printed no password"
grep -q ftpserver.py "$WORK/cmdlines" || fail "the demo server was not running while the program ran"
if grep -qF "$password" "$WORK/cmdlines"; then
    fail "the password is on a command line: $(grep -F "$password" "$WORK/cmdlines")"
fi
if grep -qF "$password" "$WORK/env"; then
    fail "the program was given the password in its environment"
fi
if grep -q "could not add the demo site" "$WORK/err"; then
    fail "the demo site was not added: $(cat "$WORK/err")"
fi
echo "the demo's password stayed off every command line"
