/*
 * Loads keyed curves from a versioned stream, shares them through the preloader's reference counts
 * and evaluates them as numbers or colours. Evaluation normalises t over the curve's range, then
 * EvaluateShape blends between neighbouring keys. The float path scales that result to the curve's
 * value limits, while the colour path looks it up among the key values to choose two colours. A
 * curve owns its key and colour arrays, and Free returns all three blocks to the allocator.
 */
#include "kernel/color/colorcurve.h"

#include <cmath>
#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/streamreader.h"

namespace {

// The preloader reports the last reference; without one every reference is
// the last.
bool ReleaseReference(void* object) { return !loa::g_pInterface || loa::g_pInterface->Release(object); }

// The range test keeps the cast defined; NaN fails it as well and gives 0.
uint32_t TruncatedMode(float mode) {
  // Old files store the mode as a float; out-of-range values become a step.
  return mode > -2147483648.0f && mode < 2147483648.0f ? static_cast<uint32_t>(static_cast<int32_t>(mode)) : 0;
}

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The normalised position of t, wrapped past the end of a looping curve.
float Normalize(const ColorCurve* curve, float t) {
  // With range 2 to 6, t = 16 gives 3.5, which a looping curve wraps to 0.5. Exactly 1 stays 1,
  // and positions before the start are not wrapped.
  float u = (t - curve->mf32_RangeStart) / (curve->mf32_RangeEnd - curve->mf32_RangeStart);
  if (u > 1.0f && (curve->mu32_Flags & ColorCurve::kLoop)) u -= std::trunc(u);
  return u;
}

}  // namespace

// The 64-bit product cannot wrap for a large count. Null means either no keys or a failure, so
// callers must check the count first.
ColorCurveKey* ColorCurve::AllocKeys(uint32_t count) {
  if (count == 0) return nullptr;
  const uint64_t bytes = uint64_t{count} * sizeof(ColorCurveKey);
  if (bytes > 0xFFFFFFFFu) return nullptr;
  void* keys = mem::GetAllocator()->Alloc(static_cast<size_t>(bytes));
  if (keys) std::memset(keys, 0, static_cast<size_t>(bytes));
  return static_cast<ColorCurveKey*>(keys);
}

ColorCurve* ColorCurve::Read(StreamReader& reader) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ColorCurve* curve = static_cast<ColorCurve*>(allocator->Alloc(sizeof(ColorCurve)));
  if (!curve) return nullptr;
  // Zeroed pointers let each failure exit below call Free on a half-built curve.
  std::memset(static_cast<void*>(curve), 0, sizeof(ColorCurve));
  curve->mf32_Spare = -1.0f;

  uint32_t version = 0, count = 0;
  reader.Read32(&version, "version");
  reader.Read32(&curve->mf32_RangeStart, "pCurve->t0");
  reader.Read32(&curve->mf32_ValueMin, "pCurve->min");
  reader.Read32(&curve->mf32_RangeEnd, "pCurve->t1");
  reader.Read32(&curve->mf32_ValueMax, "pCurve->max");
  reader.Read32(&count, "pCurve->count");
  // Before version 5 the count is in 32-bit words, five to a key, so 15 means 3 keys.
  if (version < 5) count /= 5;
  if (version >= 3) reader.Read32(&curve->mu32_Flags, "pCurve->flags");
  if (version >= 1) {
    // These two words are not kept, but must be passed over to reach the keys.
    reader.GetStream()->Skip(4);
    reader.GetStream()->Skip(4);
  }
  const bool colors = version >= 4 && count != 0 && (curve->mu32_Flags & kHasColors);

  // The stored count must fit what the stream still holds.
  const uint64_t needed = uint64_t{count} * (sizeof(ColorCurveKey) + (colors ? sizeof(Color32) : 0));
  if (needed > reader.GetStream()->GetRemaining()) {
    Free(curve);
    return nullptr;
  }
  curve->mu32_KeyCount = count;
  if (count) {
    curve->mp_Keys = AllocKeys(count);
    if (!curve->mp_Keys) {
      Free(curve);
      return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
      ColorCurveKey& key = curve->mp_Keys[i];
      reader.Read32(&key.mf32_Time, "key.time");
      reader.Read32(&key.mf32_Value, "key.value");
      reader.Read32(&key.mf32_StartSlope, "key.startSlope");
      reader.Read32(&key.mf32_EndSlope, "key.endSlope");
      reader.Read32(&key.mu32_Mode, "key.mode");
      // Read32 stored the float's raw bits in the integer field, so they are copied back into a
      // float before conversion.
      if (version < 2) {
        float mode;
        std::memcpy(&mode, &key.mu32_Mode, 4);
        key.mu32_Mode = TruncatedMode(mode);
      }
    }
  }
  if (colors) {
    curve->mp_Colors = static_cast<Color32*>(allocator->Alloc(count * sizeof(Color32)));
    if (!curve->mp_Colors) {
      Free(curve);
      return nullptr;
    }
    std::memset(static_cast<void*>(curve->mp_Colors), 0, count * sizeof(Color32));
    reader.ReadArray32(curve->mp_Colors, count, "pCurve->colors");
  }
  return curve;
}

