#!/usr/bin/env bash
# A second start of the demo while a first game runs (game/run-demo.sh, as
# scripts/run calls it twice): the first game runs on, headless, from its
# folder with its data folder's containers open and its capture written;
# a second start from the same folder, and one from another folder, each
# say in one line that a game is already running, write nothing and end
# with exit code 0 (the game's second copy hands over to the first). The
# first game's data and capture are the same files afterwards, none of its
# open files is deleted, and once it has ended a start from its folder
# writes the data again. The capture line says what happened: written, or
# not written with the reason (the frame limit comes first, or the game
# ended with an exit code).
#   second_start.sh <run-demo.sh> <morvan> <make_demo_data>
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <run-demo.sh> <morvan> <make_demo_data>"; exit 2; }
launcher="$(realpath "$1")"
game="$(realpath "$2")"
makedemo="$(realpath "$3")"

work="$(mktemp -d)"
prefix="secondstart-$$-"
first=""
running=""
cleanup() {
  # The launcher runs the game as its child: end the game itself, or a
  # failed check would leave it running once the launcher is gone.
  [ -n "$running" ] && kill -TERM "$running" 2>/dev/null
  [ -n "$first" ] && kill -TERM "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$work"
  rm -f /dev/shm/tarsk-"$(id -u)"-section-"$prefix"* 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# Every game run is bounded and a hang says so, with the stacks of its threads.
# shellcheck source=game/tests/bounded.sh
source "$(dirname "$0")/bounded.sh"

asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:abort_on_error=1"
ubsan="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"
# Every start: no display, no runtime folder (each folder's own private one
# is made beside its data unless one is given), the test's instance names.
start() {
  env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" SDL_AUDIODRIVER=dummy \
    MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_LOG= "$@"
}
demo="$work/demo"

# The first game: many frames, frame 3 captured; it runs until it is ended.
start MORVAN_FRAME_LIMIT=1000000 MORVAN_CAPTURE_FRAME=3 timeout 600 bash "$launcher" "$game" "$makedemo" "$demo" \
  >"$work/first-out" 2>"$work/first-err" &
first=$!
end=$((SECONDS + 120))
while ((SECONDS < end)); do
  [ -s "$demo/capture.png" ] && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.2
done
if [ ! -s "$demo/capture.png" ]; then
  cat "$work/first-out" "$work/first-err"
  if kill -0 "$first" 2>/dev/null; then
    echo "HANG: the first game did not capture frame 3 within 120 s"
    show_threads "$first" "first game"
  fi
  fail "the first game did not capture frame 3"
fi
# The game: the process of that executable running in the folder.
for proc in /proc/[0-9]*; do
  if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$game" ] && [ "$(readlink "$proc/cwd" 2>/dev/null)" = "$demo" ]; then
    running="${proc#/proc/}"
  fi
done
[ -n "$running" ] || fail "the first game's process was not found"
# What the first game has: its data folder (inode) and the files written
# for it, and its capture (inode, size, time; the game itself adds its
# scripts' report files while it runs), and the open files under its folder.
files() {
  find "$demo/Data" -maxdepth 0 -printf '%i %p\n'
  find "$demo/Data" "$demo/capture.png" -type f \( -name '*.bfz' -o -name data.inf -o -name SoundHeaders.bin \
    -o -name capture.png \) -printf '%i %s %T@ %p\n' | sort
}
open_files() {
  local fd
  for fd in "/proc/$running/fd/"*; do
    readlink "$fd"
  done | grep -F -- "$demo/"
}
before="$(files)"
grep -qi 'gen_common' <<<"$(open_files)" || fail "the first game holds no container of its data folder open: $(open_files)"

# Second starts while it runs: from its folder, and from another folder
# with the same runtime folder (only the game's instance lock says that a
# game runs). folder | runtime folder given | the line
cases=(
  "$demo||run-demo: a game is already running from $demo; this copy writes no data and hands over to it"
  "$work/other|$demo/runtime|run-demo: a game is already running elsewhere; this copy writes no data and hands over to it"
)
for case in "${cases[@]}"; do
  IFS='|' read -r folder runtime line <<<"$case"
  extra=()
  [ -n "$runtime" ] && extra+=(XDG_RUNTIME_DIR="$runtime")
  run_bounded 120 "second start from $folder" start "${extra[@]}" MORVAN_FRAME_LIMIT=1000000 MORVAN_CAPTURE_FRAME=3 \
    bash "$launcher" "$game" "$makedemo" \
    "$folder" >"$work/second-out" 2>"$work/second-err"
  code=$?
  echo "second start from $folder: exit code $code"
  cat "$work/second-out" "$work/second-err"
  [ "$code" -eq 0 ] || fail "second start from $folder: exit code $code, expected 0"
  [ "$(cat "$work/second-out")" = "$line" ] || fail "second start from $folder: said \"$(cat "$work/second-out")\", expected \"$line\""
  [ -s "$work/second-err" ] && fail "second start from $folder: it wrote to standard error"
  [ -e "$folder/Data" ] && [ "$folder" != "$demo" ] && fail "second start from $folder: it wrote a data folder"
  kill -0 "$running" 2>/dev/null || fail "second start from $folder: the first game is gone"
  [ "$(files)" = "$before" ] || fail "second start from $folder: the first game's files changed: $(diff <(echo "$before") <(files))"
  deleted="$(open_files | grep -F '(deleted)')"
  [ -z "$deleted" ] || fail "second start from $folder: files the first game holds open were deleted: $deleted"
done

# The first game ends as a closed window ends it; its capture line is true.
kill -TERM "$running"
if ! bounded_wait "$first" 120; then
  echo "HANG: the first game did not end within 120 s of its TERM"
  show_threads "$first" "first game"
  fail "first game: it did not end (the stacks of its threads are above)"
fi
wait "$first"
code=$?
first=""
running=""
echo "first game: exit code $code"
cat "$work/first-out"
[ "$code" -eq 0 ] || { cat "$work/first-err"; fail "first game: exit code $code, expected 0"; }
grep -qx "capture: frame 3 written to $demo/capture.png" "$work/first-out" || fail "first game: no true capture line"

# Its lock went with it: a start from its folder writes the data again. It
# ends at frame 2, so frame 5 is not captured, and the line says why.
run_bounded 300 "start after the first game" start MORVAN_FRAME_LIMIT=2 MORVAN_CAPTURE_FRAME=5 \
  bash "$launcher" "$game" "$makedemo" "$demo" \
  >"$work/third-out" 2>"$work/third-err"
code=$?
echo "start after the first game: exit code $code"
cat "$work/third-out"
[ "$code" -eq 0 ] || { cat "$work/third-err"; fail "start after the first game: exit code $code, expected 0"; }
grep -q "^Wrote $demo/Data: " "$work/third-out" || fail "start after the first game: no data written"
grep -qx "capture: frame 5 was not written to $demo/capture.png: the run ends at frame 2 (MORVAN_FRAME_LIMIT)" \
  "$work/third-out" || fail "start after the first game: no true capture line"

# The other reasons, with a stand-in game (an exit code of its choice, a
# capture file when asked) and a stand-in data writer.
standin="$work/standin.sh"
# shellcheck disable=SC2016  # expanded by the stand-in, not here
printf '#!/bin/sh\necho "stand-in started"\n[ -n "${STANDIN_WRITE:-}" ] && echo png >capture.png\nexit "${STANDIN_CODE:-0}"\n' >"$standin"
standindata="$work/standin-data.sh"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "Wrote $1/Data: world group 0x0D000001, world 0x0D000010"\n' >"$standindata"
chmod +x "$standin" "$standindata"
# environment | exit code | the capture line
reasons=(
  "STANDIN_CODE=1|1|capture: frame 5 was not written to $work/kept/capture.png (the game ended with exit code 1 without saving it)"
  "STANDIN_CODE=0|0|capture: frame 5 was not written to $work/kept/capture.png (the game ended with exit code 0 without saving it)"
  "STANDIN_WRITE=1 MORVAN_FRAME_LIMIT=2|0|capture: frame 5 written to $work/kept/capture.png"
  "MORVAN_FRAME_LIMIT=4|0|capture: frame 5 was not written to $work/kept/capture.png: the run ends at frame 4 (MORVAN_FRAME_LIMIT)"
)
for case in "${reasons[@]}"; do
  IFS='|' read -r environment expected line <<<"$case"
  # shellcheck disable=SC2086  # the case's assignments are words
  out="$(start $environment MORVAN_CAPTURE_FRAME=5 bash "$launcher" "$standin" "$standindata" "$work/kept")"
  code=$?
  [ "$code" -eq "$expected" ] || fail "stand-in with $environment: exit code $code, expected $expected"
  got="$(printf '%s\n' "$out" | grep '^capture: ')"
  [ "$got" = "$line" ] || fail "stand-in with $environment: said \"$got\", expected \"$line\""
done
# A first start still writing its data holds its folder's lock before its
# game runs: a second start from that folder says so, writes nothing,
# starts no game and ends with 0.
mkdir -p "$work/busy"
exec {held}>>"$work/busy/run-demo.lock"
flock -n "$held" || fail "the busy folder's lock could not be taken"
out="$(start bash "$launcher" "$standin" "$standindata" "$work/busy")"
code=$?
exec {held}>&-
[ "$code" -eq 0 ] || fail "start beside a busy start: exit code $code, expected 0"
line="run-demo: a game is already running from $work/busy; this copy writes no data and hands over to it"
[ "$out" = "$line" ] || fail "start beside a busy start: said \"$out\", expected \"$line\""
echo "PASS"
