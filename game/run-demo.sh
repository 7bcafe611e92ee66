#!/usr/bin/env bash
# Writes the demo data folder "Data" into a folder and starts the game on it
# from there (the game opens the data folder named by its fixed option text,
# relative to where it runs). scripts/run calls it after building; the
# headless end-to-end test calls it on the sanitizer build.
#   run-demo.sh <morvan> <make_demo_data> <folder>
#
# The demo data the project writes itself: "data.inf", Gen with the
# configuration text (naming the start world group and the script universe),
# the group, the universe's script model and the text bank (a sprite material
# on a font texture with its glyph table), empty Video and SndStream
# containers and the group's world; and, beside the game where the shader
# system looks, the effect files the demo draws with that its "Shaders" tree
# does not have yet. Start-up opens the data folder, reads the configuration,
# starts the renderer, passes the universe check, loads the start world group
# and runs frames until the window is closed (or MORVAN_FRAME_LIMIT frames).
# The engine log goes to standard error (MORVAN_LOG; set it empty to silence
# it).
#
# The demo runs anywhere: without a display it gets SDL's offscreen video
# driver, without an audio device SDL's dummy audio driver (the game itself
# still refuses to start without an audio device), and without a usable
# XDG_RUNTIME_DIR a private runtime folder beside the data. One line says
# what was chosen. SDL_VIDEODRIVER and SDL_AUDIODRIVER, when set, are kept.
# Without a display (and without MORVAN_CAPTURE_FRAME) the game prints a
# progress line every 5 seconds and saves its last frame to last-frame.png
# in the folder (MORVAN_PROGRESS and MORVAN_CAPTURE_LAST choose others).
#
# The game runs as a single instance, and a running game keeps its data
# folder's containers open and writes its capture there: a second start
# writes nothing while a game runs from the folder (it holds the folder's
# lock file, "run-demo.lock", for as long as it lives) or anywhere else
# (the game's own instance lock is held). It says so in one line and starts
# the game, which, as a second copy, asks the first one's window to the
# front and exits 0 (or ends with 0 itself while the first start is still
# writing its data).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <morvan> <make_demo_data> <folder>" >&2; exit 2; }
# The game starts from the data folder: its path must not be relative.
game="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
makedemo="$2"
demo="$3"

mkdir -p "$demo"

# A display: an X or Wayland server named in the environment.
has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]
}

# An audio device: a sound server reachable through the environment or the
# runtime folder, or a playback device this user may open.
has_audio_device() {
  [ -n "${PULSE_SERVER:-}" ] && return 0
  local runtime="${XDG_RUNTIME_DIR:-}"
  if [ -n "$runtime" ] && { [ -S "$runtime/pulse/native" ] || [ -S "$runtime/pipewire-0" ]; }; then
    return 0
  fi
  local pcm
  for pcm in /dev/snd/pcmC*D*p; do
    [ -w "$pcm" ] && return 0
  done
  return 1
}

notes=()
headless=""
if [ -z "${SDL_VIDEODRIVER:-}" ] && ! has_display; then
  export SDL_VIDEODRIVER=offscreen
  notes+=("no display: SDL's offscreen video driver")
  headless=1
fi
if [ -z "${SDL_AUDIODRIVER:-}" ] && ! has_audio_device; then
  export SDL_AUDIODRIVER=dummy
  notes+=("no audio device: SDL's dummy audio driver (silent)")
fi
# The runtime folder must be the user's own; a private one beside the data
# otherwise (the game keeps its single-instance lock files there).
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ] || [ ! -O "$XDG_RUNTIME_DIR" ]; then
  XDG_RUNTIME_DIR="$(cd "$demo" && pwd)/runtime"
  export XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  notes+=("runtime folder $XDG_RUNTIME_DIR")
