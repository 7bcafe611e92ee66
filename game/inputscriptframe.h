#pragma once
// Test runs only: the engine frame's input step with a timed input script
// in front of it. MORVAN_INPUT_SCRIPT names the script (input/inputscript.h
// says what it holds); the game then registers "morvan::InputScript", which
// the shell binds as the world's input step after the engine's own: each
// frame it plays the script's events due by that frame through the input
// layer's virtual pad and pushed keys, then runs the engine's input step.
// A game started without the variable registers nothing.

namespace morvan {

// Reads the script and registers the input step that plays it. False, with
// the reason on standard error, when the file is missing or malformed.
bool RegisterInputScript(const char* path);

}  // namespace morvan
