#pragma once
// The native half of the geometry classes: ColorTransform objects (group
// 1105), whose native data is eight 16.16 values (red, green, blue and
// alpha multiplier and offset pairs), and the conversion of that record to
// a display object's colour transform.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct NativeCall;
class ScriptObject;

inline constexpr uint8_t kClassColorTransform = 32;

// Red multiplier, red offset, green ..., blue ..., alpha ... (16.16).
struct ColorTransformRecord {
  int32_t values[8];
  static ColorTransformRecord Identity();
};

void ColorTransformNatives(NativeCall& call, uint32_t index);  // group 1105

// The record of a ColorTransform object, or null.
const ColorTransformRecord* ColorTransformOf(const ScriptObject* object);
// A display object's colour transform from a record: multipliers >> 8,
// offsets truncated to whole values.
void ToDisplayColorTransform(const ColorTransformRecord& record, ColorTransform* out);

}  // namespace plyx