fi
# Whether the game's instance lock is held: the lock file of the instance
# mutex (a per-user name of the platform layer, after the game's
# MORVAN_INSTANCE_PREFIX) in the folder the game keeps it in, the runtime
# folder when it is a private folder of the user's, else "tarsk-<uid>" in
# /tmp. The lock is read from /proc/locks, not taken, so that a game starting
# at this moment never finds it held by this script.
game_running() {
  local uid folder perm name head file dev inode id
  uid="$(id -u)"
  folder="${XDG_RUNTIME_DIR:-}"
  perm="$(stat -c %a "$folder" 2>/dev/null || echo 777)"
  if [ "${folder#/}" = "$folder" ] || [ ! -d "$folder" ] || [ -L "$folder" ] || [ ! -O "$folder" ] ||
    (((8#$perm & 8#022) != 0)); then
    folder="/tmp/tarsk-$uid"
  fi
  name="${MORVAN_INSTANCE_PREFIX:-}Morvane {A970AE32-5B1A-4B39-B89B-12A31ECCD08F}"
  head="tarsk-$uid-mutex-${name//[^A-Za-z0-9._-]/_}"
  head="${head:0:160}"
  [ -r /proc/locks ] || return 1
  for file in "$folder/$head"-????????????????; do
    [ -f "$file" ] || continue
    # The lock's device and inode as /proc/locks writes them.
    read -r dev inode <<<"$(stat -c '%D %i' "$file")" || continue
    dev=$((16#$dev))
    id="$(printf '%02x:%02x:%s' $((((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfff))) \
      $(((dev & 0xff) | ((dev >> 12) & ~0xff))) "$inode")"
    awk -v id="$id" '$2 == "FLOCK" && $6 == id { found = 1 } END { exit !found }' /proc/locks && return 0
  done
  return 1
}

# Nothing is written while a game runs: the folder's lock is held by the
# script and then by the game it starts (the open file goes with it), and
# the game's own instance lock by any running game.
exec {guard}>>"$demo/run-demo.lock"
running=""
if ! flock -n "$guard"; then
  running="from $(cd "$demo" && pwd)"
elif game_running; then
  running="elsewhere"
fi
if [ -n "$running" ]; then
  exec {guard}>&-
  echo "run-demo: a game is already running $running; this copy writes no data and hands over to it"
  # The game's second copy asks the first one's window to the front; while
  # the first start is still writing its data there is no game to ask yet.
  if game_running; then
    cd "$demo"
    exec "$game"
  fi
  exit 0
fi
if [ ${#notes[@]} -gt 0 ]; then
  line="run-demo: ${notes[0]}"
  for note in "${notes[@]:1}"; do line="$line; $note"; done
  echo "$line"
fi
rm -rf "$demo/Data"
made="$("$makedemo" "$demo" "$(dirname "$game")")"
echo "$made"

cd "$demo"
export MORVAN_LOG="${MORVAN_LOG-1}"
# The start world: the demo's group, unless MORVAN_START_WORLD names another.
group="$(printf '%s\n' "$made" | sed -n 's/.*world group \(0x[0-9A-F]*\),.*/\1/p')"
export MORVAN_START_WORLD="${MORVAN_START_WORLD-$group}"
# MORVAN_CAPTURE_FRAME=N saves frame N as a PNG (MORVAN_CAPTURE_FILE, by
# default capture.png in the folder the game runs in); say where it went.
if [ -n "${MORVAN_CAPTURE_FRAME:-}" ]; then
  capture="${MORVAN_CAPTURE_FILE:-capture.png}"
  case "$capture" in /*) ;; *) capture="$(pwd)/$capture" ;; esac
  rm -f "$capture"
  code=0
  "$game" || code=$?
  if [ -s "$capture" ]; then
    echo "capture: frame $MORVAN_CAPTURE_FRAME written to $capture"
  elif [ -n "${MORVAN_FRAME_LIMIT:-}" ] && [ "${MORVAN_FRAME_LIMIT//[0-9]/}" = "" ] &&
    [ "${MORVAN_CAPTURE_FRAME//[0-9]/}" = "" ] && ((10#$MORVAN_FRAME_LIMIT < 10#$MORVAN_CAPTURE_FRAME)); then
    echo "capture: frame $MORVAN_CAPTURE_FRAME was not written to $capture: the run ends at frame $MORVAN_FRAME_LIMIT (MORVAN_FRAME_LIMIT)"
  else
    echo "capture: frame $MORVAN_CAPTURE_FRAME was not written to $capture (the game ended with exit code $code without saving it)"
  fi
  exit "$code"
fi
# Without a display nothing shows the run: the game says every few seconds
# how far it is (MORVAN_PROGRESS, seconds of game time) and saves its last
# frame (MORVAN_CAPTURE_LAST) when it ends, by its frame limit or by
# SIGTERM (the platform layer turns the signal into the window's close),
# and this script says where that frame went. The signal is handed on to
# the game, which this script waits for.
if [ -n "$headless" ]; then
  export MORVAN_PROGRESS="${MORVAN_PROGRESS-5}"
  last="${MORVAN_CAPTURE_LAST:-last-frame.png}"
  case "$last" in /*) ;; *) last="$(pwd)/$last" ;; esac
  export MORVAN_CAPTURE_LAST="$last"
  rm -f "$last"
  "$game" &
  pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null' TERM INT
  code=0
  wait "$pid" || code=$?
  # A signal ends the first wait early: wait for the game itself.
  while kill -0 "$pid" 2>/dev/null; do
    code=0
    wait "$pid" || code=$?
  done
  if [ -s "$last" ]; then
    echo "run-demo: the last frame is in $last"
  else
    echo "run-demo: the game ended with exit code $code without saving its last frame ($last)"
  fi
  exit "$code"
fi
exec "$game"
