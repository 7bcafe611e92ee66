#include "plyx/classes/natives/geomnatives.h"

#include <cmath>

#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// trunc(v) as a 32-bit integer: NaN is 0 and values beyond the range
// stop at its ends.
int32_t GeomTrunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(std::trunc(v));
}

void GeomFreeRecord(ScriptObject* object, uintptr_t data) {
  (void)object;
  if (data) PlyxMem::FreeEntry(reinterpret_cast<void*>(data));
}

ColorTransformRecord* GeomRecord(ScriptObject* object) {
  if (!object || object->ClassKind() != kClassColorTransform || !object->Native()) return nullptr;
  return reinterpret_cast<ColorTransformRecord*>(object->Native()->userData);
}

// Accessor indexes 101.. in pairs: alpha, red, green, blue multipliers,
// then their offsets; the record's slot of each.
constexpr int kAccessorSlot[8] = {6, 0, 2, 4, 7, 1, 3, 5};

}  // namespace

ColorTransformRecord ColorTransformRecord::Identity() {
  return ColorTransformRecord{{kFixedOne, 0, kFixedOne, 0, kFixedOne, 0, kFixedOne, 0}};
}

const ColorTransformRecord* ColorTransformOf(const ScriptObject* object) {
  return GeomRecord(const_cast<ScriptObject*>(object));
}

void ToDisplayColorTransform(const ColorTransformRecord& r, ColorTransform* out) {
  // Display channels are alpha, red, green, blue.
  static constexpr int kSlot[4] = {6, 0, 2, 4};
  for (int c = 0; c < 4; ++c) {
    const int32_t m = r.values[kSlot[c]] >> 8;
    const int32_t o = r.values[kSlot[c] + 1] / kFixedOne;
    out->channels[c].multiplier = static_cast<int16_t>(m < INT16_MIN ? INT16_MIN : (m > INT16_MAX ? INT16_MAX : m));
    out->channels[c].offset = static_cast<int16_t>(o < INT16_MIN ? INT16_MIN : (o > INT16_MAX ? INT16_MAX : o));
  }
  out->flags = ColorTransform::kMultipliers | ColorTransform::kOffsets;
  ColorTransform::ComputeFlags(out);
}

void ColorTransformNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 0) {
    if (!call.construct || !call.self) return;
    ColorTransformRecord r = ColorTransformRecord::Identity();
    if (call.argCount >= 8) {
      // Arguments: red, green, blue, alpha multipliers, then the offsets.
      static constexpr int kArgSlot[8] = {0, 2, 4, 6, 1, 3, 5, 7};
      for (int i = 0; i < 8; ++i) r.values[kArgSlot[i]] = GeomTrunc(player->ToNumber(call.args[i]) * kFixedOne);
    } else if (call.argCount == 1) {
      if (const ColorTransformRecord* other = GeomRecord(PlayerCore::ObjectOfValue(call.args[0]))) r = *other;
    }
    auto* record = static_cast<ColorTransformRecord*>(
        PlyxMem::Alloc(sizeof(ColorTransformRecord), alignof(ColorTransformRecord), player->Context()));
    if (!record) return;  // the object stays plain
    *record = r;
    call.self->SetClassKind(kClassColorTransform);
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(record));
    call.self->SetNativeDestructor(&GeomFreeRecord);
    return;
  }
  ColorTransformRecord* r = GeomRecord(call.self);
  if (!r) return;
  if (index == 1) {
    if (call.argCount < 1) return;
    const ColorTransformRecord* second = GeomRecord(PlayerCore::ObjectOfValue(call.args[0]));
    if (!second) return;
    const ColorTransformRecord first = *r;
    for (int c = 0; c < 8; c += 2) {
      const int64_t m = first.values[c], o = first.values[c + 1];
      r->values[c + 1] = static_cast<int32_t>(o + m * second->values[c + 1] / kFixedOne);
      r->values[c] = static_cast<int32_t>(m * second->values[c] / kFixedOne);
    }
    return;
  }
  if (index >= 101 && index <= 116) {
    const int slot = kAccessorSlot[(index - 101) / 2];
    if ((index & 1) != 0) {
      call.result->SetNumber(player->Context(), static_cast<double>(r->values[slot]) / kFixedOne);
    } else if (call.argCount >= 1) {
      r->values[slot] = GeomTrunc(player->ToNumber(call.args[0]) * kFixedOne);
    }
    return;
  }
  if (index == 117) {
    const uint32_t red = static_cast<uint32_t>(r->values[1] / kFixedOne);
    const uint32_t green = static_cast<uint32_t>(r->values[3] / kFixedOne);
    const uint32_t blue = static_cast<uint32_t>(r->values[5] / kFixedOne);
    call.result->SetNumber(player->Context(), static_cast<int32_t>((red << 16) | (green << 8) | blue));
    return;
  }
  if (index == 118 && call.argCount >= 1) {
    const int32_t v = GeomTrunc(player->ToNumber(call.args[0]));
    r->values[1] = ((v >> 16) & 255) * kFixedOne;
    r->values[3] = ((v >> 8) & 255) * kFixedOne;
    r->values[5] = (v & 255) * kFixedOne;
    r->values[0] = r->values[2] = r->values[4] = 0;
  }
}

}  // namespace plyx
