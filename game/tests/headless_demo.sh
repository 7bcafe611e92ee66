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
# that outlives the window's graphics libraries crashes the exit.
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

env -i PATH="$PATH" HOME="$work" ASAN_OPTIONS="$asan" UBSAN_OPTIONS="$ubsan" \
  MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_FRAME_LIMIT=10 MORVAN_CAPTURE_FRAME=2 "${extra[@]}" \
  timeout 120 bash "$launcher" "$game" "$makedemo" "$work/demo" >"$work/out" 2>"$work/err"
code=$?
echo "exit code $code"
cat "$work/out" "$work/err"

[ "$code" -eq 0 ] || fail "exit code $code, expected 0"
if grep -Eq 'Sanitizer|runtime error:' "$work/err"; then fail "a sanitizer report"; fi
grep -q 'XDG_RUNTIME_DIR' "$work/err" && fail "a complaint about the runtime folder"
grep -qx 'log: Entering TarskLoop...' "$work/err" || fail "the game did not reach its main loop"
# The capture switch saved frame 2 (its content is the start-up test's).
grep -qx "capture: frame 2 written to $work/demo/capture.png" "$work/out" || fail "frame 2 was not captured"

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
