// The camera-effect script functions and their registration.
#include "animation/camlibrary.h"

#include <algorithm>

#include "animation/cameraeffect.h"
#include "scriptargs.h"
#include "scriptwrapper.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace anim {

namespace {

// As a 64-bit value this is positive 4294967295, not -1. It reaches the script as an ordinary
// number, and CAM_EffectAt refuses it because it isn't below the table's count.
constexpr int64_t kNoHandle = 0xFFFFFFFFll;
constexpr int32_t kMaxPercent = 100;

// The table belongs to the current world and is looked up again on every call. With no manager or
// no current world it is null, and the functions built on it then do nothing or answer kNoHandle.
PtrArray<world::CameraEffectBase>* CamTable() {
  WorldManager* manager = WorldManager::Get();
  World* world = manager ? manager->GetCurrentWorld() : nullptr;
  return world ? &world->GetCameraEffects() : nullptr;
}

// Builds an effect of the given kind, resets it and appends it to the world's table. The handle is
// simply the effect's position there, so later calls find it by index.
int64_t CamCreate(uint32_t kind) {
  PtrArray<world::CameraEffectBase>* table = CamTable();
  if (!table) return kNoHandle;
  CameraEffect* effect = CameraEffect::Create(kind);
  if (!effect) return kNoHandle;
  effect->Reset(true, true);
  // Read before Append, which raises the count: with three effects in the table, the new one lands
  // in slot 3 and gets handle 3.
  const uint32_t index = table->GetCount();
  // A table that cannot grow keeps nothing: the effect goes.
  if (!table->Append(effect)) {
    delete effect;
    return kNoHandle;
  }
  return index;
}

// The kind check behind the setters. A handle that names an effect of another class gives null, so
// a rumble setter called on a shake effect changes nothing.
template <class Kind>
Kind* CamAt(int64_t h) {
  return dynamic_cast<Kind*>(CAM_EffectAt(h));
}

// Narrows to 32 bits first and then caps at 100, so 250 becomes 100 and 40 stays 40. There is no
// lower bound: -5 stays -5.
int32_t CamPercent(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(static_cast<int32_t>(v), kMaxPercent)); }

}  // namespace

// Range-checks the handle in 64 bits before narrowing it, so a huge or negative script value can't
// wrap into a valid index. The downcast is unchecked and relies on the table's entries being
// CameraEffect objects.
CameraEffect* CAM_EffectAt(int64_t h) {
  PtrArray<world::CameraEffectBase>* table = CamTable();
  if (!table || h < 0 || h >= static_cast<int64_t>(table->GetCount())) return nullptr;
  return static_cast<CameraEffect*>((*table)[static_cast<uint32_t>(h)]);
}

int64_t CAM_OrientToCreate() { return CamCreate(CameraEffect::kOrientTo); }
int64_t CAM_RumbleCreate() { return CamCreate(CameraEffect::kRumble); }
int64_t CAM_ShakeCreate() { return CamCreate(CameraEffect::kShake); }

// Repeats the range test of CAM_EffectAt because it needs the slot as well as the object. The
// object is deleted first, while the slot still holds its pointer, and the slot is removed
// afterwards.
void CAM_EffectDestroy(int64_t h) {
  PtrArray<world::CameraEffectBase>* table = CamTable();
  if (!table || h < 0 || h >= static_cast<int64_t>(table->GetCount())) return;
  delete (*table)[static_cast<uint32_t>(h)];
  table->RemoveAtSwap(static_cast<uint32_t>(h));
}

void CAM_OrientToAimSet(int64_t h, Gao* object) {
  if (auto* e = CamAt<CameraEffect_OrientTo>(h)) e->t_Params.m_pTarget = object;
}

// The mode is written in any case. A null offset keeps the one set earlier, so a script can change
// the mode alone.
void CAM_OrientToFrameSet(int64_t h, int64_t mode, const mth::Vector3* offset) {
  auto* e = CamAt<CameraEffect_OrientTo>(h);
  if (!e) return;
  e->t_Params.m_Mode = static_cast<uint32_t>(mode);
  if (offset) e->t_Params.t_Offset = *offset;
}

// Keeps the low 8 bits only: 255 stays 255, 256 becomes 0.
void CAM_OrientToBlendSet(int64_t h, int64_t blend) {
  if (auto* e = CamAt<CameraEffect_OrientTo>(h)) e->t_Params.m_Blend = static_cast<uint8_t>(blend);
}

void CAM_RumbleBeginEndSet(int64_t h, int64_t begin, int64_t end) {
  if (auto* e = CamAt<CameraEffect_Rumble>(h)) {
    e->t_Params.m_Begin = CamPercent(begin);
    e->t_Params.m_End = CamPercent(end);
  }
}

void CAM_RumbleFrequenciesSet(int64_t h, float x, float y, float z) {
  if (auto* e = CamAt<CameraEffect_Rumble>(h)) {
    e->t_Params.m_Frequency[0] = x;
    e->t_Params.m_Frequency[1] = y;
    e->t_Params.m_Frequency[2] = z;
  }
}

void CAM_RumbleAmplitudesSet(int64_t h, float x, float y, float z) {
  if (auto* e = CamAt<CameraEffect_Rumble>(h)) {
    e->t_Params.m_Amplitude[0] = x;
    e->t_Params.m_Amplitude[1] = y;
    e->t_Params.m_Amplitude[2] = z;
  }
}

