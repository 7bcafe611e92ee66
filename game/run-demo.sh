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
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 <morvan> <make_demo_data> <folder>" >&2; exit 2; }
# The game starts from the data folder: its path must not be relative.
game="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
makedemo="$2"
demo="$3"

mkdir -p "$demo"
rm -rf "$demo/Data"
made="$("$makedemo" "$demo" "$(dirname "$game")")"
echo "$made"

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
if [ -z "${SDL_VIDEODRIVER:-}" ] && ! has_display; then
  export SDL_VIDEODRIVER=offscreen
  notes+=("no display: SDL's offscreen video driver")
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
if [ ${#notes[@]} -gt 0 ]; then
  line="run-demo: ${notes[0]}"
  for note in "${notes[@]:1}"; do line="$line; $note"; done
  echo "$line"
fi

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
  else
    echo "capture: frame $MORVAN_CAPTURE_FRAME was not written to $capture (the log says why)"
  fi
  exit "$code"
fi
exec "$game"
