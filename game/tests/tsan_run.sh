#!/usr/bin/env bash
# The real game under ThreadSanitizer: the demo as scripts/run starts it
# (game/run-demo.sh: demo data, effect files beside the game, the start
# world with its start-up video, sound and interface movie), headless (SDL's
# offscreen video and dummy audio drivers), for a short run of frames
# (MORVAN_FRAME_LIMIT). The render thread, the job workers, the video's
# playback and decode threads, the loader and the sound threads all run. It
# must end with exit code 0, reach its main loop and leave not a single
# ThreadSanitizer report. Every report is printed (halt_on_error=0); the
# suppressions file may only name third-party code.
#   tsan_run.sh <run-demo.sh> <morvan> <make_demo_data> <suppressions> <frames>
set -uo pipefail
[ $# -eq 5 ] || { echo "usage: $0 <run-demo.sh> <morvan> <make_demo_data> <suppressions> <frames>"; exit 2; }
launcher="$(realpath "$1")"
game="$(realpath "$2")"
makedemo="$(realpath "$3")"
suppressions="$(realpath "$4")"
frames="$5"

work="$(mktemp -d)"
prefix="tsanrun-$$-"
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

# Reports go to files of their own, so none is lost among the log lines.
tsan="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=0:second_deadlock_stack=1:suppressions=$suppressions:log_path=$work/tsan"
run_bounded 600 "the game under ThreadSanitizer" env -i PATH="$PATH" HOME="$work" TSAN_OPTIONS="$tsan" SDL_AUDIODRIVER=dummy \
  MORVAN_INSTANCE_PREFIX="$prefix" MORVAN_FRAME_LIMIT="$frames" \
  bash "$launcher" "$game" "$makedemo" "$work/demo" >"$work/out" 2>"$work/err"
code=$?
echo "exit code $code"
cat "$work/out" "$work/err"
reports=("$work"/tsan.*)
if [ -e "${reports[0]}" ]; then
  cat "${reports[@]}"
  fail "ThreadSanitizer reported $(cat "${reports[@]}" | grep -c '^WARNING: ThreadSanitizer')"
fi
[ "$code" -eq 0 ] || fail "exit code $code, expected 0"
grep -qx 'log: Entering TarskLoop...' "$work/err" || fail "the game did not reach its main loop"
echo "PASS"
