#pragma once
// The camera-effect script functions (CAM_ effects): scripts create
// orient-to, rumble and shake effects in the current world's table, set
// their parameters by handle (the index in the table) and evaluate them.
// Handles outside the table are ignored. The world empties the table at
// each world switch.
//
// Native entries take the handle and integers widened to 64 bits; a create
// returns the handle with its high half 0 (4294967295 on failure).
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;

namespace anim {

class CameraEffect;

int64_t CAM_OrientToCreate();
int64_t CAM_RumbleCreate();
int64_t CAM_ShakeCreate();
// Destroys the effect at h; the table's last entry takes its place.
void CAM_EffectDestroy(int64_t h);
void CAM_OrientToAimSet(int64_t h, Gao* object);
void CAM_OrientToFrameSet(int64_t h, int64_t mode, const mth::Vector3* offset);
void CAM_OrientToBlendSet(int64_t h, int64_t blend);
void CAM_RumbleBeginEndSet(int64_t h, int64_t begin, int64_t end);
void CAM_RumbleFrequenciesSet(int64_t h, float x, float y, float z);
void CAM_RumbleAmplitudesSet(int64_t h, float x, float y, float z);
void CAM_RumbleRandomNoiseSet(int64_t h, int64_t random, int64_t noise);
void CAM_ShakeParamsSet(int64_t h, int64_t push, int64_t turnX, int64_t turnY, int64_t turnZ);
void CAM_ShakeAxisSet(int64_t h, const mth::Vector3* axis);
void CAM_ShakeFrequenciesSet(int64_t h, float push, float x, float y, float z);
void CAM_ShakeAmplitudesSet(int64_t h, float push, float x, float y, float z);
void CAM_ShakeRandomSet(int64_t h, int64_t random);
// Evaluates whatever effect h holds from start to end. A script names no
// object for the effect to move, so nothing moves.
void CAM_EffectEvaluate(int64_t h, float start, float end);

// The effect at h in the current world's table; null when h names none.
CameraEffect* CAM_EffectAt(int64_t h);
// Registers the functions under the core library's numbers.
void CAM_RegisterEffectFunctions();

}  // namespace anim
