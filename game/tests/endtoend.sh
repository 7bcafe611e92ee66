#!/usr/bin/env bash
# The game end to end, under SDL's dummy video driver (no display: message
# boxes go to standard error).
#   1. First instance on a data folder "Data": start-up stops at the first
#      absent service it cannot run without. With no sound engine built yet
#      that is the sound failure: the box captioned "Error" and exit code 1.
#   2. Second instance while another process holds the instance mutex: it
#      ends at once with exit code 0 and shows nothing.
# Both run under instance names of their own (MORVAN_INSTANCE_PREFIX).
set -uo pipefail
game="$1"
holder="$2"

work="$(mktemp -d)"
# Instance names of this run's own: a running game or another test run
# holds the product's names, not these.
export MORVAN_INSTANCE_PREFIX="endtoend-$$-"
# The platform layer keeps named objects after the processes end: this run's
# own go with it (mutex lock files under XDG_RUNTIME_DIR, shared sections in
# /dev/shm under the run's prefix).
cleanup() {
  rm -rf "$work"
  rm -f /dev/shm/tarsk-"$(id -u)"-section-"$MORVAN_INSTANCE_PREFIX"* 2>/dev/null
}
trap cleanup EXIT
mkdir -p "$work/Data"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export XDG_RUNTIME_DIR="$work"
# A fatal start-up ends the process with its services still running, as the
# game is meant to; the leak checker would report what the process leaves
# to the system.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*"
  exit 1
}

# 1. First instance.
timeout 60 "$game" >"$work/out1" 2>"$work/err1"
code=$?
echo "first instance: exit code $code"
cat "$work/err1"
[ "$code" -eq 1 ] || fail "first instance: exit code $code, expected 1"
grep -qx 'Error: ' "$work/err1" || fail "first instance: no \"Error\" box on standard error"
grep -q 'Startup error' "$work/err1" && fail "first instance: a start-up error box was shown"

# 2. Second instance.
coproc HOLDER { "$holder"; }
read -r -t 30 ready <&"${HOLDER[0]}" || fail "the instance holder did not start"
[ "$ready" = ready ] || fail "the instance holder could not take the mutex"
timeout 30 "$game" >"$work/out2" 2>"$work/err2"
code=$?
exec {HOLDER[1]}>&-
wait "$HOLDER_PID"
echo "second instance: exit code $code"
cat "$work/err2"
[ "$code" -eq 0 ] || fail "second instance: exit code $code, expected 0"
[ -s "$work/err2" ] && fail "second instance: it wrote to standard error"
echo "PASS"
