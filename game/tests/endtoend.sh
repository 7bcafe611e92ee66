#!/usr/bin/env bash
# The game end to end, under SDL's dummy video and audio drivers (no
# display: message boxes go to standard error).
#   1. First instance on the demo data folder "Data" (make_demo_data), with
#      the engine log on standard error (MORVAN_LOG): the sound engine starts
#      on the dummy audio device, engine creation makes the engine world and
#      starts the loader. Without the script engine's services (fourth
#      argument 0) it stops there: "Could not create Engine!" in the
#      "Startup error" box, and the log names the absent service. With them
#      (1) start-up opens the data folder, reads the configuration, starts
#      the renderer, hands the window over, loads the demo's script
#      universe and passes the universe check, loads the start world group
#      (MORVAN_START_WORLD) and runs frames until the frame limit
#      (MORVAN_FRAME_LIMIT) closes the window: a clean exit, bounded by
#      frames, not by time. In those frames the demo's walker (an Animation
#      modifier playing the walk, on an object that shows an upright white
#      figure) is moved by the walk's root motion, which the log says once.
#      The boot sequence, started with the renderer, plays the demo's two
#      start-up clips beside the first frames; the log says
#      how many of its videos played when a frame finds it over, or at the
#      latest when the game shuts down. The last frame is captured
#      (MORVAN_CAPTURE_FRAME) and read back (frame_probe, the fifth
#      argument): its floor lit and even from row to row, the crate's
#      shadow (thrown by the low sun across the floor's near left) darker
#      than the lit floor beside it, the lens flare in the open sky right of
#      the menu (its warm glow on the light and its green ring, drawn with
#      their own textures), the sky dark beside the gallery and between the
#      glows, the cubes of the material
#      gallery whose class draws in their colours, the floor behind the
#      post-process mask cube left grey and lit, the level
#      the level-of-detail visual draws at its distance, the red square a
#      texture projector casts onto the floor below the menu, the violet a
#      viewport modifier films out of the view's sight, shown on a panel
#      that samples its texture, the menu's attached
#      BitmapData in its own pixels and the second movie the menu loads from
#      the data folder, and the band the walker's trail lays behind the
#      walker's figure over the sky. Each frame steps the game by a tenth
#      of a second (MORVAN_FRAME_TIME), so the crate lies at rest in frame 30 however
#      fast the machine draws.
#      A start-up that stops with a "Startup error" box ends with exit code
#      1, not 0: a launcher or a script must tell it from a normal run.
#   1b. (With the script services and the probe.) The same start on the
#      forward render path (MORVAN_RENDER=forward): exit code 0, and its
#      frame 30 shows the floor lit in the same regions, the emitter's
#      particle plume (the olive figure on the boxes at the left) in its
#      colour, the walker's white figure right of it, and the same dark
#      sky and lens flare as the deferred frame (the sky keeps no glare
#      nor any earlier frame's picture).
#   2. The same without any audio device (an audio driver that does not
#      exist): the localised no-audio-device text in the "Error" box and
#      exit code 1.
#   2b. (With the script services.) A data folder whose Gen container is
#      damaged: "Could not open VazIzir Data" in the box, the log names the
#      damaged container, exit code 1, and no frame runs.
#   2c. (With the script services.) A damaged block in the streamed
#      ambience's container: the stream plays silence there, the log says so
#      once, and the run ends normally.
#   2d. (With the script services.) Input and the script's report: a timed
#      input script (MORVAN_INPUT_SCRIPT) plugs a virtual pad in, presses
#      Start and then PadDown and holds them, and holds the key K. The demo
#      script's second track, which computes a table, a list and a sum
#      through loops of every kind and a procedure, waits for K and then
#      writes its values and whether pad 0 holds Start and PadDown to
#      Data/report.bin: the file holds them, and what it asked the demo's
#      skeleton modifier (a bone's rank, the modifier's kind), the value a
#      switch on that rank picked, whether the Events modifier's track
#      runs and the character's dynamics mass; it also hands the floor's
#      navigation modifier to the navigation library, and writes nothing if
#      any of these calls fails. Each frame steps the game by 1/30 s
#      (MORVAN_FRAME_TIME), and K comes once the crate has fallen onto the
#      flap on its hinge, tipped it down and slid off it: the report ends
#      with the crate's resting place, past the flap's free end on the
#      floor. A damaged input script ends the game before start-up with
#      exit code 2.
#   2e. (With the script services and the services server, the sixth
#      argument.) The online login: a test server of the online services
#      on loopback https (online_test_server: a certificate authority made
#      for the run, a port the system picks) and a test launcher that hands
#      the game the signed-in user's ticket over a pipe
#      (MORVAN_LAUNCHER_TICKET_FD). The game is pointed at the server by
#      its settings (MORVAN_SERVICES_HOST, and MORVAN_SERVICES_CA, the
#      authority it trusts: the certificate is checked as in production).
#      It logs in with the launcher's ticket, fetches its configuration and
#      posts its telemetry events (game.start, player.start) with the
#      session's ticket; once the server has answered a post, the run is
#      ended as a closed window ends it (SIGTERM), and exits 0. Neither the
#      launcher's ticket nor what the server issued (session ticket,
#      remember-me ticket, session id) is in the game's output or log,
#      which holds the online client's own lines too (MORVAN_LOG). A pipe
#      that holds anything but one ticket stops the game with exit code 2.
#   2f. (2d's run, under SDL's disk audio driver, which records what was
#      mixed.) The sound network: an object carries a sound-propagation
#      network over a floor of two areas, listening through sound micro 0,
#      and a script that makes micro 0 follow the camera object, which
#      stands over area 1. The script writes Data/sound.bin: the listener's
#      area (1), no bind (-1) and micro 0's position (the camera's). The
#      recording holds area 1's sound (a choice sound's first tone, not its
#      second), and of two tones the script plays through occlusion filters,
#      the one in area 0 is muffled against the one in area 1.
#      A cluster sound groups three elements a script registers close
#      together into one cluster, which plays its second level's sound
#      instead of the elements' own (the recording holds the one, not the
#      other); the script writes the element numbers to Data/cluster.bin.
#   2g. (2d's run.) The action tree: a script on an object of its own
#      switches the demo's Actions modifier to its walk and back and writes
#      to Data/anim.bin what the tree answered: the action before and after
#      each switch, and that each switch starts a cross-fade which is over a
#      second later.
#   2h. (2d's run.) The script library families the rest of the demo does
#      not call: a script on an object of its own asks the world library
#      (the current world's key, the loaded world count), its state
#      modifier's tree (a root and a child made, the root's children read
#      back), the floor's collision map (triangles and vertices) and a
#      MOTION_ name on the crate's physics modifier, and writes the answers
#      to Data/families.bin.
#   2h'. (2d's run.) The modifier kinds' script libraries: a script on an
#      object of its own asks the lights (LIG_), their colours (COLOR_), the
#      floor's visual modifier and its material list (VIS_, MAT_), the
#      crate's and the floor's materials (MATANIM_), the row
#      of boxes' visual farm (VIF_), the menu's movie set (PLX_), the bone
#      trail (TRG_), a bounding volume on its own object (GBV_), the
#      viewpoint (VP_), the particle emitter (PAR_) and the clock (TIME_),
#      and writes the answers to Data/libraries.bin.
#   2h''. (2d's run.) The remaining families: a script on an object of its
#      own asks the families no other script calls (PAINT_, BRUSH_, LST_,
#      Zev_, BIG_, BB_, PPF_, TXT_, REP_, TBL_ on an object table, OCC_ on an
#      occluder, GZ_ on a global zone, PHOTO_ with a photo of the frame) and
#      writes the answers to Data/remaining.bin; no script names an
#      unregistered function or is stopped by a library call. A script asks
#      the core library's maths, vectors, colours and strings questions
#      whose answers are known (Data/core.bin against Data/core.expected).
#   2i. (2d's run.) The navigation walk: the game's navigation walker walks
#      an object (showing a teal figure, 2m) across the floor's right part to
#      a goal object along paths it asks of
#      the floor's navigation mesh, again every quarter second; a script
#      moves a mobile obstacle onto the way once the walk has begun. The
#      script writes to Data/walk.bin where the walker stands at the end
#      (its goal) and how close it came to the obstacle (never inside its
#      footprint); the log says the goal was reached.
#   2j. (2d's run.) The event keys: an object's Events modifier plays a
#      list with a sound key (its tone is in the recording), a text key (its
#      line on the subtitle row of frame 45, captured), an animation key
#      whose animation raises a sound signal (its tone is in the recording
#      too), a camera effect key
#      that shakes the camera object and a script key run on the object's
#      script instance, which records that it ran and where the shaken
#      camera stood; the script writes both to Data/events.bin.
#   2k. (2d's run and the first instance's frame.) The skinned column: an
#      object's skeleton plays the idle and its visual modifier shows a
#      column skinned to that skeleton; above the menu's panel its top
#      stands upright in the first instance's frame 30 (3 s) and is bent
#      to the left in frame 45 of 2d's run (1.5 s): the sky left of the
#      upright top is dark at 3 s and covered at 1.5 s, the sky right of
#      the bent top the other way round.
#   2l. (2d's run and the first instance's frame.) The walker's figure: the
#      root-motion walker carries it 1.5 m along x between 1.5 s (2d's frame
#      45) and 3 s (the first instance's frame 30); its top stands over the
#      sky left of the plume in the one and right of it in the other.
#   2m. (2d's run and the first instance's frame.) The navigation walker's
#      figure: a teal block on the walked object, on its way right of the
#      menu at 1.5 s and at its goal near the floor's right edge at 3 s.
#   2n. (2d's run.) The physics actions: a script on the action box starts
#      its physics modifier's actions (MDF_Setf): it drops the box held in
#      the air, catches it on its way down, lets it go again with a timed
#      action and writes to Data/actions.bin where the box was caught, held
#      and landed.
#   3. Second instance while another process holds the instance mutex: it
#      ends at once with exit code 0 and shows nothing.
# Before the game runs: every material class the renderer's sources
# define is linked into the executable (a class the linker left out would
# make a material list that names it load short).
# Both run under instance names of their own (MORVAN_INSTANCE_PREFIX).
set -uo pipefail
game="$1"
holder="$2"
makedemo="$3"
scripts="${4:-0}"
probe="${5:-}"
online="${6:-}"
sources="$(cd "$(dirname "$0")/../.." && pwd)"