// The file header must be read before the curve. The stream is closed whether or not reading
// succeeds, and any failure gives null.
void* ColorCurve::LoadResource(const big::Key* key) {
  ResourceStream* stream = nullptr;
  if (!big::g_pInterface || !big::g_pInterface->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header;
  ColorCurve* curve = header.Read(reader) ? Read(reader) : nullptr;
  big::g_pInterface->CloseFile(stream);
  return curve;
}

ColorCurve* ColorCurve::Clone(const ColorCurve* curve) {
  if (!curve) return nullptr;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ColorCurve* copy = static_cast<ColorCurve*>(allocator->Alloc(sizeof(ColorCurve)));
  if (!copy) return nullptr;
  *copy = *curve;
  // The struct copy shares the source's arrays. Without clearing these pointers, Free after a
  // failed allocation would release arrays the source still owns.
  copy->mp_Keys = nullptr;
  copy->mp_Colors = nullptr;
  const uint32_t n = curve->mu32_KeyCount;
  if (n && curve->mp_Keys) {
    copy->mp_Keys = static_cast<ColorCurveKey*>(allocator->Alloc(n * sizeof(ColorCurveKey)));
    if (!copy->mp_Keys) {
      Free(copy);
      return nullptr;
    }
    std::memcpy(copy->mp_Keys, curve->mp_Keys, n * sizeof(ColorCurveKey));
  }
  if (curve->mp_Colors) {
    copy->mp_Colors = static_cast<Color32*>(allocator->Alloc(n * sizeof(Color32)));
    if (!copy->mp_Colors) {
      Free(copy);
      return nullptr;
    }
    std::memcpy(static_cast<void*>(copy->mp_Colors), curve->mp_Colors, n * sizeof(Color32));
  }
  return copy;
}

// Ignores reference counts, so the caller must hold the last reference or an unshared curve.
void ColorCurve::Free(ColorCurve* curve) {
  if (!curve) return;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (curve->mp_Keys) allocator->Free(curve->mp_Keys);
  if (curve->mp_Colors) allocator->Free(curve->mp_Colors);
  allocator->Free(curve);
}

void ColorCurve::Destroy(ColorCurve** holder) {
  Free(*holder);
  *holder = nullptr;
}

// While others hold the curve, the holder's pointer is left unchanged; it is cleared only when the
// curve is freed.
void ColorCurve::Release(ColorCurve** holder) {
  if (*holder && !ReleaseReference(*holder)) return;  // others still hold it
  Destroy(holder);
}

void ColorCurve::ReleaseObject(ColorCurve* curve) {
  if (curve && ReleaseReference(curve)) Free(curve);
}

// Assigning the same curve must do nothing, since releasing it first could free the very object
// being stored.
void ColorCurve::Assign(ColorCurve** holder, ColorCurve* curve) {
  if (*holder == curve) return;
  if (*holder && ReleaseReference(*holder)) Destroy(holder);
  *holder = curve;
  if (curve && loa::g_pInterface) loa::g_pInterface->AddRef(curve);
}

// The search stops at the first key later than x, or at the last key, and blends from the key
// before it. With times 0, 0.5 and 1, x = 0.6 lies between the second and third keys at e = 0.2.
// Before the first key, or with a single key, the result is 0.
float ColorCurve::EvaluateShape(const ColorCurve* curve, float x) {
  if (!curve || !curve->mp_Keys || curve->mu32_KeyCount == 0) return 0.0f;
  x = Clamp01(x);
  const ColorCurveKey* keys = curve->mp_Keys;
  const uint32_t n = curve->mu32_KeyCount;
  const uint32_t last = n - 1;
  uint32_t i = 0;
  // Four keys per step while four remain, then one at a time.
  while (i + 4 <= last && keys[i].mf32_Time <= x && keys[i + 1].mf32_Time <= x && keys[i + 2].mf32_Time <= x &&
         keys[i + 3].mf32_Time <= x)
    i += 4;
  while (i < last && keys[i].mf32_Time <= x) ++i;
  if (i == 0) return 0.0f;
  const ColorCurveKey& a = keys[i - 1];
  const ColorCurveKey& b = keys[i];
  if (a.mf32_Time == b.mf32_Time) return a.mf32_Value;
  const float length = b.mf32_Time - a.mf32_Time;
  float e = (x - a.mf32_Time) / length;
  // The segment's first key sets its shape, and only the low 16 bits of the mode count.
  switch (a.mu32_Mode & 0xFFFF) {
    case kLinear:
      break;
    case kQuadratic:
      e = e * e;
      break;
    case kWave:
      // The start slope adds whole waves: the sine starts at -1 and, for a whole number, ends at
      // 1, so e still runs from 0 to 1.
      e = 0.5f * mth::TableSin((6.2831855f * a.mf32_StartSlope + 3.1415927f) * e + 4.712389f) + 0.5f;
      break;
    case kSquare: {
      // Odd whole parts are the high phase. Slope 0 switches once, at e = 0.5; slope 1 is high
      // from 1/6 to 1/2 and again from 5/6.
      const float v = (2.0f * a.mf32_StartSlope + 1.0f) * e + 0.5f;
      const int64_t whole = v > -9.0e18f && v < 9.0e18f ? static_cast<int64_t>(v) : 0;
      e = (whole & 1) ? 1.0f : 0.0f;
      break;
    }
    case kHermite: {
      const float y0 = a.mf32_Value, y1 = b.mf32_Value;
      // Both slopes come from the first key and are per unit of time, so the segment's length
      // scales them to e. This shape is clamped even when kUnclamped is set.
      const float m0 = a.mf32_StartSlope * length, m1 = a.mf32_EndSlope * length;
      const float f = (((2.0f * (y0 - y1) + m0 + m1) * e + (3.0f * (y1 - y0) - 2.0f * m0 - m1)) * e + m0) * e + y0;
      return Clamp01(f);
    }
    default:
      e = 0.0f;
      break;
  }
  const float value = a.mf32_Value + (b.mf32_Value - a.mf32_Value) * e;
  return (curve->mu32_Flags & kUnclamped) ? value : Clamp01(value);
}

float FloatCurve::Evaluate(const ColorCurve* curve, float t) {
  if (!curve) return 0.0f;
  return ColorCurve::EvaluateShape(curve, Normalize(curve, t)) * (curve->mf32_ValueMax - curve->mf32_ValueMin) +
         curve->mf32_ValueMin;
}

// Colours are placed by key value, not by key time. With values 0, 0.5 and 1, a shape result of
// 0.75 blends the second and third colours by 0.5. The search ends at n - 1 at the latest, so j +
// 1 stays a valid index.
Color32 ColorCurve::EvaluateColor(const ColorCurve* curve, float t) {
  if (!curve || !(curve->mu32_Flags & kHasColors) || !curve->mp_Colors || !curve->mp_Keys) return Color32();
  const uint32_t n = curve->mu32_KeyCount;
  // A gradient needs two colours; a single one is the whole gradient.
  if (n < 2) return n == 1 ? curve->mp_Colors[0] : Color32();
  const float s = EvaluateShape(curve, Normalize(curve, t));
  uint32_t i = 0;
  while (i < n - 1 && !(curve->mp_Keys[i].mf32_Value > s)) ++i;
  const uint32_t j = i == 0 ? 0 : i - 1;
  const float v0 = curve->mp_Keys[j].mf32_Value, v1 = curve->mp_Keys[j + 1].mf32_Value;
  return Color32::Lerp(curve->mp_Colors[j], curve->mp_Colors[j + 1], (s - v0) / (v1 - v0));
}
