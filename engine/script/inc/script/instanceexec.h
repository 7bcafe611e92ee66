#pragma once
// The script work of an instance in one frame: its five track slots, its
// rule conditions, the selection among rule groups and the rules that run,
// with the timers that make code sleep and the exit codes that end or
// repeat each step. Also the engine-wide random draw that rule groups use
// and the script state that
// lives beside all instances (global procedure lists, the universe
// instance, the data generation).
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/tables.h"  // mth::FastRandom, the draw rule groups use
#include "script/cell.h"
#include "script/nativebinding.h"

class Gao;
class Modifier_SCR;

// One frame of the instance's script work: tracks, rules, then tasks. Exit
// code 3 anywhere ends it for this frame. step: the seconds the frame
// covers.
void AIInstance_RunFrame(Modifier_SCR* instance, float step);
// The rule conditions and the selection of the rules that run (the
// running list); part of the frame work, exposed for the rule functions.
bool AIRules_Evaluate(Modifier_SCR* instance);
void AIRules_Select(Modifier_SCR* instance);
// Clears flag "active", puts the exec part back at its start and pauses a
// rule flagged to pause whenever it stops.
void AIRules_Deactivate(Modifier_SCR* instance, uint32_t stateIndex);


// Global procedure lists named by "SCR_GlobalLibrary": released, then
// loaded again (configuration processing).
void AIGlobalLibraries_Init();
bool AIGlobalLibraries_Load();
// A world switch: a new script data generation (cached call resolutions go
// stale), script flags cleared, universe and global lists partially reset.
void AIGlobalLibraries_OnWorldSwitch();
// Loads the universe instance named by "SCR_Universe" (always 1; an
// invalid key leaves the universe as it was).
bool AIUniverse_Load();
// Loads the universe of a key as AIUniverse_Load does; false when the key
// names no valid universe model (what start-up checks).
bool AIUniverse_LoadKey(big::Key key);
// Releases the universe instance.
void AIUniverse_Release();

// State that other parts of the engine reset at a world switch and that
// the core library reads: the main actor slots and the script flags.
namespace ScriptGlobals {
inline constexpr uint32_t kMainActorCount = 4;
inline constexpr uint32_t kFlagCount = 10000;
// Sizes the script flags, all clear, and clears the main actors
// (value-type registration); false without memory.
bool Init();
void Shutdown();
Gao** MainActors();
void ClearFlags();
bool SetFlag(uint32_t n, int mode);  // mode 0 clear, 1 set, 2 swap
bool TestFlag(uint32_t n);
}  // namespace ScriptGlobals
