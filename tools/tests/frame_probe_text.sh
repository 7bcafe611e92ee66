#!/usr/bin/env bash
# frame_probe's text reader: the demo frame of the docs (remade by its
# recipe) shows the script's line "Morvan" in the demo font that
# make_demo_data rasterises; the reader gives the word back from it with
# that font's greymap. A greymap that is short, of another size or not a
# binary greymap is refused with exit code 1 and a message naming it.
#   frame_probe_text.sh <frame_probe> <make_demo_data>
set -uo pipefail
probe="$1"
makedemo="$2"
frame="$(cd "$(dirname "$0")/../.." && pwd)/docs/demo-frame.png"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
"$makedemo" "$work" >/dev/null || fail "make_demo_data"
font="$work/Data/demo-font.pgm"
[ -s "$font" ] || fail "make_demo_data wrote no font greymap"
line="$("$probe" text "$frame" "$font" 0.1 0.1 6)" || fail "frame_probe text: $line"
[ "$line" = Morvan ] || fail "the demo frame's text line reads \"$line\", expected \"Morvan\""
# The same cells one cell to the right: the word's tail and a dark cell.
line="$("$probe" text "$frame" "$font" 0.1125 0.1 6)" || fail "frame_probe text (shifted): $line"
[ "$line" = "orvan " ] || fail "one cell to the right the line reads \"$line\", expected \"orvan \""
head -c 200 "$font" >"$work/short.pgm"
{ printf 'P5\n64 64\n255\n'; head -c 4096 /dev/zero; } >"$work/small.pgm"
{ printf 'P6\n128 64\n255\n'; head -c 24576 /dev/zero; } >"$work/colour.pgm"
for bad in short small colour missing; do
  out="$("$probe" text "$frame" "$work/$bad.pgm" 0.1 0.1 6 2>&1)" && fail "the $bad greymap was read: $out"
  grep -qF "$work/$bad.pgm" <<<"$out" || fail "the refusal of the $bad greymap does not name it: $out"
done
echo PASS
