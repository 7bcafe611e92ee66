# The material gallery's probes, shared by the tests that read a frame of
# the demo (a capture or the presented window); sourced, not run.
#   check_material_gallery <frame_probe> <picture> <what>
# A cube for each material class the renderer registers stands in the sky
# left and right of the menu (demomaterialgallery.h). Those whose class
# draws on a plain cube show in their own colours (the mean red, green and
# blue of a box inside the cube's near face, or, for the bloom object's
# glow, around it), where the sky is black; the other classes draw nothing
# there (see docs/status.md). Each cube's line is printed; the first cube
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
BasicFlumbits 0.78 0.12 0.81 0.18 r>150&&b>150&&g<120
SplashFlumbits 0.905 0.12 0.945 0.18 g>150&&b>150&&r<160
LDRBloom 0.84 0.35 0.88 0.40 g>40&&g>2*r&&g>2*b
GALLERY
}
