#!/usr/bin/env bash
# Game runs with a bound in real time, for the tests that start the game
# (sourced). A run still going at its bound is a hang, and says so: one
# "HANG:" line, the stack of every thread of each process the run started
# (through gdb, where it is installed), then the run is ended, the whole
# tree of processes it started with it. The test's own output gets these
# lines, wherever the run's output was sent.
#
#   run_bounded <seconds> <label> <command...>
#     The command's exit code, or 124 after a hang.
#   bounded_wait <pid> <seconds>
#     Waits for a child of the test to end, at most that long; false when
#     it still runs.
#   show_threads <pid> <label>
#     The stacks of every thread of that process and of the processes it
#     started (shells and `timeout` left out).

# The test's standard output as it was when this file was sourced.
exec {bounded_out}>&1

# The process and every process under it, parents first.
bounded_tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" 2>/dev/null); do bounded_tree "$child"; done
}

# Waits at most <seconds> of real time for a child of this shell to end;
# false when it still runs then.
bounded_wait() {
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do sleep 0.2; done
  ! kill -0 "$1" 2>/dev/null
}

# True while the process runs (a zombie has ended).
bounded_alive() {
  local state
  state="$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)"
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

show_threads() {
  local pid exe
  if ! command -v gdb >/dev/null; then
    echo "$2: gdb is not installed: no thread stacks" >&"$bounded_out"
    return 0
  fi
  for pid in $(bounded_tree "$1"); do
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || continue
    case "${exe##*/}" in bash | sh | dash | timeout | env | sleep) continue ;; esac
    echo "$2: the threads of process $pid ($exe):" >&"$bounded_out"
    timeout 120 gdb -p "$pid" -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 </dev/null |
      grep -Ev '^\[(New |Thread debugging|Inferior)|^Using host libthread_db|^warning: ' >&"$bounded_out"
  done
}

run_bounded() {
  local seconds="$1" label="$2" pid tree
  shift 2
  "$@" {bounded_out}>&- &
  pid=$!
  if bounded_wait "$pid" "$seconds"; then
    wait "$pid"
    return
  fi
  echo "HANG: $label did not end within $seconds s; the stacks of its threads follow" >&"$bounded_out"
  show_threads "$pid" "$label"
  # The tree as it is now: its processes are stopped first, so none starts
  # another one before it is ended.
  tree="$(bounded_tree "$pid")"
  # shellcheck disable=SC2086  # one id per word
  kill -STOP $tree 2>/dev/null
  # shellcheck disable=SC2086
  kill -KILL $tree 2>/dev/null
  wait "$pid" 2>/dev/null
  # A killed process is gone once the system has torn it down (a zombie
  # waiting for its new parent counts as gone).
  local left end=$((SECONDS + 10))
  while ((SECONDS < end)); do
    left=""
    for pid in $tree; do bounded_alive "$pid" && left="$left $pid"; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  echo "HANG: $label was ended after $seconds s${left:+ (still there:$left)}" >&"$bounded_out"
  return 124
}