void CAM_RumbleRandomNoiseSet(int64_t h, int64_t random, int64_t noise) {
  if (auto* e = CamAt<CameraEffect_Rumble>(h)) {
    e->t_Params.m_Random = CamPercent(random);
    e->t_Params.m_Noise = CamPercent(noise);
  }
}

// The argument's position picks the flag bit: push is bit 0, turnX bit 1, turnY bit 2, turnZ bit
// 3. Arguments 1, 0, 0, 1 leave the low four bits at 9, and the higher flags keep their values.
void CAM_ShakeParamsSet(int64_t h, int64_t push, int64_t turnX, int64_t turnY, int64_t turnZ) {
  auto* e = CamAt<CameraEffect_Shake>(h);
  if (!e) return;
  const int64_t on[4] = {push, turnX, turnY, turnZ};
  for (uint32_t i = 0; i < 4; ++i) {
    if (on[i] != 0)
      e->t_Params.m_Flags |= 1u << i;
    else
      e->t_Params.m_Flags &= ~(1u << i);
  }
}

void CAM_ShakeAxisSet(int64_t h, const mth::Vector3* axis) {
  if (auto* e = CamAt<CameraEffect_Shake>(h); e && axis) e->t_Params.t_Axis = *axis;
}

// Slot 0 takes the push and slots 1 to 3 the axes, the same order as the flag bits in
// CAM_ShakeParamsSet.
void CAM_ShakeFrequenciesSet(int64_t h, float push, float x, float y, float z) {
  if (auto* e = CamAt<CameraEffect_Shake>(h)) {
    const float f[4] = {push, x, y, z};
    std::copy(f, f + 4, e->t_Params.m_Frequency);
  }
}

void CAM_ShakeAmplitudesSet(int64_t h, float push, float x, float y, float z) {
  if (auto* e = CamAt<CameraEffect_Shake>(h)) {
    const float a[4] = {push, x, y, z};
    std::copy(a, a + 4, e->t_Params.m_Amplitude);
  }
}

void CAM_ShakeRandomSet(int64_t h, int64_t random) {
  if (auto* e = CamAt<CameraEffect_Shake>(h)) e->t_Params.m_Random = static_cast<int32_t>(random);
}

// Evaluate gets a start and a span, not an end: start 2 and end 5 are passed on as 2 and 3.
void CAM_EffectEvaluate(int64_t h, float start, float end) {
  if (CameraEffect* e = CAM_EffectAt(h)) e->Evaluate(nullptr, nullptr, nullptr, start, end - start);
}

namespace {

using CamRow = scriptargs::LibraryRow;
using scriptargs::FreeRow;

// The three Destroy names share CAM_EffectDestroy and the three play names share
// CAM_EffectEvaluate, since both work on an effect of whatever kind. The typed setters have a row
// of their own.
const CamRow kCamRows[] = {
    FreeRow<&CAM_OrientToCreate>(7400, "CAM_OrientToCreate"),
    FreeRow<&CAM_EffectDestroy>(7401, "CAM_OrientToDestroy"),
    FreeRow<&CAM_OrientToAimSet>(7402, "CAM_OrientToAimSet"),
    FreeRow<&CAM_OrientToFrameSet>(7403, "CAM_OrientToFrameSet"),
    FreeRow<&CAM_OrientToBlendSet>(7404, "CAM_OrientToBlendSet"),
    FreeRow<&CAM_EffectEvaluate>(7405, "CAM_OrientTo"),
    FreeRow<&CAM_RumbleCreate>(7406, "CAM_RumbleCreate"),
    FreeRow<&CAM_EffectDestroy>(7407, "CAM_RumbleDestroy"),
    FreeRow<&CAM_RumbleFrequenciesSet>(7408, "CAM_RumbleFrequenciesSet"),
    FreeRow<&CAM_RumbleAmplitudesSet>(7409, "CAM_RumbleAmplitudesSet"),
    FreeRow<&CAM_RumbleBeginEndSet>(7410, "CAM_RumbleBeginEndSet"),
    FreeRow<&CAM_RumbleRandomNoiseSet>(7411, "CAM_RumbleRandomNoiseSet"),
    FreeRow<&CAM_EffectEvaluate>(7412, "CAM_Rumble"),
    FreeRow<&CAM_ShakeCreate>(7413, "CAM_ShakeCreate"),
    FreeRow<&CAM_EffectDestroy>(7414, "CAM_ShakeDestroy"),
    FreeRow<&CAM_ShakeParamsSet>(7415, "CAM_ShakeParamsSet"),
    FreeRow<&CAM_ShakeFrequenciesSet>(7416, "CAM_ShakeFrequenciesSet"),
    FreeRow<&CAM_ShakeAmplitudesSet>(7417, "CAM_ShakeAmplitudesSet"),
    FreeRow<&CAM_ShakeRandomSet>(7418, "CAM_ShakeRandomSet"),
    FreeRow<&CAM_ShakeAxisSet>(7419, "CAM_ShakeAxisSet"),
    FreeRow<&CAM_EffectEvaluate>(7420, "CAM_Shake"),
};
// Numbers 7400 to 7420 without a gap make 21 rows. A row added or dropped has to change this count
// too.
static_assert(sizeof(kCamRows) / sizeof(kCamRows[0]) == 21);

}  // namespace

// Core library functions: no owner kind (the script instance's, 0).
void CAM_RegisterEffectFunctions() { scriptargs::RegisterRows(kCamRows, 0); }

}  // namespace anim
