#!/usr/bin/env bash
# The demo as scripts/run starts it (game/run-demo.sh: demo data from
# make_demo_data, the effect files beside the game, the start world), in an
# environment with no display, no XDG_RUNTIME_DIR and no SDL driver chosen:
# the launcher picks SDL's offscreen video driver (the window surface is
# drawn through EGL) and, without an audio device, the dummy audio driver,
# and gives the game a private runtime folder. The game runs a few frames
# (MORVAN_FRAME_LIMIT), saves frame 2 (MORVAN_CAPTURE_FRAME) and must end
# with exit code 0 and without a single
# sanitizer report, leaks included (nothing is suppressed): a render thread
# that outlives the window's graphics libraries crashes the exit. A second
# run plays a timed input script (a pad's Start, then PadDown) and checks in
# its capture that the menu's highlight bar moved from PLAY to QUIT. Two
# more runs without a capture asked for print progress lines and save their
# last frame, ended by the frame limit and by SIGTERM.
#   headless_demo.sh <run-demo.sh> <morvan> <make_demo_data>
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <run-demo.sh> <morvan> <make_demo_data>"; exit 2; }
launcher="$(realpath "$1")"
game="$(realpath "$2")"
makedemo="$(realpath "$3")"

work="$(mktemp -d)"
prefix="headless-$$-"
cleanup() {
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

# On a machine with a playback device the launcher would use it; the test
# stays silent there and checks the audio choice only where there is none.
audio_device=0
for pcm in /dev/snd/pcmC*D*p; do [ -w "$pcm" ] && audio_device=1; done
extra=()
[ "$audio_device" = 1 ] && extra+=(SDL_AUDIODRIVER=dummy)

# Sanitizer options of the test run, with the leak check forced on and
# every report fatal.
asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:abort_on_error=1"
ubsan="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"

run_bounded 300 "demo run" env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" \
  MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_FRAME_LIMIT=10 MORVAN_CAPTURE_FRAME=2 "${extra[@]}" \
  bash "$launcher" "$game" "$makedemo" "$work/demo" >"$work/out" 2>"$work/err"
code=$?
echo "exit code $code"
cat "$work/out" "$work/err"

[ "$code" -eq 0 ] || fail "exit code $code, expected 0"
if grep -Eq 'Sanitizer|runtime error:' "$work/err"; then fail "a sanitizer report"; fi
grep -q 'XDG_RUNTIME_DIR' "$work/err" && fail "a complaint about the runtime folder"
grep -qx 'log: Entering TarskLoop...' "$work/err" || fail "the game did not reach its main loop"
# The capture switch saved frame 2 (its content is the start-up test's).
grep -qx "capture: frame 2 written to $work/demo/capture.png" "$work/out" || fail "frame 2 was not captured"

# The menu's highlight, in pixels: a timed input script (MORVAN_INPUT_SCRIPT)
# plugs a pad in once the menu shows, presses Start (the menu takes the pad)
# and then PadDown, which moves the yellow bar from under PLAY to under QUIT.
# The capture of a later frame has the bar's yellow in the band under QUIT and
# none in the band under PLAY (without the presses it is the other way round).
cat >"$work/input.txt" <<'INPUT'
3 pad attach
30 pad press start
32 pad release start
36 pad press down
38 pad release down
44 pad detach
INPUT
run_bounded 400 "menu run" env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" \
  MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_FRAME_LIMIT=52 MORVAN_CAPTURE_FRAME=50 \
  MORVAN_CAPTURE_FILE="$work/menu.png" MORVAN_INPUT_SCRIPT="$work/input.txt" "${extra[@]}" \
  bash "$launcher" "$game" "$makedemo" "$work/menu" >"$work/menu-out" 2>"$work/menu-err"
code=$?
echo "menu run: exit code $code"
[ "$code" -eq 0 ] || { cat "$work/menu-out" "$work/menu-err"; fail "menu run: exit code $code, expected 0"; }
if grep -Eq 'Sanitizer|runtime error:' "$work/menu-err"; then fail "menu run: a sanitizer report"; fi
[ -s "$work/menu.png" ] || fail "menu run: frame 50 was not captured"
# Yellow pixels (the bar's colour is 240, 200, 80) in two boxes given as
# fractions of the frame (left, top, right, bottom): the menu movie fills the
# frame, its bar is 140 of 800 pixels wide at x 330 and 6 of 450 high at y
# 240 (PLAY) or 300 (QUIT).
yellow="$(python3 - "$work/menu.png" 0.42,0.525,0.58,0.55 0.42,0.658,0.58,0.683 <<'PY'
import struct, sys, zlib

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG file")
pos, idat, width, height, bpp = 8, b"", 0, 0, 0
while pos + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body[:13])
        if depth != 8 or colour not in (2, 6) or interlace != 0:
            sys.exit("a PNG format this check does not read")
        bpp = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + size