work="$(mktemp -d)"
# Instance names of this run's own: a running game or another test run
# holds the product's names, not these.
export MORVAN_INSTANCE_PREFIX="endtoend-$$-"
# The platform layer keeps named objects after the processes end: this run's
# own go with it (mutex lock files under XDG_RUNTIME_DIR, shared sections in
# /dev/shm under the run's prefix).
cleanup() {
  rm -rf "$work"
  rm -f /dev/shm/tarsk-"$(id -u)"-*-"$MORVAN_INSTANCE_PREFIX"* 2>/dev/null
}
trap cleanup EXIT
# With the game's folder: the effect files the demo draws with go beside
# the game where they are missing (as run-demo.sh does), so frames show
# the world.
made="$("$makedemo" "$work" "$(dirname "$game")")" || { echo "FAIL: make_demo_data"; exit 1; }
# The demo's world group, the start world the first instance loads.
group="$(printf '%s\n' "$made" | sed -n 's/.*world group \(0x[0-9A-F]*\),.*/\1/p')"
[ -n "$group" ] || { echo "FAIL: make_demo_data named no world group: $made"; exit 1; }
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export XDG_RUNTIME_DIR="$work"
# A fatal start-up shuts down what it made before the process ends, but the
# caches that live for the whole process (the data folder's block caches)
# and the sound failure's exit are left to the system, which the leak
# checker would report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
  echo "FAIL: $*"
  exit 1
}
# Whether the colour last read into red, green and blue meets an awk
# condition on r, g and b.
colour_is() {
  awk -v r="$red" -v g="$green" -v b="$blue" "BEGIN { exit !($1) }"
}
# shellcheck source=game/tests/gallery.sh
source "$sources/game/tests/gallery.sh"
# Every game run is bounded and a hang says so, with the stacks of its threads.
# shellcheck source=game/tests/bounded.sh
source "$sources/game/tests/bounded.sh"
materials="$(cd "$sources/contrib/zev/sources/materials" &&
  grep -ho 'GetClassName() const override { return "Zev_material_[A-Za-z]*"' ./*.h | grep -o 'Zev_material_[A-Za-z]*')"
[ -n "$materials" ] || fail "no material class found in the renderer's sources"
linked="$(strings -a "$game" | grep -o 'Zev_material_[A-Za-z]*' | sort -u)"
for class in $materials; do
  grep -qx "$class" <<<"$linked" || fail "the material class $class is not in the game"
done

# Every run closes the shared objects it opened: none of this run's names
# stays in /dev/shm.
no_leftovers() {
  local left
  left="$(ls /dev/shm 2>/dev/null | grep -F -- "-$MORVAN_INSTANCE_PREFIX")"
  [ -z "$left" ] || fail "$1: left in /dev/shm: $left"
}

# The menu's labelled button and its class checks (demomenuscript.h), read
# in a captured frame; the 800 x 450 menu covers the frame, so a movie
# pixel (x, y) lies at the fractions (x / 800, y / 450).
#   - The button "finish" at (215, 160), 120 x 30: its white outline, its
#     dark fill, and its label "FINISHED", a field created at 5 x 5 and
#     sized by autoSize after setTextFormat gave it the menu's embedded
#     font, drawn in yellow across its whole width, centred in the box.
#   - A box tinted orange through its transform's ColorTransform, a box
#     coloured cyan by a Color object, and a disc at (530, 265), radius
#     30, drawn with curves and a radial gradient from white to blue.
#   - Three rows of squares (30, 30, then 19) from (220, 372), 7 pixels a
#     side, 12 pixels apart and rows 9 apart, each drawn green by the
#     menu's script only when one class gave its known answer: Date, Math,
#     String, Array, Number, parseInt, Point, Matrix, Rectangle, Transform,
#     Color, LoadVars, BitmapData (fillRect, floodFill, clone, copyPixels,
#     getColorBoundsRect, draw, colorTransform, merge, setPixel32, hitTest
#     with and without alpha, dispose), localToGlobal, globalToLocal,
#     getBounds, duplicateMovieClip, swapDepths, getInstanceAtDepth, shape
#     hit tests of the drawn box and disc, the label's size against its
#     textWidth, the host's text-field listeners (TextFieldManagerPrivate),
#     replaceText, getTextExtent, HTML text read and written back, word
#     wrapping and scrolling, sideways scrolling, Selection's focus, watch,
#     Function.apply, XML built, copied, grown and written back, XML
#     namespaces, sortOn, a date set past its month's end, and four that
#     end in later frames: a MovieClipLoader's onLoadInit, an interval's
#     third call, and the onLoad of variables (LoadVars.load) and of an
#     XML document (XML.load) read from the data folder by their names.
check_menu_classes() {
  local frame="$1" what="$2" red green blue region i
  colour_of() {
    # shellcheck disable=SC2086  # the region's four fractions are words
    read -r _ red green blue < <("$probe" "$frame" $1 | sed -n 2p) || fail "$what: frame_probe on $1"
  }
  colour_of "0.28 0.3548 0.41 0.3564"
  echo "$what: the button's top edge $red $green $blue"
  colour_is 'r > 180 && g > 180 && b > 180' ||
    fail "$what: the button's white outline is not drawn ($red $green $blue)"
  colour_of "0.2725 0.367 0.2875 0.411"
  echo "$what: the button's fill left of its label $red $green $blue"
  colour_is 'r < 60 && g < 60 && b < 60 && r - b < 10 && b - r < 10' ||
    fail "$what: the button's box is not dark beside its label ($red $green $blue)"
  # The label's first letters and its last ones: yellow over the dark fill.
  for region in "0.294 0.369 0.319 0.409" "0.369 0.369 0.394 0.409"; do
    colour_of "$region"
    echo "$what: the button's label at $region: $red $green $blue"
    colour_is 'r > 60 && g > 50 && r - b > 40 && g - b > 30' ||
      fail "$what: the button's label is not drawn at $region ($red $green $blue)"
  done
  colour_of "0.605 0.365 0.645 0.415"
  echo "$what: the tinted box $red $green $blue"
  colour_is 'r > 220 && g > 100 && g < 160 && b < 40' ||
    fail "$what: the box tinted by its ColorTransform is not orange ($red $green $blue)"
  colour_of "0.68 0.365 0.72 0.415"
  echo "$what: the coloured box $red $green $blue"
  colour_is 'r < 40 && g > 220 && b > 220' ||
    fail "$what: the box coloured by its Color object is not cyan ($red $green $blue)"
  # The disc: white at its centre, blue near its rim (24 pixels right of
  # the centre), the panel's dark blue outside it (34 pixels right, 30 up).
  local centre rim outside
  colour_of "0.66 0.585 0.665 0.593"
  centre="$red $green $blue"
  colour_is 'r > 220 && g > 220 && b > 220' ||
    fail "$what: the gradient disc is not white at its centre ($centre)"
  colour_of "0.69 0.585 0.695 0.593"
  rim="$red $green $blue"
  colour_is 'b > 200 && r < 120 && b - g > 80' ||
    fail "$what: the gradient disc is not blue near its rim ($rim)"
  colour_of "0.7025 0.51 0.7075 0.52"
  outside="$red $green $blue"
  colour_is 'r < 60 && b < 140' ||
    fail "$what: the gradient disc reaches past its curved edge ($outside)"
  echo "$what: the gradient disc: centre $centre, near its rim $rim, outside it $outside"
  # Square i lies from x = 220 + 12 (i mod 30) to 7 pixels right, y from
  # 372 + 9 floor(i / 30) to 7 pixels down; its middle is read.
  local x0 x1 y0 y1
  for ((i = 0; i < 79; i++)); do
    read -r x0 x1 y0 y1 < <(awk -v i="$i" 'BEGIN { c = i % 30; r = int(i / 30)
      printf "%.5f %.5f %.5f %.5f\n", (222 + 12 * c) / 800, (225 + 12 * c) / 800, (374 + 9 * r) / 450, (377 + 9 * r) / 450 }')
    colour_of "$x0 $y0 $x1 $y1"
    colour_is 'g > 180 && r < 80 && b < 80' ||
      fail "$what: the menu's class check $i did not give its answer (its square reads $red $green $blue)"
  done
  echo "$what: the menu's 79 class checks gave their answers"
}

# 1. First instance. The game starts full screen (the display settings'
# default): its device takes the window over, so frames are drawn at once,
# not skipped as a lost device's.
MORVAN_LOG=1 MORVAN_START_WORLD="$group" MORVAN_FRAME_LIMIT=30 MORVAN_CAPTURE_FRAME=30 MORVAN_FRAME_TIME=6 \
  MORVAN_CAPTURE_FILE="$work/frame1.png" run_bounded 180 "first instance" "$game" >"$work/out1" 2>"$work/err1"
code=$?
echo "first instance: exit code $code"
cat "$work/err1"
# Without the script services start-up stops at engine creation.
expected_code=0
[ "$scripts" = 1 ] || expected_code=1
[ "$code" -eq "$expected_code" ] || fail "first instance: exit code $code, expected $expected_code"
grep -q '^Error: ' "$work/err1" && fail "first instance: the sound engine did not start"
no_leftovers "first instance"
# The engine log, in order, from the window to the stop.
expected='log: GRD Created...
log: Creating SLib...
log: Initializing shaders...
log: Command line </linfsz Data /nocpp>
log: Creating VeZ...'
if [ "$scripts" = 1 ]; then
  expected="$expected
log: Opening VazIzir Data...
log: Creating CFG 0xc0f100...
log: Reading config file...
log: Creating Zev...
log: Creating awards...
log: Initializing project specific stuff...
log: Scanning dynamic libraries...
log: Loading dynamic libraries [ai::Manager::LoadContext::firstTime]...
log: Processing config file...
log: Second init of VeZ...
log: Loading wog/wol $(printf '%#x' "$group")...
log: Entering TarskLoop...
log: Animation: object 0D0001D0 moves by its root motion
log: Boot sequence over: 2 video(s) played."
else
  expected="$expected
log: Engine creation: no script engine services.
Startup error: Could not create Engine!
log: Fatal error : Could not create Engine!"
fi
# The device layer's own lines (the driver it draws through) and the
# channel log's (the online client's) are not the engine log's. The
# navigation walker's line comes when its walk ends, which in this run of
# real-time frames depends on the machine's speed (2d checks it).
[ "$(grep -v '^d3d9: \|^log: Renderer: frame captured to \|^log: channel \|^log: Navigation walker: ' "$work/err1")" = "$expected" ] ||
  fail "first instance: start-up did not stop where it should"
# The captured frame (frame 30: the boot sequence's start-up clip, which
# covers the view while it plays, is over by then) shows the floor, left
# and right of the menu's panel between
# the boxes and the screen border's lower band: lit, and even from row to
# row (its shade changes slowly with the distance; a facing that flips
# between rows of pixels lays bright and dark stripes over it).
if [ "$scripts" = 1 ] && [ -n "$probe" ]; then
  [ -s "$work/frame1.png" ] || fail "first instance: frame 30 was not captured"
  for region in "0.02 0.72 0.22 0.78" "0.80 0.80 0.98 0.92"; do
    # shellcheck disable=SC2086  # the region's four fractions are words
    read -r _ mean _ low _ _ _ step <<<"$("$probe" "$work/frame1.png" $region)" || fail "frame_probe on $region"
    echo "floor at $region: mean $mean, lowest $low, largest step between rows $step"
    awk -v m="$mean" 'BEGIN { exit !(m > 100) }' || fail "the floor at $region is not lit (mean $mean)"
    awk -v s="$step" 'BEGIN { exit !(s <= 4) }' || fail "the floor at $region shows stripes (a step of $step between rows)"
  done
  # The script's text line, "Morvan" at a tenth of the frame's width and
  # height, in the demo font's letters (DejaVu Sans Mono rasterised by
  # make_demo_data, which also wrote them to Data/demo-font.pgm): each of
  # its cells read back and matched against the font's letters gives the
  # word again (blocks, a letter missing, moved or upside down would not).
  read -r line <<<"$("$probe" text "$work/frame1.png" "$work/Data/demo-font.pgm" 0.1 0.1 6)" ||
    fail "frame_probe on the text line"
  echo "text line: reads \"$line\""
  [ "$line" = Morvan ] || fail "the script's text line reads \"$line\", expected \"Morvan\""
  # The crate's shadow: the crate, at rest past the flap's free end left
  # of the view, shades a band of the floor in the frame's lower left; the
  # floor above that band, as far from the view and out of the shadow, is
  # lit by the sun.
  read -r _ shade _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.01 0.835 0.10 0.875)" || fail "frame_probe in the shadow"
  read -r _ lit _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.01 0.72 0.10 0.78)" || fail "frame_probe beside the shadow"
  echo "the crate's shadow: mean $shade, the lit floor beside it $lit"
  awk -v s="$shade" -v l="$lit" 'BEGIN { exit !(l > 100 && l - s > 30) }' ||
    fail "no shadow of the crate on the floor (mean $shade, the lit floor beside it $lit)"
  # The lens flare in the sky right of the menu (game/tests/gallery.sh):
  # its glow on the light and its green ring, drawn with their own
  # textures, and the sky around them dark.
  check_lens_flare "$probe" "$work/frame1.png" "frame 30"
  check_dark_sky "$probe" "$work/frame1.png" "frame 30"
  # The walker's trail: the walker (its white figure stands on the floor
  # in front of the boxes at the left, right of the emitter's olive plume)
  # is carried along x by its walk's root motion, and its bone trail lays
  # an upright band behind it, from half a metre to one and a half above
  # it, drawn in its material's brown over the black sky left of the
  # plume, where the frame without a trail shows only sky.
  read -r _ trail _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.085 0.52 0.105 0.60)" || fail "frame_probe on the trail"
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.085 0.52 0.105 0.60 | sed -n 2p) ||
    fail "frame_probe on the trail's colour"
  echo "the walker's trail: mean $trail, red $red, green $green, blue $blue"
  awk -v m="$trail" -v r="$red" -v b="$blue" 'BEGIN { exit !(m > 30 && r > b + 30) }' ||
    fail "the walker's trail is not drawn behind it (mean $trail, red $red, blue $blue)"
  # --- The material gallery (game/tests/gallery.sh): the cubes whose class
  # draws on a plain cube show in their own colours.
  check_material_gallery "$probe" "$work/frame1.png" "frame 30"
  # --- The post-process mask cube over the floor right of the menu
  # (demomaterialgallery.h): it draws only into the post-process mask, so
  # the floor behind it shows lit and grey, as the floor just below it. (It
  # writes red 0 there, which keeps the colour remap off that floor; with
  # the floor lit by its albedo the remap leaves its grey as it is, so the
  # frame reads the same with the mask's red on or off.)
  read -r _ masked _ _ _ _ _ step <<<"$("$probe" "$work/frame1.png" 0.81 0.72 0.86 0.78)" || fail "frame_probe behind the mask cube"
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.81 0.72 0.86 0.78 | sed -n 2p) ||
    fail "frame_probe on the colour behind the mask cube"
  read -r _ remapped _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.81 0.80 0.86 0.86)" || fail "frame_probe below the mask cube"
  echo "post-process mask: floor behind the cube $masked ($red $green $blue, rows change by up to $step), floor below it $remapped"
  awk -v m="$masked" -v r="$red" -v b="$blue" -v s="$step" -v l="$remapped" \
    'BEGIN { exit !(m > 150 && l > 150 && r - b < 10 && b - r < 10 && s <= 4) }' ||
    fail "the post-process mask cube draws over the floor behind it ($masked, $red $green $blue, step $step; below it $remapped)"
  # --- The level-of-detail visual right of the gallery
  # (demorenderervisuals.h): at 20 units from the view it draws its middle
  # level, a cube whose face covers the band read right of its middle (the
  # finest level's would not reach it) while the sky left of it, which the
  # coarsest level's would cover, stays dark.
  read -r _ face _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.970 0.28 0.983 0.31)" || fail "frame_probe on the level-of-detail cube"
  read -r _ beside _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.885 0.28 0.898 0.31)" || fail "frame_probe beside it"
  echo "level of detail: the middle level's face $face, the sky beside it $beside"
  awk -v f="$face" -v b="$beside" 'BEGIN { exit !(f > 120 && b < 40) }' ||
    fail "the level-of-detail visual does not draw its middle level (face $face, beside it $beside)"
  # --- The texture projector (demoprojections.h): 1.75 above the floor in
  # front of the view, it casts a plain red square straight down, which
  # shows on the floor below the menu's panel (the light on the floor takes
  # the albedo the projection wrote) while the floor either side of it
  # stays grey.
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.45 0.895 0.55 0.93 | sed -n 2p) ||
    fail "frame_probe on the projection"
  read -r _ fred fgreen fblue < <("$probe" "$work/frame1.png" 0.30 0.895 0.38 0.93 | sed -n 2p) ||
    fail "frame_probe beside the projection"
  echo "texture projector: red $red, green $green, blue $blue; the floor beside it $fred $fgreen $fblue"
  colour_is 'r > 150 && g < 90 && b < 90' ||
    fail "the projector's red square is not on the floor (red $red, green $green, blue $blue)"
  awk -v r="$fred" -v g="$fgreen" -v b="$fblue" 'BEGIN { exit !(g > 150 && r - g < 20 && g - r < 20 && b - g < 20 && g - b < 20) }' ||
    fail "the floor beside the projection is not grey ($fred $fgreen $fblue)"
  # --- end of the texture projector
  # --- The viewpoint's picture (demoprojections.h): a viewport modifier
  # films a violet cube far left of the floor, out of the view's sight, into
  # its "ViewPoint" texture; a panel in the sky right of the menu, below the
  # level-of-detail visual, samples that texture and shows the violet,
  # which nothing else in the frame has (the magenta cube and the loaded
  # movie's square are as red as blue; the blue cube and boxes are green
  # too), while the sky beside the panel stays dark.
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.90 0.445 0.935 0.50 | sed -n 2p) ||
    fail "frame_probe on the viewpoint's panel"
  read -r _ beside _ _ _ _ _ _ <<<"$("$probe" "$work/frame1.png" 0.955 0.445 0.975 0.50)" || fail "frame_probe beside the panel"
  echo "viewpoint's picture on its panel: red $red, green $green, blue $blue; the sky beside it $beside"
  awk -v r="$red" -v g="$green" -v b="$blue" -v s="$beside" \
    'BEGIN { exit !(b > 150 && g < 40 && r > 70 && r < b - 40 && s < 20) }' ||
    fail "the panel does not show the viewpoint's violet (red $red, green $green, blue $blue; beside it $beside)"
  # --- end of the viewpoint's picture
  # --- The menu's BitmapData, attached to a clip: its green fill, not the
  # host's white (a 16 x 16 bitmap scaled by 2 at movie pixel 520, 330 of
  # the 800 x 450 movie over the frame; its red pixel lies outside the box
  # read here). And the second movie the menu loads from the data folder
  # ("badge.swf" by the key-to-file-name table) into a clip at 250, 330:
  # its magenta square.
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.665 0.76 0.685 0.80 | sed -n 2p) ||
    fail "frame_probe on the menu's bitmap"
  echo "menu bitmap: red $red, green $green, blue $blue"
  colour_is 'g > 180 && r < 90 && b < 90' ||
    fail "the menu's attached bitmap does not show its green (red $red, green $green, blue $blue)"
  read -r _ red green blue < <("$probe" "$work/frame1.png" 0.318 0.745 0.347 0.795 | sed -n 2p) ||
    fail "frame_probe on the loaded movie"
  echo "loaded movie: red $red, green $green, blue $blue"
  colour_is 'r > 180 && b > 180 && g < 90' ||
    fail "the movie the menu loads from the data folder does not show (red $red, green $green, blue $blue)"
  check_menu_classes "$work/frame1.png" "frame 30"

  # 1b. The same start on the forward render path (MORVAN_RENDER=forward,
  # the option "render:forward"): frame 30 shows the floor, lit, in the
  # same regions, the emitter's particle plume (the olive figure over the
  # row of boxes at the left, in front of the walker's trail) in its own
  # colour, the walker's white figure right of it, and the sky dark around
  # the gallery and the glows, with the lens flare in it.
  MORVAN_RENDER=forward MORVAN_START_WORLD="$group" MORVAN_FRAME_LIMIT=30 MORVAN_CAPTURE_FRAME=30 MORVAN_FRAME_TIME=6 \
    MORVAN_CAPTURE_FILE="$work/forward.png" run_bounded 180 "forward render path" "$game" >"$work/out1b" 2>"$work/err1b"
  code=$?
  echo "forward render path: exit code $code"
  [ "$code" -eq 0 ] || { cat "$work/err1b"; fail "forward render path: exit code $code, expected 0"; }
  no_leftovers "forward render path"
  [ -s "$work/forward.png" ] || fail "forward render path: frame 30 was not captured"
  for region in "0.02 0.72 0.22 0.78" "0.80 0.80 0.98 0.92"; do
    # shellcheck disable=SC2086  # the region's four fractions are words
    read -r _ mean _ _ _ _ _ _ <<<"$("$probe" "$work/forward.png" $region)" || fail "frame_probe on $region (forward)"
    echo "forward floor at $region: mean $mean"
    awk -v m="$mean" 'BEGIN { exit !(m > 100) }' || fail "the forward path does not draw the floor at $region (mean $mean)"
  done
  read -r _ red green blue < <("$probe" "$work/forward.png" 0.115 0.57 0.15 0.62 | sed -n 2p) ||
    fail "frame_probe on the plume (forward)"
  echo "forward plume: red $red, green $green, blue $blue"
  colour_is 'g > 60 && g > r && g > b + 30' ||
    fail "the forward path does not draw the particle plume in its olive (red $red, green $green, blue $blue)"
  read -r _ figure _ _ _ _ _ _ <<<"$("$probe" "$work/forward.png" 0.19 0.455 0.215 0.49)" ||
    fail "frame_probe on the walker's figure (forward)"
  echo "forward walker's figure: mean $figure"
  awk -v f="$figure" 'BEGIN { exit !(f > 150) }' || fail "the forward path does not draw the walker's figure (mean $figure)"
  # Its sky as dark as the deferred frame's, the lens flare in it.
  check_dark_sky "$probe" "$work/forward.png" "the forward frame 30"
  check_lens_flare "$probe" "$work/forward.png" "the forward frame 30"
fi

# 2. No audio device.
SDL_AUDIODRIVER=no-such-driver run_bounded 180 "without audio device" "$game" >"$work/out3" 2>"$work/err3"
code=$?
echo "without audio device: exit code $code"
cat "$work/err3"
[ "$code" -eq 1 ] || fail "without audio device: exit code $code, expected 1"
grep -q '^Error: .*audio' "$work/err3" || fail "without audio device: no localised \"Error\" box"
grep -q 'ERR6017' "$work/err3" && fail "without audio device: the raw message was shown"
no_leftovers "without audio device"

# 2b. A damaged container in the data folder.
if [ "$scripts" = 1 ]; then
  damaged="$work/damaged"
  mkdir -p "$damaged"
  "$makedemo" "$damaged" >/dev/null || fail "make_demo_data (damaged folder)"
  gen="$(ls "$damaged/Data" | grep -i '^gen_common\.lin\.bfz$')"
  [ -n "$gen" ] || fail "the demo data has no Gen container: $(ls "$damaged/Data")"
  # Its header, not its data: the container cannot be mounted at all.
  printf 'XXXXXXXXXXXXXXXX' | dd of="$damaged/Data/$gen" bs=1 seek=0 conv=notrunc status=none
  (cd "$damaged" && MORVAN_LOG=1 MORVAN_FRAME_LIMIT=5 run_bounded 180 "damaged data folder" "$game" >"$work/out4" 2>"$work/err4")
  code=$?
  echo "damaged data folder: exit code $code"
  cat "$work/err4"
  [ "$code" -eq 1 ] || fail "damaged data folder: exit code $code, expected 1"
  grep -q '^Startup error: Could not open VazIzir Data$' "$work/err4" || fail "damaged data folder: no \"Startup error\" box"
  grep -q "^log: VazIzir Data: container $(cd "$damaged" && pwd -P)/Data/$gen is damaged\$" "$work/err4" ||
    fail "damaged data folder: the log does not name the damaged container by its Linux path"
  grep -q "^log: VazIzir Data was looked for in $(cd "$damaged" && pwd -P)/Data\$" "$work/err4" ||
    fail "damaged data folder: the log does not name the absolute folder looked in"
  grep -q 'Entering TarskLoop' "$work/err4" && fail "damaged data folder: the main loop ran"
  no_leftovers "damaged data folder"

  # 2c. A damaged block of the streamed ambience.
  rm -rf "$damaged" && mkdir -p "$damaged"
  "$makedemo" "$damaged" >/dev/null || fail "make_demo_data (damaged stream)"
  stream="$damaged/Data/SndStream_Common.lin.bfz"
  [ -f "$stream" ] || fail "the demo data has no SndStream container"
  # Inside the ambience's blocks, which follow the container's tables.
  printf 'ZZZZZZZZZZZZZZZZ' | dd of="$stream" bs=1 seek=$(($(stat -c %s "$stream") - 2000)) conv=notrunc status=none
  (cd "$damaged" &&
    MORVAN_LOG=1 MORVAN_START_WORLD="$group" MORVAN_FRAME_LIMIT=5 run_bounded 180 "damaged stream" "$game" >"$work/out5" 2>"$work/err5")
  code=$?
  echo "damaged stream: exit code $code"
  grep -v '^log: [A-Z][a-z]*ing \|^log: Second\|^log: GRD\|^log: Command\|^d3d9: ' "$work/err5"
  [ "$code" -eq 0 ] || fail "damaged stream: exit code $code, expected 0"
  failed="$(grep -c '^log: Sound file [0-9A-F]*: read failed at byte ' "$work/err5")"
  [ "$failed" -eq 1 ] || fail "damaged stream: $failed log lines of the failed read, expected 1"
  no_leftovers "damaged stream"
fi

# ---- 2d. Input script and the script's report ----
if [ "$scripts" = 1 ]; then
  input="$work/input.txt"
  # Everything is held for many frames: the script asks once its during
  # block has run, whenever the world has loaded. K comes late enough for
  # the crate to have come to rest: each frame steps the game by 1/30 s
  # (MORVAN_FRAME_TIME), and the crate lies still after 45 frames.
  cat >"$input" <<'INPUT'
3 pad attach
5 pad press start
8 pad press down
70 key press 14
78 key release 14
78 pad release start
78 pad release down
79 pad detach
INPUT
  played="$work/played"
  rm -rf "$played" && mkdir -p "$played"
  "$makedemo" "$played" >"$work/made6" || fail "make_demo_data (input script)"
  # SDL's disk audio driver records what the game mixed (the sound network's
  # checks below read it).
  (cd "$played" && MORVAN_LOG=1 MORVAN_START_WORLD="$group" MORVAN_FRAME_LIMIT=80 MORVAN_FRAME_TIME=2 \
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/mix.raw" MORVAN_CAPTURE_FRAME=45 MORVAN_CAPTURE_FILE="$work/frame6.png" \
    MORVAN_INPUT_SCRIPT="$input" run_bounded 300 "input script" "$game" >"$work/out6" 2>"$work/err6")
  code=$?
  echo "input script: exit code $code"
  grep -v '^log: [A-Z][a-z]*ing \|^log: Second\|^log: GRD\|^log: Command\|^d3d9: ' "$work/err6"
  [ "$code" -eq 0 ] || fail "input script: exit code $code, expected 0"
  no_leftovers "input script"
  grep -q 'Script call: no procedure' "$work/err6" && fail "input script: the report's procedure was not found"
  # The report: table sum 60, last element 12, 5 products above 4 summing
  # to 41, the during block ran, Start and PadDown held on pad 0, the
  # skeleton's bone with channel 0x30 at rank 2, the skeleton modifier of
  # kind 6, the switch on that rank took case 2 (20), the Events
  # modifier's track 0 runs, and the character's dynamics modifier has
  # mass 1 (100 hundredths; without the dynamics script library bound the
  # track stops at that call and writes no report).
  report="$played/Data/report.bin"
  [ -f "$report" ] || fail "input script: the key did not reach the script (no report)"
  values="$(od -An -t d8 -v -N 96 "$report" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
  echo "input script: the report holds $values"
  expected="60 12 5 41 1 1 1 2 6 20 1 100"
  [ "$values" = "$expected" ] || fail "input script: the report holds \"$values\", expected \"$expected\""
  # ---- The crate and the flap (physics) ----
  # The report ends with the crate's x and z as the script read them. The
  # crate drops at x -2 onto the flap, whose panel swings down about its
  # hinge and tips the crate off past its free end (x -3.2): it rests
  # there on the floor (its centre half a unit over the floor's top,
  # 0.25). Without the hinge holding, or without the swing, it would lie
  # on its drop line or on the level panel.
  [ "$(stat -c %s "$report")" -eq 104 ] || fail "input script: the report holds no crate position ($(stat -c %s "$report") bytes)"
  read -r crate_x crate_z <<<"$(od -An -t f4 -v -j 96 "$report")"
  echo "input script: the crate rests at x $crate_x, z $crate_z"
  awk -v x="$crate_x" -v z="$crate_z" 'BEGIN { exit !(x < -3.2 && x > -4.5 && z > 0.70 && z < 0.80) }' ||
    fail "input script: the crate rests at x $crate_x, z $crate_z, expected past the flap's free end (x < -3.2) on the floor (z 0.75)"
  # ---- end of the crate and the flap ----
  # ---- The action box (physics actions, the same run) ----
  # The box's script starts its physics modifier's actions with MDF_Setf:
  # the first makes the box, held in the air at z 3, dynamic (with a
  # joint-target transition), the second catches it again (kinematic, with a
  # blend transition from where it is), the third, timed, lets it go for
  # good. actions.bin holds where the box was caught, where it hung 0.3 s
  # later and where it lay 1.2 s after the release: dropped but caught well
  # above the floor, held there, then at rest on the pad under it (its
  # centre a quarter unit over the pad's top, 0.35), under the place it
  # started (the pad's physics is a fixed mesh of its triangles and a box
  # level with its top; a box that misses the pad lies on the floor, z
  # 0.5). The pad object names its physics by a key no file has, which
  # the configuration's key-swap table ("BIG_SwapKey") turns into the
  # pad's physics file: without the swap the pad has no physics and the
  # box lies on the floor. Each release asks the world what overlaps the box's bounds: one
  # that took the pad for an overlap would let the box sink into it. An
  # action that never starts leaves it at z 3; one that never applies its
  # motion mode lets it fall through to the pad at once.
  actions="$played/Data/actions.bin"
  [ -f "$actions" ] || fail "action box: the script wrote no actions.bin"
  [ "$(stat -c %s "$actions")" -eq 36 ] || fail "action box: actions.bin holds $(stat -c %s "$actions") bytes, expected 36"
  read -r caught_x caught_y caught_z held_x held_y held_z landed_x landed_y landed_z <<<"$(od -An -t f4 -v "$actions" | tr -s ' \n' ' ')"
  echo "action box: caught at z $caught_z, held at z $held_z, landed at $landed_x $landed_y $landed_z"
  awk -v c="$caught_z" -v h="$held_z" 'BEGIN { exit !(c < 2.8 && c > 0.9 && h - c < 1e-3 && c - h < 1e-3) }' ||
    fail "action box: caught at z $caught_z and held at z $held_z, expected dropped from 3, caught above 0.9 and held there"
  awk -v x="$landed_x" -v y="$landed_y" -v z="$landed_z" \
    'BEGIN { exit !(z > 0.58 && z < 0.62 && (x - 4) ^ 2 + (y + 4) ^ 2 < 0.01) }' ||
    fail "action box: landed at $landed_x $landed_y $landed_z, expected at rest on the pad under (4, -4) (z 0.6)"
  # ---- end of the action box ----
  # ---- The limb (the same run) ----
  # A physics body follows the top bone of a skeleton (testsupport/sound/
  # demofamilies.h): at rest at (-20, 36, 2); its parent body follows the
  # root bone. Its script drops it (action 1: dynamic) and it takes the
  # bone down with it; 0.4 s later the script moves the arm bone (between
  # the two bodies' bones) one unit along x and starts action 2 (kinematic,
  # blending towards the skeleton's pose over half a second) while it holds
  # the top bone at rest each frame (no animation poses the skeleton).
  # limb.bin holds the bone at rest, fallen, four frames into the blend and
  # once it is over, then the arm bone: partway back up (a blend whose
  # place is not written back leaves the held rest pose, a jump puts it
  # there at once), then at rest again, the arm back at (-20, 35, 2). Only
  # the reset of the bones between a followed bone and its parent body's
  # bone puts the arm back; without it the arm stays at x -19 and the blend
  # heads for a pose one unit along x.
  limb="$played/Data/limb.bin"
  [ -f "$limb" ] || fail "limb: the script wrote no limb.bin"
  [ "$(stat -c %s "$limb")" -eq 60 ] || fail "limb: limb.bin holds $(stat -c %s "$limb") bytes, expected 60"
  read -r rest_x rest_y rest_z fallen_x fallen_y fallen_z mid_x mid_y mid_z posed_x posed_y posed_z arm_x arm_y arm_z \
    <<<"$(od -An -t f4 -v "$limb" | tr -s ' \n' ' ')"
  echo "limb: the bone at rest z $rest_z, fallen to z $fallen_z, blending at $mid_x $mid_y $mid_z, posed at $posed_x $posed_y $posed_z, the arm at $arm_x $arm_y $arm_z"
  at() { awk -v x="$1" -v y="$2" -v z="$3" -v ey="$4" 'BEGIN { exit !((x + 20) ^ 2 + (y - ey) ^ 2 + (z - 2) ^ 2 < 1e-4) }'; }
  at "$rest_x" "$rest_y" "$rest_z" 36 || fail "limb: the bone rests at $rest_x $rest_y $rest_z, expected (-20, 36, 2)"
  awk -v x="$fallen_x" -v y="$fallen_y" -v z="$fallen_z" -v mx="$mid_x" -v my="$mid_y" -v m="$mid_z" \
    'BEGIN { exit !(z > -1 && z < 1.8 && (x + 20) ^ 2 + (y - 36) ^ 2 < 1e-4 && (mx + 20) ^ 2 + (my - 36) ^ 2 < 1e-4 &&
                    m > z + 0.03 && m < 1.95) }' ||
    fail "limb: fallen to $fallen_x $fallen_y $fallen_z and blending at $mid_x $mid_y $mid_z, expected a fall straight down and the blend partway back up"
  at "$posed_x" "$posed_y" "$posed_z" 36 || fail "limb: the blend ended at $posed_x $posed_y $posed_z, expected the pose (-20, 36, 2)"
  at "$arm_x" "$arm_y" "$arm_z" 35 || fail "limb: the arm bone is at $arm_x $arm_y $arm_z, expected it put back to (-20, 35, 2)"
  # ---- end of the limb ----
  # ---- The sound network (the same run) ----
  # The sound-area script makes sound micro 0, the network's listener,
  # follow the camera object (x 1, y -4.5, z 1.5), waits a second of game
  # time and writes to Data/sound.bin the network's listener area for its
  # table (8 bytes), the bind it stands in (8 bytes) and micro 0's position
  # (three 4-byte floats). The camera stands over area 1 of the network's
  # floor (y < -2); a listener left at the origin would be in area 0, one
  # with no floor under it in none (-1).
  sound="$played/Data/sound.bin"
  [ -f "$sound" ] || fail "sound network: the sound-area script wrote no sound.bin"
  [ "$(stat -c %s "$sound")" -eq 28 ] || fail "sound network: sound.bin holds $(stat -c %s "$sound") bytes, expected 28"
  read -r area bind <<<"$(od -An -t d8 -v -N 16 "$sound")"
  read -r micro_x micro_y micro_z <<<"$(od -An -t f4 -v -j 16 "$sound")"
  echo "sound network: listener in area $area, bind $bind; micro 0 at $micro_x $micro_y $micro_z"
  [ "$area" = 1 ] && [ "$bind" = -1 ] ||
    fail "sound network: the listener is in area $area, bind $bind, expected area 1 and no bind"
  awk -v x="$micro_x" -v y="$micro_y" -v z="$micro_z" \
    'BEGIN { d = (x - 1) ^ 2 + (y + 4.5) ^ 2 + (z - 1.5) ^ 2; exit !(d < 1e-4) }' ||
    fail "sound network: micro 0 is at $micro_x $micro_y $micro_z, not at the camera (1 -4.5 1.5)"
  # What was mixed (stereo 32-bit floats at 48000 Hz; audio_probe gives the
  # loudest tenth of a second of each tone, full scale 1):
  # - area 1's sound, a choice of two tones (3000 and 3600 Hz) played in
  #   sequence, starts when the listener enters area 1: 3000 Hz is heard,
  #   3600 Hz and a control tone no sound plays (2500 Hz) are not;
  # - the script then plays two tones of equal level through filters the
  #   network's occlusion drives: 4400 Hz placed in area 1 (the listener's:
  #   left open) and 5000 Hz in area 0 (cut at 800 Hz). Without the
  #   occlusion both peak near 0.15.
  if [ -n "$probe" ]; then
    audio_probe="$(dirname "$probe")/audio_probe"
    [ -x "$audio_probe" ] || fail "sound network: no audio_probe beside $probe"
    [ -s "$work/mix.raw" ] || fail "sound network: the disk audio driver recorded nothing"
    tones="$("$audio_probe" "$work/mix.raw" 2 48000 3000 3600 2500 4400 5000)" || fail "audio_probe: $tones"
    peak() { awk -v t="$1" '$1 == t { print $3 }' <<<"$tones"; }
    echo "sound network: tone peaks 3000 Hz $(peak 3000), 3600 Hz $(peak 3600), 2500 Hz $(peak 2500), 4400 Hz $(peak 4400), 5000 Hz $(peak 5000)"
    awk -v a="$(peak 3000)" -v b="$(peak 3600)" -v c="$(peak 2500)" 'BEGIN { exit !(a > 0.05 && b < a / 10 && c < a / 10) }' ||
      fail "sound network: area 1's choice sound was not heard as its first tone"
    awk -v open="$(peak 4400)" -v shut="$(peak 5000)" 'BEGIN { exit !(open > 0.05 && shut < open / 4) }' ||
      fail "sound network: the tone in area 0 was not muffled against the one in area 1"
  fi
  # ---- end of the sound network ----
  # ---- The cluster sound (the same run) ----
  # Source clustering is on in the demo's configuration. Half a second in,
  # the cluster script makes micro 0 (on the camera) the clustering's
  # reference, plays a cluster sound through its kit and registers three
  # elements half a metre apart in front of the camera; it writes the
  # element numbers it was given to Data/cluster.bin (0 1 2). The three
  # group into one cluster, whose row reaches its second level at three
  # elements: one 1750 Hz sound plays at the cluster's centre and the
  # elements' own 1250 Hz sound (each element's, at the first level) is
  # not heard. Elements that did not group would each play 1250 Hz.
  cluster="$played/Data/cluster.bin"
  [ -f "$cluster" ] || fail "cluster sound: the cluster script wrote no cluster.bin"
  values="$(od -An -t d8 -v "$cluster" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
  echo "cluster sound: the elements registered as $values"
  [ "$values" = "0 1 2" ] || fail "cluster sound: the elements registered as \"$values\", expected \"0 1 2\""
  if [ -n "$probe" ]; then
    tones="$("$(dirname "$probe")/audio_probe" "$work/mix.raw" 2 48000 1750 1250 2500)" || fail "audio_probe: $tones"
    peak() { awk -v t="$1" '$1 == t { print $3 }' <<<"$tones"; }
    echo "cluster sound: tone peaks 1750 Hz $(peak 1750), 1250 Hz $(peak 1250), 2500 Hz $(peak 2500)"
    awk -v group="$(peak 1750)" -v solo="$(peak 1250)" -v c="$(peak 2500)" \
      'BEGIN { exit !(group > 0.05 && solo < group / 10 && c < group / 10) }' ||
      fail "cluster sound: the three elements did not play as one cluster's sound"
  fi
  # ---- end of the cluster sound ----
  # ---- The action tree's transitions (the same run) ----
  # The action script drives the demo's Actions modifier: 0.3 s in it reads
  # the current action (0, the idle), switches to action 1 (the walk) and a
  # frame later reads the action (1) and whether the tree cross-fades into
  # it (1); a second later the 15-frame cross-fade is over (0); it switches
  # back to the idle and a frame later reads action 0, cross-fading (1).
  anim="$played/Data/anim.bin"
  [ -f "$anim" ] || fail "action tree: the action script wrote no anim.bin"
  values="$(od -An -t d8 -v "$anim" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
  echo "action tree: the script read $values"
  [ "$values" = "0 1 1 0 0 1" ] || fail "action tree: the script read \"$values\", expected \"0 1 1 0 0 1\""
  # ---- end of the action tree ----
  # ---- The script library families (the same run) ----
  # A script on an object of its own asks the world library for the current
  # world's key and the number of loaded worlds, makes a mix node the root
  # of its state modifier's tree with a state node under it and reads the
  # root's children (1, the state node: 1), reads the floor's collision map
  # (12 triangles in element 0, 8 vertices), then calls a MOTION_ name on
  # the crate's physics modifier and writes 1 to a member (a prefix left
  # standing would stop the script there), and writes the seven values to
  # Data/families.bin.
  families="$played/Data/families.bin"
  [ -f "$families" ] || fail "script families: the family script wrote no families.bin"
  world_key="$(sed -n 's/.*, world 0x\([0-9A-F]*\),.*/\1/p' "$work/made6")"
  [ -n "$world_key" ] || fail "script families: make_demo_data named no world"
  values="$(od -An -t d8 -v "$families" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')"
  echo "script families: the script read $values"
  expected="$((16#$world_key)) 1 1 1 12 8 1"
  [ "$values" = "$expected" ] || fail "script families: the script read \"$values\", expected \"$expected\""
  # ---- end of the script library families ----
  # The eight-byte values of a script's report file against "what|value"
  # lines, in order.
  check_values() {
    local label="$1" file="$2" i=0 line
    shift 2
    local -a got
    read -r -a got <<<"$(od -An -t d8 -v "$file" | tr -s ' \n' ' ')"
    [ "${#got[@]}" -eq "$#" ] || fail "$label: $(basename "$file") holds ${#got[@]} values, expected $#"
    for line in "$@"; do
      [ "${got[$i]}" = "${line##*|}" ] || fail "$label: ${line%|*}: read ${got[$i]}, expected ${line##*|}"
      i=$((i + 1))
    done
    echo "$label: the script read ${got[*]}"
  }
  # ---- The modifier kinds' script libraries (the same run) ----
  # A script on an object of its own asks the libraries of the kinds the
  # demo world carries about its objects and writes the answers to
  # Data/libraries.bin, eight bytes each. Each expected value comes from
  # what the demo writers stored (testsupport/zev/lightwriter.h,
  # testsupport/modifiers/), not from a run.
  libraries="$played/Data/libraries.bin"
  [ -f "$libraries" ] || fail "script libraries: the library script wrote no libraries.bin"
  checks=(
    "LIG_TypeGet on the sun (a sun light)|9"
    "LIG_TypeGet on the spot (a spot light)|4"
    "LIG_ColorGet on the omni light (its stored colour 0x00FFA040)|$((16#00FFA040))"
    "COLOR_GetRed of the omni light's colour (its low byte)|$((16#40))"
    "COLOR_GetGreen of the sun's colour 0x00E0F0FF|$((16#F0))"
    "VIS_GeoGetKey on the floor's visual modifier (floor.geo)|$((16#0D000901))"
    "VIS_DrawMaskGet on the floor's visual modifier|$((16#014E4235))"
    "MAT_SubCountGet of the floor's material list (VIS_MaterialGet): one grey material|1"
    "MATANIM_MatAnimSubIsValidGet on the crate's visual modifier, material 2 (its element's)|1"
    "MATANIM_MatAnimSubIsValidGet on the crate's visual modifier, material 0 (unused)|0"
    "MATANIM_NbrLevelGet of the floor's material 0: one layer|1"
    "VIF_NumberVisualsGet on the row of boxes: one row|1"
    "VIF_Visual_InstanceNumberGet of its row 0: ten boxes|10"
    "VIF_Visual_GeoKeyGet of its row 0: the box geometry|$((16#0D000601))"
    "PLX_i32_IsMovieLoaded of the menu set's player 0 (the menu)|1"
    "PLX_i32_IsMovieLoaded of its player 1 (the set has one player)|0"
    "PLX_IsPlayerActive of its player 0 (stored flags 0x117: active)|1"
    "PLX_GetMovieIndexFromKey of the menu movie (the set's only movie)|0"
    "TRG_XMen_GetBoneMode of the bone trail's second ribbon (sampled: mode 2)|2"
    "TRG_XMen_GetBoneMode of its third ribbon (it has two)|0"
    "GBV_IsPointInside: a point half the radius from the library object's centre|1"
    "GBV_IsPointInside: a point twice the radius away|0"
    "TIME_Elapsed by the volume's threshold (GBV_TimeThresholdGet: 2.5 s) after 1 s|0"
    "VP_FocalGet on the viewpoint: its stored field of view 1.2 (float bits)|$((16#3F99999A))"
    "VP_FocalGet after VP_FocalSet 0.75 (float bits)|$((16#3F400000))"
    "VP_ListObjectInsert on the viewpoint (a plain view: no object list)|-1"
    "PAR_IsAnySubSystemStarted on the emitter after 1 s|1"
    "PAR_AreAllSubFXDead on the emitter after 1 s|0"
    "TIME_Elapsed: half a second gone since TIME_Get at the track's start, after a 1 s wait|1"
    "TIME_Elapsed: a hundred seconds gone|0"
  )
  check_values "script libraries" "$libraries" "${checks[@]}"
  # ---- end of the modifier kinds' script libraries ----
  # ---- The remaining script library families (the same run) ----
  # A script on an object of its own (with an object table, an occluder, a
  # global zone and a replication modifier) asks the families no other
  # demo script calls and writes the answers to Data/remaining.bin, eight
  # bytes each (testsupport/scriptdata/demoremainingscript.h). The surface
  # size is the captured frame's.
  remaining="$played/Data/remaining.bin"
  [ -f "$remaining" ] || fail "remaining families: the script wrote no remaining.bin"
  read -r frame_w frame_h <<<"$(od -An -t u4 --endian=big -j 16 -N 8 "$work/frame6.png")"
  checks=(
    "runs of the track: PAINT_GetUV ended the first, BRUSH_Reset the second|3"
    "a member set after PAINT_GetUV (never reached)|-1"
    "a member set after BRUSH_Reset (never reached)|-1"
    "LST_ObjectNbGet: lists 1 and 8 hold as many objects (every object starts in both)|1"
    "LST_ObjectNbGet of list 0 (no object starts in it)|0"
    "LST_ObjectGet of list 1 at LST_ObjectSearch's index is the script's object|1"
    "LST_ObjectSearch of the script's object in list 0 (not listed)|-1"
    "Zev_WidthGet: the render surface's width (the captured frame's)|$frame_w"
    "Zev_HeightGet: the render surface's height|$frame_h"
    "Zev_RatioGet after Zev_RatioSet 1|1"
    "BIG_GetDir: the invalid directory (no browsing in a packed data set)|-1"
    "BIG_GetFileName: a null text|0"
    "BB_CreateAScriptUser: no user (the game binds no blackboard service)|-1"
    "BB_DeclareMessageType|1"
    "PPF_GraphNodeAdd: the third node's number|2"
    "PPF_GraphLockGet after PPF_GraphLockSet 1|1"
    "PPF_PathSlotGet: the instance's first slot|0"
    "PPF_GraphShortway from node 0 to node 2: started|0"
    "PPF_PathStartNodeGet of the slot|0"
    "PPF_PathDestNodeGet of the slot|2"
    "PPF_GraphRunningJobNbGet: the one search not yet collected|1"
    "TXT_StrLenGet of the event stage's subtitle (EVENT TEXT)|10"
    "TXT_IsNull of the subtitle|0"
    "TXT_IsNull of a null text|1"
    "TXT_IsNull of a copy of the subtitle after TXT_SetNull|1"
    "TXT_ItemKeyGet of the subtitle: its key 0x0D002F05|$((16#0D002F05))"
    "REP_SectorGet on the replication modifier (no replication in the game)|-2"
    "REP_IsReplicated on it|0"
    "TBL_NumShapesGet on the object table: its shape table's two shapes|2"
    "TBL_CurrentShapeGet after TBL_SetSkeleton and TBL_SetShape 1|1"
    "TBL_NumShapeObjsGet: the shape links no object|0"
    "TBL_LinkExists of link 0|0"
    "TBL_CurrentShapeGet after TBL_SetShape -1 (no shape)|-1"
    "past the occluder's OCC_SetNbrVertex, OCC_SetVertex, OCC_UpdateShape and the zone's GZ_OffsetPosSet, GZ_AddGSphere|1"
    "PHOTO_Exist of the photo PHOTO_Take asked for at the start (5)|1"
    "PHOTO_Exist of number 6 (never stored)|0"
    "PHOTO_NewPhoto: the last photo taken|5"
    "PHOTO_GetNextId of -1: the smallest number stored|5"
    "PHOTO_Exist of 5 after PHOTO_Move of 5 to 12|0"
    "PHOTO_Exist of 12 after the move|1"
    "PHOTO_Exist of 6 after PHOTO_Copy of 12 onto it (a copy makes no photo)|0"
    "PHOTO_GetNextId of -1 after PHOTO_Delete of 12: none|-1"
  )
  check_values "remaining families" "$remaining" "${checks[@]}"
  # ---- The core library (the same run) ----
  # A script asks the core library's maths, vector, colour and string
  # functions a table of questions whose answers were worked out by hand
  # (testsupport/scriptdata/democorescript.cpp); make_demo_data writes the
  # table's questions and answers to Data/core.expected, the script its
  # answers to Data/core.bin.
  core="$played/Data/core.bin"
  [ -f "$core" ] || fail "core library: the script wrote no core.bin"
  mapfile -t questions <"$played/Data/core.expected"
  check_values "core library" "$core" "${questions[@]}"
  # ---- end of the core library ----
  # ---- The logic graph (the same run) ----
  # An object of its own carries a logic graph (a "Velmora Graph" modifier,
  # kind 87; testsupport/sound/demologic.h) and a script that asks the
  # object library about the object and writes the answers to
  # Data/logic.bin: one graph on the object, two modifiers in all (the graph
  # and the script), and the graph's modifier, named by its key, of kind
  # 87. A graph file the reader refuses leaves no graph on the object (and
  # the log says why). The graph's source node asks its pin's condition, a
  # callable of a native class, every frame; without a native script
  # library it reads but cannot run, so the pin never fires.
  logic="$played/Data/logic.bin"
  [ -f "$logic" ] || fail "logic graph: the logic script wrote no logic.bin"
  check_logic() {
    check_values "logic graph" "$logic" \
      "OBJ_MdfCountGetByType 87 on the graph's object|1" \
      "OBJ_MdfCountGet on it (the graph and the script)|2" \
      "MDF_GetType on the graph's modifier|87"
    grep -q '^log: Logic graph: ' "$work/err6" && fail "logic graph: $(grep -m1 '^log: Logic graph: ' "$work/err6")"
    return 0
  }
  check_logic
  # ---- end of the logic graph ----
  # No script of the demo names a function the game does not register, and
  # no library call stops a script.
  grep -q 'is not registered' "$work/err6" && fail "scripts: $(grep -m1 'is not registered' "$work/err6")"
  grep -q 'stopped the script' "$work/err6" && fail "scripts: $(grep -m1 'stopped the script' "$work/err6")"
  # ---- end of the remaining script library families ----
  # ---- The navigation walk (the same run) ----
  # The game's navigation walker walks an object from (1.6, 1.5), behind
  # the menu, to its goal at (4.6, 1.5), near the floor's right edge,
  # asking the floor's navigation mesh for its path every quarter second;
  # 0.2 s in, the walk script moves a mobile obstacle (a 0.4 m footprint)
  # from beside the way onto it at (3, 1.5). The script watches the walk
  # for 2.2 s and writes to Data/walk.bin the walker's x and y and the
  # smallest distance between the walker and the obstacle: the walker
  # reached its goal, round the obstacle (a walker walking through it
  # would come within a frame's step of its centre).
  walk="$played/Data/walk.bin"
  [ -f "$walk" ] || fail "navigation walk: the walk script wrote no walk.bin"
  [ "$(stat -c %s "$walk")" -eq 12 ] || fail "navigation walk: walk.bin holds $(stat -c %s "$walk") bytes, expected 12"
  read -r walker_x walker_y closest <<<"$(od -An -t f4 -v "$walk")"
  echo "navigation walk: the walker stands at $walker_x $walker_y, it came within $closest of the obstacle"
  awk -v x="$walker_x" -v y="$walker_y" 'BEGIN { exit !(x > 4.55 && x < 4.65 && y > 1.45 && y < 1.55) }' ||
    fail "navigation walk: the walker stands at $walker_x $walker_y, expected its goal (4.6, 1.5)"
  awk -v d="$closest" 'BEGIN { exit !(d > 0.15 && d < 10) }' ||
    fail "navigation walk: the walker came within $closest of the obstacle's centre, expected to keep out of its 0.4 m footprint"
  grep -q '^log: Navigation walker: goal reached after [0-9]* path requests$' "$work/err6" ||
    fail "navigation walk: the log does not say the walker reached its goal"
  # ---- end of the navigation walk ----
  # ---- The event keys (the same run) ----
  # An object of its own plays an event-track list through its Events
  # modifier (1/60 s frames): a sound key starts a 2000 Hz tone at 0.5 s; a
  # text key shows a line on the subtitle row from 1 s to 2 s (the demo's
  # font's letters); from 1 s an animation key plays a
  # swing on the object's skeleton and raises its signals, whose sound
  # signal starts a 1500 Hz tone through the object's sound kit 0.1 s into
  # the swing and stops it 0.3 s later; a camera effect key shakes the
  # camera object from 2 s to 2.6 s, pushing it down along its z axis (no
  # oscillation, no random variation); at 2.3 s a script key, run on the
  # object's script instance, sets its Mark (7) and copies the camera's
  # position. At 2.5 s the script writes both to Data/events.bin. Frame 45
  # (1.5 s) is captured.
  events="$played/Data/events.bin"
  [ -f "$events" ] || fail "event keys: the event-stage script wrote no events.bin"
  [ "$(stat -c %s "$events")" -eq 20 ] || fail "event keys: events.bin holds $(stat -c %s "$events") bytes, expected 20"
  read -r mark <<<"$(od -An -t d8 -v -N 8 "$events")"
  read -r shaken_x shaken_y shaken_z <<<"$(od -An -t f4 -v -j 8 "$events")"
  echo "event keys: the script key set $mark and saw the camera at $shaken_x $shaken_y $shaken_z"
  [ "$mark" = 7 ] || fail "event keys: the script key did not run on the script's instance (Mark $mark, expected 7)"
  # The camera stands at (1, -4.5, 1.5); the shake's pushes (0.05 at full
  # strength per frame, fading) have taken it about 0.27 down by 2.3 s.
  awk -v x="$shaken_x" -v y="$shaken_y" -v z="$shaken_z" \
    'BEGIN { exit !((x - 1) ^ 2 + (y + 4.5) ^ 2 < 1e-6 && z < 1.5 - 0.1 && z > 1.5 - 0.6) }' ||
    fail "event keys: the camera was at $shaken_x $shaken_y $shaken_z, expected pushed 0.1 to 0.6 down from (1 -4.5 1.5)"
  # The subtitle row (left of the frame, 0.85 down): the line's glyphs in
  # frame 45, white against the floor, in stripes; in the first instance's
  # frame (3 s, after the line) only the floor.
  if [ -n "$probe" ]; then
    read -r _ _ _ _ _ line_max _ line_step <<<"$("$probe" "$work/frame6.png" 0.09 0.845 0.24 0.87)" ||
      fail "frame_probe on the subtitle"
    read -r _ _ _ _ _ floor_max _ _ <<<"$("$probe" "$work/frame1.png" 0.09 0.845 0.24 0.87)" ||
      fail "frame_probe on the subtitle row in the first frame"
    echo "event keys: subtitle row brightest $line_max (rows change by up to $line_step), $floor_max once the line is gone"
    awk -v line="$line_max" -v step="$line_step" -v floor="$floor_max" 'BEGIN { exit !(line > 245 && step > 20 && floor < 230) }' ||
      fail "event keys: the text key's line is not on the subtitle row"
    audio_probe="$(dirname "$probe")/audio_probe"
    tone="$("$audio_probe" "$work/mix.raw" 2 48000 2000 1500 2500)" || fail "audio_probe: $tone"
    peak() { awk -v t="$1" '$1 == t { print $3 }' <<<"$tone"; }
    echo "event keys: tone peaks 2000 Hz $(peak 2000), 1500 Hz $(peak 1500), 2500 Hz $(peak 2500)"
    awk -v a="$(peak 2000)" -v c="$(peak 2500)" 'BEGIN { exit !(a > 0.05 && c < a / 10) }' ||
      fail "event keys: the sound key's tone was not heard"
    awk -v a="$(peak 1500)" -v c="$(peak 2500)" 'BEGIN { exit !(a > 0.05 && c < a / 10) }' ||
      fail "event keys: the animation's sound signal was not heard"
  fi
  # ---- end of the event keys ----
  # ---- the skinned column ----
  # 2k. (2d's run and the first instance's.) A skinned column
  # (demoskinned.h) stands on an object whose skeleton plays the idle: the
  # skeleton binds the object's visual modifier and hands it each frame's
  # pose, and the column's vertices follow their bones. Its upper part
  # shows above the menu's panel: upright at 3 s (the first instance's
  # frame 30, the idle's start), its top bent to the left at 1.5 s (frame
  # 45 here, the middle of the swing). Left of the upright column the sky
  # is dark at 3 s and the bent column covers it at 1.5 s; right of the
  # bent top it is the other way round.
  if [ -n "$probe" ]; then
    lit() { read -r _ mean _ _ _ _ _ _ <<<"$("$probe" "$1" $2)" || fail "frame_probe on $1 at $2"; echo "$mean"; }
    left_upright="$(lit "$work/frame1.png" "0.535 0.075 0.555 0.115")"
    left_bent="$(lit "$work/frame6.png" "0.535 0.075 0.555 0.115")"
    right_upright="$(lit "$work/frame1.png" "0.655 0.065 0.665 0.085")"
    right_bent="$(lit "$work/frame6.png" "0.655 0.065 0.665 0.085")"
    echo "skinned column: left of its top $left_upright upright, $left_bent bent; right of it $right_upright upright, $right_bent bent"
    awk -v a="$left_upright" -v b="$left_bent" -v c="$right_upright" -v d="$right_bent" \
      'BEGIN { exit !(a < 30 && b > 60 && c > 60 && d < 30) }' ||
      fail "skinned column: its top does not bend with the skeleton's idle (left $left_upright / $left_bent, right $right_upright / $right_bent)"
  fi
  # ---- end of the skinned column ----
  # ---- the walker's figure ----
  # 2l. (2d's run and the first instance's.) The walker's figure, an upright
  # white block on the root-motion walker, 1.6 m tall (its top above its
  # trail's band) and carried along x at a metre a second: at 1.5 s (frame
  # 45 here) its top shows over the sky left of the emitter's plume, where
  # the sky is dark at 3 s (the first instance's frame 30), and at 3 s
  # right of the plume, where the sky is dark at 1.5 s.
  if [ -n "$probe" ]; then
    top() {
      read -r _ mean _ _ _ _ _ _ <<<"$("$probe" "$1" "$2" 0.455 "$3" 0.49)" || fail "frame_probe on $1 at $2"
      read -r _ red _ blue < <("$probe" "$1" "$2" 0.455 "$3" 0.49 | sed -n 2p) || fail "frame_probe on $1 at $2"
      echo "$mean $red $blue"
    }
    read -r left_early red_early blue_early <<<"$(top "$work/frame6.png" 0.065 0.09)"
    read -r right_early _ _ <<<"$(top "$work/frame6.png" 0.19 0.215)"
    read -r left_late _ _ <<<"$(top "$work/frame1.png" 0.065 0.09)"
    read -r right_late red_late blue_late <<<"$(top "$work/frame1.png" 0.19 0.215)"
    echo "walker's figure: left of the plume $left_early at 1.5 s, $left_late at 3 s; right of it $right_early at 1.5 s, $right_late at 3 s"
    awk -v a="$left_early" -v b="$left_late" -v c="$right_early" -v d="$right_late" \
      -v r1="$red_early" -v b1="$blue_early" -v r2="$red_late" -v b2="$blue_late" \
      'BEGIN { exit !(a > 150 && d > 150 && b < 20 && c < 20 && r1 - b1 < 30 && r2 - b2 < 30) }' ||
      fail "walker's figure: it does not move along x in white (left $left_early / $left_late, right $right_early / $right_late)"
  fi
  # ---- end of the walker's figure ----
  # ---- the navigation walker's figure ----
  # 2m. (2d's run and the first instance's.) The navigation walker's
  # object carries a teal block of its own, 1 m tall (its top below the
  # view's height), walked along x 6 m in front of the view at 1.5 m a
  # second: at 1.5 s (frame 45 here) it is on its way just right of the
  # menu, where at 3 s (the first instance's frame 30) the sky shows with
  # the bloom object's orange glow; at 3 s it stands at its goal near the
  # floor's right edge, where at 1.5 s the sky is dark. Both boxes lie
  # over the sky above the row of boxes.
  if [ -n "$probe" ]; then
    figure() {
      read -r _ mean _ _ _ _ _ _ <<<"$("$probe" "$1" "$2" 0.565 "$3" 0.61)" || fail "frame_probe on $1 at $2"
      read -r _ red green blue < <("$probe" "$1" "$2" 0.565 "$3" 0.61 | sed -n 2p) || fail "frame_probe on $1 at $2"
      echo "$mean $red $green $blue"
    }
    read -r way_early r1 g1 b1 <<<"$(figure "$work/frame6.png" 0.805 0.85)"
    read -r goal_early _ _ _ <<<"$(figure "$work/frame6.png" 0.915 0.96)"
    read -r way_late _ _ _ <<<"$(figure "$work/frame1.png" 0.805 0.85)"
    read -r goal_late r2 g2 b2 <<<"$(figure "$work/frame1.png" 0.915 0.96)"
    echo "navigation walker's figure: on the way $way_early ($r1 $g1 $b1) at 1.5 s, $way_late at 3 s; at the goal $goal_early at 1.5 s, $goal_late ($r2 $g2 $b2) at 3 s"
    awk -v a="$way_late" -v b="$goal_early" -v r1="$r1" -v g1="$g1" -v b1="$b1" -v r2="$r2" -v g2="$g2" -v b2="$b2" \
      'BEGIN { exit !(a < 80 && b < 80 && g1 > 150 && b1 > 150 && g1 - r1 > 80 && g2 > 150 && b2 > 150 && g2 - r2 > 80) }' ||
      fail "navigation walker's figure: it does not walk to its goal in teal (on the way $way_early / $way_late, at the goal $goal_early / $goal_late)"
  fi
  # ---- end of the navigation walker's figure ----
  # A damaged input script stops the game before start-up.
  printf '3 pad attach\n2 pad press start\n' >"$work/damaged-input.txt"
  (cd "$played" && MORVAN_INPUT_SCRIPT="$work/damaged-input.txt" run_bounded 180 "damaged input script" "$game" >"$work/out7" 2>"$work/err7")
  code=$?
  [ "$code" -eq 2 ] || fail "damaged input script: exit code $code, expected 2"
  grep -q "^morvan: MORVAN_INPUT_SCRIPT \"$work/damaged-input.txt\": line 2: frame 2 comes after frame 3\$" "$work/err7" ||
    fail "damaged input script: $(cat "$work/err7")"
