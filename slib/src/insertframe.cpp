/*
 * Takes a snapshot of the engine settings, the listening micro, the micros a sound may be heard by
 * and its group inserts, and offers small helpers for positions, axes and weights. Gather goes as
 * far as engine, mixer and descriptor allow and leaves the rest at its defaults. OutputMaxima
 * keeps the loudest level per output; all Hear calls must come before AddTo, which passes the
 * maxima to the object.
 */
#include "slib/insertframe.h"

#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/soundcontainer.h"
#include "slib/soundcurves.h"
#include "slib/sounditemdescriptor.h"

namespace slib {

namespace {

// The kind is compared before the downcast, and a null object or descriptor gives null;
// PositionOffset relies on this before it treats the object as a container.
const SoundItemDescriptor* InsertFrameItem(const MixingSoundObject* object) {
  const SoundDescriptor* d = object ? object->m_pDescriptor : nullptr;
  return d && d->GetKind() == SoundItemDescriptor::kKind ? static_cast<const SoundItemDescriptor*>(d) : nullptr;
}

}  // namespace

InsertFrame InsertFrame::Gather(const MixingSoundObject* object) {
  InsertFrame frame;
  const Engine* engine = g_Engine;
  if (!engine) return frame;
  frame.rolloff = engine->m_Rolloff;
  frame.doppler = engine->m_Doppler;
  frame.surround = engine->m_Surround;
  frame.frameTime = engine->GetFrameTime();
  const Mixer* mixer = engine->GetMixer();
  const SoundItemDescriptor* item = InsertFrameItem(object);
  if (!mixer) return frame;
  uint32_t first = 0;
  // The first active micro serves as listener, whatever the item's mask says; it is null when none
  // is active.
  frame.listener = mixer->NextMicro(&first);
  if (!item) return frame;
  uint32_t cursor = 0;
  // The second cursor starts at 0 again, so the listener is tested like the others. Ids of 32 and
  // up are ruled out first because the shift is undefined for them.
  while (const MicroRecord* micro = mixer->NextMicro(&cursor))
    if (micro->settings.id < 32 && (item->mu_MicroMask >> micro->settings.id & 1)) frame.AddMicro(micro);
  if (item->mu_CategoryId < kGroupCount)
    for (uint32_t slot = 0; slot < 4; ++slot) frame.groupInserts[slot] = mixer->GetResolvedInsert(item->mu_CategoryId, slot);
  return frame;
}

void InsertFrame::AddMicro(const MicroRecord* micro) {
  if (!micro || microCount >= kMaxMicros) return;
  micros[microCount++] = micro;
  const int32_t o = MicroOutput(*micro);
  // Micros sharing an output list it once: outputs 2, 0, 2 give the list 2, 0.
  if (o >= 0 && !UsesOutput(static_cast<uint32_t>(o))) outputs[outputCount++] = static_cast<uint32_t>(o);
}

bool InsertFrame::UsesOutput(uint32_t output) const {
  for (uint32_t i = 0; i < outputCount; ++i)
    if (outputs[i] == output) return true;
  return false;
}

int32_t MicroOutput(const MicroRecord& micro) {
  const int32_t o = micro.settings.i32_PhysicalOutput;
  return o >= 0 && o < static_cast<int32_t>(kOutputCount) ? o : -1;
}

mth::Vector3 MicroPosition(const MicroRecord& micro) {
  return {micro.position[0], micro.position[1], micro.position[2]};
}

mth::Vector3 MicroAxis(const MicroRecord& micro, uint32_t row) {
  const float* r = micro.orientation + 3 * (row % 3);
  return {r[0], r[1], r[2]};
}

float MicroWeight(const MicroRecord& micro, float r) {
  // The weight is the reciprocal of r, 0.25 for r = 4, before the micro's gain is applied; the
  // fixed value avoids a division by zero.
  float w = r <= 1e-7f ? 100000.0f : 1.0f / r;
  ApplyMicroGain(micro, &w);
  return w;
}

mth::Vector3 ObjectPosition(const MixingSoundObject* object) {
  return {object->m_WorldPosition[0], object->m_WorldPosition[1], object->m_WorldPosition[2]};
}

mth::Vector3 ObjectAxis(const MixingSoundObject* object, uint32_t row) {
  const float* r = object->m_Orientation + 3 * (row % 3);
  return {r[0], r[1], r[2]};
}

mth::Vector3 PositionOffset(const MixingSoundObject* object, const MicroRecord& micro, int32_t channel) {
  if (!InsertFrameItem(object)) return {};
  return static_cast<const SoundContainer*>(object)->GetPositionOffset(micro, channel);
}

mth::Vector3 HeardPosition(const MixingSoundObject* object, const MicroRecord& micro) {
  return ObjectPosition(object) + PositionOffset(object, micro, -1);
}

float CurveAt(const ColorCurve* curve, float x) { return curve ? EvaluateCurveOverTime(curve, x, 0.0f) : 0.0f; }

OutputMaxima::OutputMaxima() {
  for (int32_t& l : level) l = kSilentLevel;
}

void OutputMaxima::Hear(uint32_t output, int32_t value) {
  if (output >= InsertFrame::kMaxOutputs || heardCount >= InsertFrame::kMaxMicros) return;
  heard[heardCount++] = output;
  if (value > level[output]) level[output] = value;
}

void OutputMaxima::AddTo(MixingSoundObject* object) const {
  for (uint32_t i = 0; i < heardCount; ++i) object->AddOutputLevel(heard[i], level[heard[i]]);
}

}  // namespace slib
