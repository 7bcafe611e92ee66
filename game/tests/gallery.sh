# The probes of the demo frame shared by the tests that read a frame of
# the demo (a capture or the presented window); sourced, not run.
#   check_material_gallery <frame_probe> <picture> <what>
# A cube for each material class the renderer registers stands in the sky
# left and right of the menu (demomaterialgallery.h). Those whose class
# draws on a plain cube show in their own colours (the mean red, green and
# blue of a box inside the cube's near face, or, for the bloom object's
# glow, around it; for the sky material, its pale blue above the walker's
# figure), where the sky is black; the other classes draw nothing there
# (see docs/status.md). Each cube's line is printed; the first cube
# out of its colour ends the test through the caller's fail function.
check_material_gallery() {
  local probe="$1" picture="$2" what="$3"
  local class left top right bottom test red green blue
  while read -r class left top right bottom test; do
    read -r _ red green blue < <("$probe" "$picture" "$left" "$top" "$right" "$bottom" | sed -n 2p) ||
      fail "frame_probe on the $class cube ($what)"
    echo "material gallery ($what): $class red $red, green $green, blue $blue"
    awk -v r="$red" -v g="$green" -v b="$blue" "BEGIN { exit !($test) }" ||
      fail "the $class cube is not drawn in its colour in $what (red $red, green $green, blue $blue; wanted $test)"
  done <<'GALLERY'
BasicOpaque 0.183 0.17 0.207 0.215 r>150&&r>g+60&&r>b+60
SelfIllum 0.12 0.17 0.16 0.22 r>150&&g>150&&b<40
VertexLitTransparency 0.055 0.17 0.09 0.22 g>150&&r<80&&b<80
PixelLitTransparency 0.183 0.285 0.215 0.33 b>180&&g>90&&r<80
AnimLayers 0.12 0.285 0.16 0.335 r>150&&b>150&&g<80
SkyMat 0.185 0.385 0.22 0.425 b>130&&b>r+35&&g>r+10
BasicFlumbits 0.78 0.12 0.81 0.18 r>150&&b>150&&g<120
SplashFlumbits 0.905 0.12 0.945 0.18 g>150&&b>150&&r<160
LDRBloom 0.84 0.35 0.88 0.40 g>40&&g>2*r&&g>2*b
GALLERY
}

# The lens flare (testsupport/modifiers/demoflares.h) in the open sky right
# of the menu: its warm glow on the light, and its green ring beyond the
# light on the axis through the screen centre, green on the ring's band
# and dark inside it (a ring, not a disc nor the renderer's red stand-in
# texel), over the black sky. Each probe's line is printed; the first one
# out of bounds ends the test through the caller's fail function.
#   check_lens_flare <frame_probe> <picture> <what>
check_lens_flare() {
  local probe="$1" picture="$2" what="$3"
  local glow red green blue band inside
  read -r _ glow _ _ _ _ _ _ <<<"$("$probe" "$picture" 0.79 0.27 0.805 0.29)" || fail "frame_probe on the flare's glow ($what)"
  read -r _ red green blue < <("$probe" "$picture" 0.79 0.27 0.805 0.29 | sed -n 2p) ||
    fail "frame_probe on the flare's glow colour ($what)"
  echo "lens flare ($what): glow mean $glow, red $red, green $green, blue $blue"
  awk -v m="$glow" -v r="$red" -v b="$blue" 'BEGIN { exit !(m > 60 && r > b + 20) }' ||
    fail "the lens flare's warm glow is not on its light in $what (mean $glow, red $red, blue $blue)"
  read -r _ band _ _ _ _ _ _ <<<"$("$probe" "$picture" 0.838 0.216 0.858 0.228)" || fail "frame_probe on the flare's ring ($what)"
  read -r _ red green blue < <("$probe" "$picture" 0.838 0.216 0.858 0.228 | sed -n 2p) ||
    fail "frame_probe on the flare's ring colour ($what)"
  read -r _ inside _ _ _ _ _ _ <<<"$("$probe" "$picture" 0.842 0.24 0.854 0.26)" || fail "frame_probe inside the flare's ring ($what)"
  echo "lens flare ($what): ring band mean $band (red $red, green $green, blue $blue), inside it $inside"
  awk -v m="$band" -v i="$inside" -v r="$red" -v g="$green" -v b="$blue" \
    'BEGIN { exit !(g > 50 && g > r + 30 && g > b + 20 && m > i + 20 && i < 10) }' ||
    fail "the lens flare's green ring is not drawn in $what (band mean $band: red $red, green $green, blue $blue; inside $inside)"
}

# The sky stays dark where nothing stands in it: beside the gallery's
# first cube, right of the menu below the lens flare, between the bloom
# object's and the orange light's glows, and left of the gallery (no glare
# piled up around the cubes and the glows, no picture of an earlier frame
# left behind).
#   check_dark_sky <frame_probe> <picture> <what>
check_dark_sky() {
  local probe="$1" picture="$2" what="$3"
  local region mean max
  for region in "0.232 0.14 0.245 0.20" "0.755 0.43 0.77 0.46" "0.80 0.44 0.88 0.47" "0.02 0.36 0.17 0.44"; do
    # shellcheck disable=SC2086  # the region's four fractions are words
    read -r _ mean _ _ _ max _ _ <<<"$("$probe" "$picture" $region)" || fail "frame_probe on the sky at $region ($what)"
    echo "dark sky ($what) at $region: mean $mean, max $max"
    awk -v m="$mean" -v x="$max" 'BEGIN { exit !(m < 5 && x < 25) }' ||
      fail "the sky at $region is lit in $what (mean $mean, max $max)"
  done
}
