#!/usr/bin/env bash
# The game under a real X server (Xvfb, a display number of its own per
# run), on the demo data, as a player with a desktop runs it:
#   1. The presented window. The game runs with a fixed frame step
#      (MORVAN_FRAME_TIME) and captures frame 30 (MORVAN_CAPTURE_FRAME);
#      once the capture is written the "Morvan" window's own picture is
#      taken from the X server (xwd), and both show the material gallery's
#      cubes in their colours (game/tests/gallery.sh): what the window
#      shows is what the capture shows.
#   2. The window destroyed from outside (xdotool windowclose, as a window
#      manager may do): the game ends as when its window is closed, exit
#      code 0, no X error, no sanitizer report and none of its shared
#      objects left behind.
#   3. The X server going away while the game runs: the same clean end.
# Every wait is bounded; the game runs under the sanitizers.
#   xserver.sh <morvan> <make_demo_data> <frame_probe>
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <morvan> <make_demo_data> <frame_probe>"; exit 2; }
game="$(realpath "$1")"
makedemo="$(realpath "$2")"
probe="$(realpath "$3")"
tests="$(cd "$(dirname "$0")" && pwd)"

work="$(mktemp -d)"
prefix="xserver-$$-"
# What this test started: its X servers and game runs, ended by their ids.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  rm -f /dev/shm/tarsk-"$(id -u)"-*-"$prefix"* 2>/dev/null
}
trap cleanup EXIT
# A process waited for is no longer this test's: its id may be reused.
forget() {
  local pid kept=()
  for pid in "${started[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  started=("${kept[@]}")
}
fail() {
  echo "FAIL: $*"
  exit 1
}
# shellcheck source=game/tests/gallery.sh
source "$tests/gallery.sh"
# shellcheck source=game/tests/bounded.sh
source "$tests/bounded.sh"

# Leaks are reported (every sanitizer report ends the run), but for those
# of the desktop libraries named in xserver-lsan.supp.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$tests/xserver-lsan.supp"

for tool in Xvfb xwd xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

made="$("$makedemo" "$work" "$(dirname "$game")")" || fail "make_demo_data"
group="$(printf '%s\n' "$made" | sed -n 's/.*world group \(0x[0-9A-F]*\),.*/\1/p')"
[ -n "$group" ] || fail "make_demo_data named no world group: $made"
mkdir -m 700 "$work/runtime"

# Waits (at most $2 tenths of a second, in real time: on a loaded machine
# each check takes longer than its pause) until the command $1 succeeds;
# false when it never does.
wait_until() {
  local check="$1" end=$((SECONDS + ($2 + 9) / 10))
  while ((SECONDS < end)); do
    eval "$check" && return 0
    sleep 0.1
  done
  eval "$check"
}

# Starts an X server on a free display: its pid in server_pid, its display
# in display.
start_server() {
  local file="$work/$1.display"
  Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$file" >"$work/$1.xvfb" 2>&1 &
  server_pid=$!
  started+=("$server_pid")
  wait_until "[ -n \"\$(head -n 1 '$file')\" ]" 300 || fail "$1: the X server did not start: $(cat "$work/$1.xvfb")"
  display=":$(head -n 1 "$file")"
}

# Starts the game on $display in the background (its pid in game_pid),
# logging to $work/$1.err and capturing frame $2 to $work/$1.png.
start_game() {
  (cd "$work" && exec env DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    XDG_RUNTIME_DIR="$work/runtime" MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_LOG=1 MORVAN_START_WORLD="$group" \
    MORVAN_FRAME_TIME=6 MORVAN_FRAME_LIMIT=2000 MORVAN_CAPTURE_FRAME="$2" MORVAN_CAPTURE_FILE="$work/$1.png" \
    timeout -k 10 400 "$game" >"$work/$1.out" 2>"$work/$1.err") &
  game_pid=$!
  started+=("$game_pid")
  if ! wait_until "grep -qF 'frame captured to $work/$1.png' '$work/$1.err' || ! kill -0 $game_pid 2>/dev/null" 3000; then
    echo "HANG: $1: frame $2 was not captured within 300 s"
    show_threads "$game_pid" "$1"
    fail "$1: frame $2 was not captured within 300 s (the stacks of the game's threads are above); the log:
$(cat "$work/$1.err")"
  fi
  grep -qF "frame captured to $work/$1.png" "$work/$1.err" ||
    fail "$1: the game ended before frame $2 was captured; the log:
$(cat "$work/$1.err")"
}

# The game's end, within two minutes: exit code 0, the log free of X errors
# and sanitizer reports, no shared object of the run left.
expect_clean_end() {
  local code
  if ! wait_until "! kill -0 $game_pid 2>/dev/null" 1200; then
    echo "HANG: $1: the game did not end within 120 s"
    show_threads "$game_pid" "$1"
    fail "$1: the game did not end (the stacks of its threads are above); the log:
$(cat "$work/$1.err")"
  fi
  wait "$game_pid"
  code=$?
  forget "$game_pid"
  echo "$1: exit code $code"
  [ "$code" -eq 0 ] || fail "$1: exit code $code, expected 0; the log:
$(cat "$work/$1.err")"
  if grep -Eq 'X Error|XIO: |Sanitizer|runtime error:' "$work/$1.err"; then
    fail "$1: an X error or a sanitizer report; the log:
$(cat "$work/$1.err")"
  fi
  local left
  left="$(ls /dev/shm 2>/dev/null | grep -F -- "-$prefix")"
  [ -z "$left" ] || fail "$1: left in /dev/shm: $left"
}

# 1 and 2. The presented window, then the window destroyed from outside.
start_server window
start_game window 30
window="$(DISPLAY="$display" xdotool search --name '^Morvan$')" || fail "no window named Morvan on $display"
[ "$(wc -l <<<"$window")" -eq 1 ] || fail "more than one window named Morvan: $window"
DISPLAY="$display" xwd -silent -id "$window" -out "$work/window.xwd" || fail "xwd could not take the window's picture"
check_material_gallery "$probe" "$work/window.png" "the capture of frame 30"
check_material_gallery "$probe" "$work/window.xwd" "the presented window"
DISPLAY="$display" xdotool windowclose "$window" || fail "xdotool could not destroy the window"
expect_clean_end window

# 3. The X server goes away under the running game.
start_server gone
start_game gone 10
kill "$server_pid"
wait "$server_pid" 2>/dev/null
forget "$server_pid"
expect_clean_end gone
echo "PASS"