fi
# ---- end of 2d ----

# ---- 2e. The online login ----
if [ "$scripts" = 1 ] && [ -n "$online" ]; then
  services="$work/services"
  mkdir -p "$services"
  "$makedemo" "$work/online" >/dev/null || fail "make_demo_data (online)"
  coproc SERVICES { "$online" "$services"; }
  read -r -t 30 word port <&"${SERVICES[0]}" || fail "online: the services server did not start"
  [ "$word" = port ] || fail "online: the services server said: $word $port"
  # The launcher's ticket, made for this run: it goes to the game over a
  # pipe only, never through the environment or the command line.
  ticket="T-$(od -An -tx1 -N 20 /dev/urandom | tr -d ' \n')"
  (cd "$work/online" && MORVAN_LOG=1 MORVAN_SERVICES_HOST="127.0.0.1:$port" MORVAN_SERVICES_CA="$services/ca.pem" \
    MORVAN_LAUNCHER_TICKET_FD=3 exec timeout 300 "$game" 3< <(printf '%s\n' "$ticket") >"$work/out8" 2>"$work/err8") &
  online_game=$!
  read -r -t 100 seen <&"${SERVICES[0]}" || seen="nothing"
  # Ended as a closed window ends it: the platform layer turns the signal
  # into the window's close.
  kill -TERM "$online_game" 2>/dev/null
  wait "$online_game"
  code=$?
  exec {SERVICES[1]}>&-
  wait "$SERVICES_PID" || fail "online: the services server did not write its record"
  echo "online login: exit code $code, the server saw: $seen"
  grep -v '^log: [A-Z][a-z]*ing \|^log: Second\|^log: GRD\|^log: Command\|^d3d9: ' "$work/err8"
  [ "$code" -eq 0 ] || fail "online login: exit code $code, expected 0"
  no_leftovers "online login"
  record="$services/requests.txt"
  [ -s "$record" ] || fail "online login: the server wrote no record"
  [ "$seen" = events ] || fail "online login: no telemetry post reached the server ($(grep '^request ' "$record" | tr '\n' ';'))"
  issued() { sed -n "s/^issued $1 //p" "$record"; }
  # The value of the header in each request to the method and path.
  headers() {
    awk -v want="request $1 $2" -v name="header $3: " '
      /^request / { inside = ($0 == want) } inside && index($0, name) == 1 { print substr($0, length(name) + 1) }' "$record"
  }
  bodies() { awk -v want="request $1 $2" '/^request / { inside = ($0 == want) } inside && /^body / { print }' "$record"; }
  logins="$(headers POST /v2/profiles/sessions Authorization)"
  [ "$logins" = "corvixpc_v1 t=$ticket" ] || fail "online login: the login did not carry the launcher's ticket once"
  grep -q '^request GET /v1/applications/[0-9a-fA-F-]\{36\}/configuration$' "$record" ||
    fail "online login: the game did not fetch its configuration"
  events="$(grep -o '^request POST /v2/profiles/[0-9a-f-]*/events$' "$record" | head -n 1 | cut -d' ' -f3)"
  [ -n "$events" ] || fail "online login: no telemetry post"
  # Every post carries the session's ticket and id.
  [ "$(headers POST "$events" Authorization | sort -u)" = "Qel_v1 t=$(issued ticket)" ] ||
    fail "online login: a telemetry post without the session's ticket"
  [ "$(headers POST "$events" Qel-SessionId | sort -u)" = "$(issued session)" ] ||
    fail "online login: a telemetry post without the session's id"
  for name in game.start player.start; do
    bodies POST "$events" | grep -qF "\"type\":\"$name\"" || fail "online login: no $name event was posted"
  done
  # The online client's own lines are in the log (its start names the
  # client and the game's application), and hold no secret either.
  grep -q '^log: channel 40c00000: .*Application Id: ' "$work/err8" ||
    fail "online login: the online client's lines are not in the game's log"
  for secret in "$ticket" "$(issued ticket)" "$(issued remember)" "$(issued session)"; do
    [ -n "$secret" ] || fail "online login: the server's record misses what it issued"
    grep -qF -- "$secret" "$work/out8" "$work/err8" && fail "online login: a secret is in the game's output or log"
  done
  # A hand-over that is not one ticket stops the game before start-up.
  (cd "$work/online" && MORVAN_LAUNCHER_TICKET_FD=3 run_bounded 180 "damaged ticket hand-over" "$game" 3< <(printf 'two words\n') >"$work/out9" 2>"$work/err9")
  code=$?
  [ "$code" -eq 2 ] || fail "damaged ticket hand-over: exit code $code, expected 2"
  grep -q '^morvan: MORVAN_LAUNCHER_TICKET_FD=3: the ticket holds a byte that is not visible ASCII at offset 3$' \
    "$work/err9" || fail "damaged ticket hand-over: $(cat "$work/err9")"
  grep -q 'two' "$work/err9" && fail "damaged ticket hand-over: the reason repeats the ticket"
fi
# ---- end of 2e ----

# 3. Second instance.
coproc HOLDER { "$holder"; }
read -r -t 30 ready <&"${HOLDER[0]}" || fail "the instance holder did not start"
[ "$ready" = ready ] || fail "the instance holder could not take the mutex"
run_bounded 90 "second instance" "$game" >"$work/out2" 2>"$work/err2"
code=$?
exec {HOLDER[1]}>&-
wait "$HOLDER_PID"
echo "second instance: exit code $code"
cat "$work/err2"
[ "$code" -eq 0 ] || fail "second instance: exit code $code, expected 0"
[ -s "$work/err2" ] && fail "second instance: it wrote to standard error"
no_leftovers "second instance"
echo "PASS"
