#pragma once
// What the spatial inserts of one sound read in a frame: the active micros
// of the mixer, in its order, whose id is in the sound's micro mask; the
// outputs those micros feed; the group inserts resolved for the sound's
// mixer group; and the engine-wide factors of the sound settings. Gather
// takes them from the engine; tests fill one by hand.
#include <cstdint>

#include "kernel/math/vector.h"

class ColorCurve;

namespace slib {

class GroupInsert;
class MixingSoundObject;
struct MicroRecord;

struct InsertFrame {
  static constexpr uint32_t kMaxMicros = 16;
  static constexpr uint32_t kMaxOutputs = 6;

  const MicroRecord* micros[kMaxMicros] = {};
  uint32_t microCount = 0;
  // The listener: the mixer's first active micro, in the mask or not.
  const MicroRecord* listener = nullptr;
  // The distinct physical outputs of the micros, in micro order.
  uint32_t outputs[kMaxOutputs] = {};
  uint32_t outputCount = 0;
  // Slots 0 to 3 of the sound's mixer group; null where none is resolved.
  const GroupInsert* groupInserts[4] = {};
  float rolloff = 1.0f;
  float doppler = 1.0f;
  float surround = 1.0f;
  float frameTime = 0.0f;

  // From g_Engine and its mixer; an empty frame without them.
  static InsertFrame Gather(const MixingSoundObject* object);
  // Adds a micro (and its output); ignored beyond 16.
  void AddMicro(const MicroRecord* micro);
  bool UsesOutput(uint32_t output) const;
};

// The physical output of a micro, or -1 when it names none of the six.
int32_t MicroOutput(const MicroRecord& micro);
mth::Vector3 MicroPosition(const MicroRecord& micro);
// Row i of a micro's orientation (0: the x pan axis, 1: its facing axis).
mth::Vector3 MicroAxis(const MicroRecord& micro, uint32_t row);
// 1 / r (100000 at r <= 1e-7) scaled by the micro's level.
float MicroWeight(const MicroRecord& micro, float r);

mth::Vector3 ObjectPosition(const MixingSoundObject* object);
// Row i of the object's orientation.
mth::Vector3 ObjectAxis(const MixingSoundObject* object, uint32_t row);
// The offset the sound's position callback gives for the micro and the
// channel (-1: the object itself); zero without a callback.
mth::Vector3 PositionOffset(const MixingSoundObject* object, const MicroRecord& micro, int32_t channel);
// The object position plus its offset for the micro.
mth::Vector3 HeardPosition(const MixingSoundObject* object, const MicroRecord& micro);

// A curve's value at x clamped into its input range (0 without a curve).
float CurveAt(const ColorCurve* curve, float x);

// The largest level among the micros of each output, starting at silence,
// added to the output once per heard micro in micro order.
struct OutputMaxima {
  int32_t level[InsertFrame::kMaxOutputs];
  uint32_t heard[InsertFrame::kMaxMicros] = {};
  uint32_t heardCount = 0;
  OutputMaxima();
  void Hear(uint32_t output, int32_t value);
  void AddTo(MixingSoundObject* object) const;
};

}  // namespace slib