raw, stride = zlib.decompress(idat), width * bpp
if len(raw) != height * (stride + 1):
    sys.exit("the image data is short")
rows, prev = [], bytearray(stride)
for y in range(height):
    start = y * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
counts = []
for box in sys.argv[2:]:
    left, top, right, bottom = (float(v) for v in box.split(","))
    count = 0
    for y in range(int(top * height), int(bottom * height)):
        for x in range(int(left * width), int(right * width)):
            r, g, b = rows[y][x * bpp:x * bpp + 3]
            count += r > 200 and g > 160 and b < 130
    counts.append(str(count))
print(" ".join(counts))
PY
)" || fail "menu run: the capture could not be read"
read -r under_play under_quit <<<"$yellow"
echo "menu run: yellow pixels under PLAY $under_play, under QUIT $under_quit"
# The bar covers about 200 x 9 pixels of a 1280 x 720 frame.
[ "$under_quit" -ge 500 ] || fail "menu run: the highlight is not under QUIT ($under_quit yellow pixels)"
[ "$under_play" -le 20 ] || fail "menu run: the highlight is still under PLAY ($under_play yellow pixels)"

# One line says what the launcher chose.
notice="$(grep '^run-demo: ' "$work/out")"
[ "$(printf '%s\n' "$notice" | grep -c .)" -eq 1 ] || fail "not one line about the choices: $notice"
case "$notice" in *"offscreen video driver"*) ;; *) fail "no offscreen video driver: $notice" ;; esac
if [ "$audio_device" = 0 ]; then
  case "$notice" in *"dummy audio driver"*) ;; *) fail "no dummy audio driver: $notice" ;; esac
fi
runtime="$work/demo/runtime"
case "$notice" in *"runtime folder $runtime"*) ;; *) fail "no private runtime folder: $notice" ;; esac
# The game kept its single-instance lock there, and nobody else may enter.
[ "$(stat -c %a "$runtime")" = 700 ] || fail "the runtime folder is open to others"
locks=("$runtime"/tarsk-*-mutex-"$prefix"*)
[ -e "${locks[0]}" ] || fail "the game's lock file is not in the runtime folder"

# A headless run that tells: without a display (and no capture asked for)
# the game prints a progress line every 5 seconds of game time and saves its
# last frame, and the launcher says where. Each frame steps the game by a
# tenth of a second (MORVAN_FRAME_TIME), so the lines come at the same
# frames on any machine. Ended by its frame limit: the lines at 5 s (frame
# 50) and at 10 s (frame 100), none at the end, and the limit's frame
# saved. Ended by SIGTERM to the launcher once the first line
# is out: exit code 0 and the frame drawn after the close saved.
progress_run() {
  env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" MORVAN_LOG= \
    MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_FRAME_TIME=6 "$@" "${extra[@]}" \
    timeout 300 bash "$launcher" "$game" "$makedemo" "$work/told" >"$work/out-told" 2>"$work/err-told"
}
is_frame() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] && [ "$(stat -c %s "$1")" -gt 10000 ]; }
progress_run MORVAN_FRAME_LIMIT=110
code=$?
cat "$work/out-told"
[ "$code" -eq 0 ] || { cat "$work/err-told"; fail "progress run: exit code $code, expected 0"; }
if grep -Eq 'Sanitizer|runtime error:' "$work/err-told"; then fail "progress run: a sanitizer report"; fi
lines="$(grep '^morvan: ' "$work/out-told")"
expected='morvan: 50 frames so far, 10.0 frames a second
morvan: 100 frames so far, 10.0 frames a second'
[ "$lines" = "$expected" ] || fail "progress run: the lines were \"$lines\", expected \"$expected\""
grep -qx "run-demo: the last frame is in $work/told/last-frame.png" "$work/out-told" ||
  fail "progress run: the launcher does not say where the last frame went"
