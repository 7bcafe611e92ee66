#pragma once
// The native half of the geometry classes: ColorTransform objects (group
// 1105), whose native data is eight 16.16 values (red, green, blue and
// alpha multiplier and offset pairs), and the conversion of that record to
// a display object's colour transform.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct DisplayNode;

struct NativeCall;
class ScriptObject;
class SpriteInstance;
struct ScriptValue;
class PlayerCore;

inline constexpr uint8_t kClassTransform = 31;
inline constexpr uint8_t kClassColorTransform = 32;

// Red multiplier, red offset, green ..., blue ..., alpha ... (16.16).
struct ColorTransformRecord {
  int32_t values[8];
  static ColorTransformRecord Identity();
};

void ColorTransformNatives(NativeCall& call, uint32_t index);  // group 1105
void TransformNatives(NativeCall& call, uint32_t index);       // group 1106
// The geometry natives of movie clips (group 900): localToGlobal (2),
// globalToLocal (3), hitTest (4), getBounds (5).
void MovieClipGeometryNatives(NativeCall& call, uint32_t index);

// The class flash.<package>.<name> as seen from the calling clip: its scope
// first, then the global object; false when missing.
bool FlashClass(NativeCall& call, const char* package, const char* name, ScriptValue* out);

// Geometry objects for natives: the class found at flash.geom.<name> from
// the calling clip, constructed with the values; the result is left as
// it was when the class is missing.
namespace GeomObjects {
void NewPoint(NativeCall& call, double x, double y);
void NewRectangle(NativeCall& call, double x, double y, double width, double height);
void NewMatrix(NativeCall& call, const FixedMatrix& m);
void NewColorTransform(NativeCall& call, const ColorTransform& ct);
// A flash.geom.Transform of the clip.
void NewTransform(NativeCall& call, ScriptObject* clip);
}  // namespace GeomObjects

// The display node of the clip a Transform object stands for, or null.
DisplayNode* TransformNodeOf(const ScriptObject* transform);

// A Matrix-like object (members a, b, c, d, tx, ty all present) as a
// matrix: a..d in 16.16, tx and ty in twips.
bool ToMatrix(PlayerCore* player, const ScriptValue& value, FixedMatrix* out);

// The record of a ColorTransform object, or null.
const ColorTransformRecord* ColorTransformOf(const ScriptObject* object);
// A display object's colour transform from a record: multipliers >> 8,
// offsets truncated to whole values.
void ToDisplayColorTransform(const ColorTransformRecord& record, ColorTransform* out);

}  // namespace plyx
