#pragma once
// Test runs only: a timed input script played into the engine's input
// layer. MORVAN_INPUT_SCRIPT names the script (input/inputscript.h says what
// it holds); the game then binds "morvan::InputScript", made with the
// script, as the input layer's frame source: at the start of each frame's
// input step it plays the script's events due by that frame through the
// input layer's virtual pad and pushed keys. A game started without the
// variable binds nothing.

namespace morvan {

// Reads the script and binds the source that plays it. False, with the
// reason on standard error, when the file is missing or malformed.
bool RegisterInputScript(const char* path);

}  // namespace morvan
