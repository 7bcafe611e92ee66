#!/usr/bin/env bash
# The bound on game runs (bounded.sh): a run that ends gives its exit code
# and its output where it was sent; a run still going at its bound says
# "HANG:" on the test's output, shows the stacks of the threads of the
# processes it started and is ended, the whole tree with it, within moments
# of its bound.
#   bounded_test.sh
set -uo pipefail
tests="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# Both runs go through a second shell, so that what is told on the test's
# output is captured here. A run that ends: its exit code, its output where
# it was sent, no hang told. A run that hangs: a shell waiting on a child
# that never ends, as a launcher waits on a hung game; its output goes to a
# file, the hang is told on the test's output.
# shellcheck source=game/tests/bounded.sh
source "$tests/bounded.sh"
cat >"$work/runs.sh" <<SCRIPT
source "$tests/bounded.sh"
run_bounded 30 "quick run" sh -c 'echo out; echo err >&2; exit 3' >"$work/quick-out" 2>"$work/quick-err"
echo "quick code \$?"
run_bounded 2 "stand-in game" bash -c 'echo \$\$ >"$work/shell.pid"; tail -f /dev/null & echo \$! >"$work/child.pid"; wait' \
  >"$work/hang-out" 2>&1
echo "code \$?"
SCRIPT
start=$SECONDS
told="$(bash "$work/runs.sh")"
took=$((SECONDS - start))
echo "$told"
grep -qx "quick code 3" <<<"$told" || fail "quick run: not its exit code 3"
[ "$(cat "$work/quick-out")" = out ] || fail "quick run: its output went astray: $(cat "$work/quick-out")"
[ "$(cat "$work/quick-err")" = err ] || fail "quick run: its errors went astray: $(cat "$work/quick-err")"
grep -q "quick run" <<<"$told" && fail "quick run: a hang was told"
grep -qx "code 124" <<<"$told" || fail "hung run: not exit code 124"
grep -qx "HANG: stand-in game did not end within 2 s; the stacks of its threads follow" <<<"$told" ||
  fail "hung run: no HANG line on the test's output"
grep -qx "HANG: stand-in game was ended after 2 s" <<<"$told" || fail "hung run: its end was not told"
[ -s "$work/hang-out" ] && fail "hung run: the hang was told in the run's own output: $(cat "$work/hang-out")"
if command -v gdb >/dev/null; then
  grep -Eq '^stand-in game: the threads of process [0-9]+ \(.*/tail\):$' <<<"$told" ||
    fail "hung run: the hung process's threads were not shown"
  grep -q '^#0 ' <<<"$told" || fail "hung run: no stack frame shown"
  grep -q 'threads of process .*/bash)' <<<"$told" && fail "hung run: the shell's threads were shown"
fi
[ "$took" -le 60 ] || fail "hung run: ended only after $took s"
for process in shell child; do
  pid="$(cat "$work/$process.pid")" || fail "hung run: the stand-in did not start"
  bounded_alive "$pid" && fail "hung run: its $process (pid $pid) still runs"
done
echo "PASS"