is_frame "$work/told/last-frame.png" || fail "progress run: the last frame is not a PNG image"
rm -f "$work/told/last-frame.png"
progress_run &
told=$!
for _ in $(seq 1 240); do
  grep -q '^morvan: 50 frames so far' "$work/out-told" 2>/dev/null && break
  sleep 0.5
done
grep -q '^morvan: 50 frames so far' "$work/out-told" || { kill -KILL "$told" 2>/dev/null; fail "ended run: no progress line"; }
# The launcher's bash, not timeout, takes the signal.
kill -TERM "$(pgrep -P "$told" -x timeout | head -n 1 | xargs -r pgrep -P)" 2>/dev/null ||
  fail "ended run: no launcher to signal"
wait "$told"
code=$?
cat "$work/out-told"
[ "$code" -eq 0 ] || { cat "$work/err-told"; fail "ended run: exit code $code, expected 0"; }
if grep -Eq 'Sanitizer|runtime error:' "$work/err-told"; then fail "ended run: a sanitizer report"; fi
grep -qx "run-demo: the last frame is in $work/told/last-frame.png" "$work/out-told" ||
  fail "ended run: the launcher does not say where the last frame went"
is_frame "$work/told/last-frame.png" || fail "ended run: the last frame is not a PNG image"

# The launcher keeps what the environment gives: a display, drivers the user
# chose, a runtime folder of the user's own. A stand-in for the game prints
# what it was started with, one for the data writer names a world group.
standin="$work/standin.sh"
# shellcheck disable=SC2016  # expanded by the stand-in, not here
printf '#!/bin/sh\necho "video=${SDL_VIDEODRIVER:-} audio=${SDL_AUDIODRIVER:-} runtime=${XDG_RUNTIME_DIR:-}"\n' >"$standin"
standindata="$work/standin-data.sh"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "Wrote $1/Data: world group 0x0D000001, world 0x0D000010"\n' >"$standindata"
chmod +x "$standin" "$standindata"
mkdir -m 700 "$work/own-runtime"
# environment | what the stand-in sees | the one line (empty: none)
cases=(
  "DISPLAY=:9 SDL_AUDIODRIVER=disk XDG_RUNTIME_DIR=$work/own-runtime|video= audio=disk runtime=$work/own-runtime|"
  "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk XDG_RUNTIME_DIR=$work/own-runtime|video=dummy audio=disk runtime=$work/own-runtime|"
  "DISPLAY=:9 SDL_AUDIODRIVER=disk XDG_RUNTIME_DIR=$work/no-such-folder|video= audio=disk runtime=$work/kept/runtime|run-demo: runtime folder $work/kept/runtime"
)
for case in "${cases[@]}"; do
  IFS='|' read -r environment seen line <<<"$case"
  # shellcheck disable=SC2086  # the case's assignments are words
  out="$(env -i PATH="$PATH" HOME="$work" $environment bash "$launcher" "$standin" "$standindata" "$work/kept")" ||
    fail "launcher with $environment: exit code $?"
  printf '%s\n' "$out" | grep -qxF "$seen" || fail "launcher with $environment: the game saw $(printf '%s' "$out" | tail -1)"
  got="$(printf '%s\n' "$out" | grep '^run-demo: ' || true)"
  [ "$got" = "$line" ] || fail "launcher with $environment: said \"$got\", expected \"$line\""
done
echo "PASS"
