#pragma once
// The Events script library (EVE_): scripts start, stop and reposition the
// tracks an object's Events modifier plays, move them to a label's time,
// ask whether a track runs and read the current frame number.
//
// Each function is registered under (number << 16) | the Events kind with
// the interpreter's wrapper and the native entry below (receiver first,
// integers widened to 64 bits). A receiver that is no Events modifier, a
// modifier without a track list, a track number outside the list or a
// label no label carries changes nothing and answers 0.
#include <cstdint>

class Modifier;

namespace anim {

void EVE_PlayAll(Modifier* m);
void EVE_StopAll(Modifier* m);
void EVE_ReinitAll(Modifier* m);
void EVE_PlayTrack(Modifier* m, int64_t track);
void EVE_StopTrack(Modifier* m, int64_t track);
void EVE_ReinitTrack(Modifier* m, int64_t track);
int64_t EVE_IsTrackRunning(Modifier* m, int64_t track);
void EVE_SetBegTrack(Modifier* m, int64_t track);
void EVE_SetEndTrack(Modifier* m, int64_t track);
void EVE_SetTimeTrack(Modifier* m, int64_t track, float seconds);
void EVE_SetBegAll(Modifier* m, int64_t onlyRunning);
void EVE_SetEndAll(Modifier* m, int64_t onlyRunning);
void EVE_SetTimeAll(Modifier* m, float seconds, int64_t onlyRunning);
void EVE_SetTimeAllToLabel(Modifier* m, int64_t label, int64_t onlyRunning);
int64_t EVE_GetCurrentFrameNumber(Modifier* m);

// Registers the twenty functions (five of them kept without effect).
void EVE_RegisterLibrary(uint32_t kind);

}  // namespace anim
