/*
 * Holds one effect element, a line, lightning, flare or lasso, as a heap record whose layout
 * follows elementKind. SetElementKind frees the old record and makes a zeroed one with defaults.
 * LoadBlock, CopyFrom and the parameter setters then change its fields, so the kind has to be set
 * before any of them. Lightning and lasso records also own a point array; setters and LoadBlock
 * change only the wanted count, and the next Update brings the array into line through
 * ResizePoints. That function keeps point counts at one less than a power of two, which the
 * midpoint passes of DisplaceLightning and the whole-number steps of a resize depend on.
 */
#include "effects/effectelements.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/streamreader.h"

namespace zev {

namespace {

template <typename T>
T EffLoad(const T& field) {
  // std::atomic_ref needs a non-const object, hence the cast; nothing is written. Relaxed order
  // keeps a single value from being torn but orders nothing between fields, so a reader may see a
  // new color beside an old width.
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <typename T>
void EffStore(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

int32_t EffColorWord(const Color32& c) { return static_cast<int32_t>(EffLoad(c.mu32_Value)); }
void EffSetColor(Color32& c, int32_t v) { EffStore(c.mu32_Value, static_cast<uint32_t>(v)); }

// The sign is tested before the cast, since -1 would otherwise turn into a huge unsigned number
// and come out as the maximum instead of 0.
uint32_t EffClampCount(int32_t value) {
  if (value < 0) return 0;
  return static_cast<uint32_t>(value) > kEffectMaxPoints ? kEffectMaxPoints : static_cast<uint32_t>(value);
}

// Fields of a fixed-size block already read into memory, swapped on demand.
struct EffBlock {
  const uint8_t* bytes;
  bool swap;
  uint32_t U32(uint32_t at) const {
    uint32_t w;
    // Copied rather than read through a cast pointer because fields may sit at unaligned offsets:
    // the lasso block has a 16-bit field at 28, so its vectors start at 30.
    std::memcpy(&w, bytes + at, 4);
    return swap ? __builtin_bswap32(w) : w;
  }
  uint16_t U16(uint32_t at) const {
    uint16_t w;
    std::memcpy(&w, bytes + at, 2);
    return swap ? static_cast<uint16_t>((w >> 8) | (w << 8)) : w;
  }
  float F32(uint32_t at) const {
    // Goes through U32 so that the bytes are swapped as an integer before the bits are taken as a
    // float.
    const uint32_t w = U32(at);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }
  mth::Vector3 Vec(uint32_t at) const { return {F32(at), F32(at + 4), F32(at + 8)}; }
  Color32 Color(uint32_t at) const { return Color32(U32(at)); }
};

// Size of the record for a kind, 0 for a kind that has none. SetElementKind and CopyFrom clear and
// copy records as raw bytes of this size, so the record types must stay plain data. A new kind
// needs a case here as well as in SetElementKind, where the default branch is the lasso.
size_t EffRecordSize(uint16_t kind) {
  switch (kind) {
    case kEffectLine: return sizeof(EffectLine);
    case kEffectLightning: return sizeof(EffectLightning);
    case kEffectFlare: return sizeof(EffectFlare);
    case kEffectLasso: return sizeof(EffectLasso);
    default: return 0;
  }
}

// Takes one more reference for a curve pointer that was copied as raw bytes; FreeLasso later
// releases it. A null curve or a missing loader interface is passed over.
void EffAddCurveRef(ColorCurve* curve) {
  if (curve && loa::g_pInterface) loa::g_pInterface->AddRef(curve);
}

}  // namespace

// Rounds to the nearest number of the form 2^k - 1, ties going up. For 10 the neighbours are 7 and
// 15, at distances 3 and 5, so the result is 7; for 11 both distances are 4 and the result is 15.
// Zero stays zero, and 1, 3, 7 and 15 are left as they are.
uint32_t RoundPointCount(uint32_t n) {
  if (n == 0) return 0;
  const uint32_t b = static_cast<uint32_t>(std::bit_width(n));
  // Worked out in 64 bits so that the shift by b is still defined when n has its top bit set and b
  // is 32.
  const uint64_t lower = (uint64_t{1} << (b - 1)) - 1;
  const uint64_t upper = (uint64_t{1} << b) - 1;
  return static_cast<uint32_t>(n - lower < upper - n ? lower : upper);
}

EffectElement::~EffectElement() { FreeRecord(); }

// The points and curve references are reached through the record, so they have to go before the
// record itself. elementKind keeps its old value here; SetElementKind sets the new one straight
// after.
void EffectElement::FreeRecord() {
  if (elementKind == kEffectLightning) FreeLightningPoints();
  if (elementKind == kEffectLasso) FreeLasso();
  mem::GetAllocator()->Free(record);
  record = nullptr;
}

// Replaces the record even when the kind is unchanged, so earlier parameters are lost. The
// defaults read effectFlags and placement, which should therefore be set beforehand if the start
// position matters.
bool EffectElement::SetElementKind(uint16_t kind) {
  FreeRecord();
  elementKind = kind;
  const size_t size = EffRecordSize(kind);
  // A kind without a record is a valid state: the kind is kept, record stays null and the call
  // succeeds.
  if (size == 0) return true;
  record = mem::GetAllocator()->Alloc(size);
  if (!record) {
    // Without memory the kind falls back to none, so that kind and record still agree.
    elementKind = kEffectNone;
    return false;
  }
  // The zeros matter beyond the defaults: they give null point and curve pointers and an allocated
  // count of 0, which the resize and free functions read as "nothing owned yet".
  std::memset(record, 0, size);
  switch (kind) {
    case kEffectLine: InitLine(); break;
    case kEffectLightning: InitLightning(); break;
    case kEffectFlare: InitFlare(); break;
    default: InitLasso(); break;
  }
  return true;
}

// Copies the record's bytes, then makes the copy independent: point arrays are not shared, while
// lasso curves are shared with a reference of their own. Bounds, placement and render pass are not
// copied here.
bool EffectElement::CopyFrom(const EffectElement& other) {
  if (!SetElementKind(other.elementKind)) return false;
  materialIndex = other.materialIndex;
  effectFlags = other.effectFlags;
  if (!record) return true;
  if (Lasso()) FreeLasso();  // the defaults made points of their own
  std::memcpy(record, other.record, EffRecordSize(elementKind));
  if (EffectLightning* l = Lightning()) {
    // The copied pointer belongs to the other element; keeping it would free the same array twice.
    // With the allocated count at 0 and the wanted count kept, the next Update makes a new array.
    l->allocatedCount = 0;
    l->points = nullptr;
  } else if (EffectLasso* lasso = Lasso()) {
    lasso->allocatedCount = 0;
    lasso->points = nullptr;
    EffAddCurveRef(lasso->curve1);
    EffAddCurveRef(lasso->curve2);
  }
  return true;
}

// ---- defaults

void EffectElement::InitLine() {
  EffectLine* l = Line();
  const bool origin = (effectFlags & 1) != 0;
  const mth::Vector3 p = origin ? mth::Vector3() : placement[3];
  const mth::Vector3 x = origin ? mth::Vector3(1, 0, 0) : placement[0];
  l->t_A = p;
  l->t_B = p + x * 5.0f;
  l->t_Z = {0, 0, 1};
  l->width = 0.1f;
  l->color = Color32(0xffffffffu);
}

// Uses the same start and end rule as InitLine. Only the wanted count is set; the points are
// allocated by the first Update.
void EffectElement::InitLightning() {
  EffectLightning* l = Lightning();
  const bool origin = (effectFlags & 1) != 0;
  const mth::Vector3 p = origin ? mth::Vector3() : placement[3];
  const mth::Vector3 x = origin ? mth::Vector3(1, 0, 0) : placement[0];
  l->t_A = p;
  l->t_B = p + x * 5.0f;
  l->t_Z = {0, 0, 1};
  l->width = 0.1f;
  l->amplitude = 2.0f;
  l->count = 15;
  l->color = Color32(0xffffffffu);
}

void EffectElement::InitFlare() {
  EffectFlare* f = Flare();
  f->size = 1.0f;
  f->maxStretch = 0.8f;
  f->stretch = 1.0f;
  f->arcScale = 1.0f;
  f->flareFlags = 12;
  f->segments = 1;
  f->color = Color32(0xffffffffu);
}

void EffectElement::InitLasso() {
  EffectLasso* l = Lasso();
  const bool origin = (effectFlags & 1) != 0;
  const mth::Vector3 p = origin ? mth::Vector3() : placement[3];
  const mth::Vector3 x = origin ? mth::Vector3(1, 0, 0) : placement[0];
  l->t_A = p;
  l->t_B = p + x * 5.0f;
  l->t_CurveNormal1 = {0, 1, 0};
  l->t_CurveNormal2 = {0, 0, 1};
  l->width = 0.1f;
  l->amplitude1 = 1.0f;
  l->amplitude2 = 1.0f;
  // 15 is already of the form 2^k - 1, so the resize keeps it unchanged.
  l->count = 15;
  l->color = Color32(0xffffffffu);
  l->vLength = 1.0f;
  l->mode = 1;
  // Makes the points at once, unlike lightning. The curves are still null from the cleared record,
  // so the points lie on the straight segment from t_A to t_B.
  UpdateLasso();
}

// ---- stored blocks

bool EffectElement::LoadBlock(StreamReader& reader) {
  ResourceStream* stream = reader.GetStream();
  uint32_t size = 0;
  switch (elementKind) {
    case kEffectLine: size = kLineBlockBytes; break;
    case kEffectLightning: size = kLightningBlockBytes; break;
    case kEffectFlare: size = kFlareBlockBytes; break;
    case kEffectLasso: size = kLassoBlockBytes; break;
    default: return false;
  }
  if (!stream || !record) return false;
  // One buffer serves the four kinds because the lasso block is the longest: its fields run to
  // byte 86, against 60 for the flare, 56 for lightning and 44 for the line.
  uint8_t bytes[kLassoBlockBytes];
  // Checked before reading: a cut block reads nothing and changes nothing.
  if (stream->GetSize() < stream->Tell() || stream->GetSize() - stream->Tell() < size) return false;
  if (stream->Read(bytes, size, "effect element") != size) return false;
  const EffBlock in{bytes, reader.IsSwapping()};

  if (EffectLine* l = Line()) {
    l->t_A = in.Vec(0);
    l->t_B = in.Vec(12);
    l->t_Z = in.Vec(24);
    l->color = in.Color(36);
    l->width = in.F32(40);
  } else if (EffectLightning* l = Lightning()) {
    // The stored count is limited before anything allocates by it. The array is not touched here;
    // the next Update resizes it.
    l->count = std::min<uint32_t>(in.U32(0), kEffectMaxPoints);
    l->color = in.Color(4);
    l->flags = in.U32(8);
    l->amplitude = in.F32(12);
    l->width = in.F32(16);
    l->t_A = in.Vec(20);
    l->t_B = in.Vec(32);
    l->t_Z = in.Vec(44);
  } else if (EffectFlare* f = Flare()) {
    f->t_Pos = in.Vec(0);
    f->t_Sight = in.Vec(12);
    f->size = in.F32(24);
    f->maxStretch = in.F32(28);
    f->distance = in.F32(32);
    f->stretch = in.F32(36);
    f->arcScale = in.F32(40);
    f->arcHalfAngle = in.F32(44);
    // Four single bytes, read directly since byte order does not affect them.
    f->flareFlags = bytes[48];
    f->directional = bytes[49];
    f->segments = bytes[50];
    f->extra = bytes[51];
    f->color = in.Color(52);
    f->userWord = in.U32(56);
  } else if (EffectLasso* l = Lasso()) {
    l->count = std::min<uint32_t>(in.U32(0), kEffectMaxPoints);
    l->color = in.Color(4);
    l->flags = in.U32(8);
    l->amplitude1 = in.F32(12);
    l->amplitude2 = in.F32(16);
    l->width = in.F32(20);
    l->vLength = in.F32(24);
    l->mode = in.U16(28);
    l->t_A = in.Vec(30);
    l->t_B = in.Vec(42);
    l->t_CurveNormal1 = in.Vec(54);
    l->t_CurveNormal2 = in.Vec(66);
    l->curveKey1 = in.U32(78);
    l->curveKey2 = in.U32(82);
    // The address of the curve pointer inside the record is handed over as the destination, so it
    // refers to this record's memory. UpdateLasso treats a curve that is still null as no offset,
    // so the lasso can be drawn straight without it.
    if (loa::g_pInterface) {
      if (l->curveKey1 != big::InvalidKey)
        loa::g_pInterface->RequestLoad(l->curveKey1, reinterpret_cast<void**>(&l->curve1), ColorCurve::LoadResource,
                                       0, 0, false, big::InvalidKey);
      if (l->curveKey2 != big::InvalidKey)
        loa::g_pInterface->RequestLoad(l->curveKey2, reinterpret_cast<void**>(&l->curve2), ColorCurve::LoadResource,
                                       0, 0, false, big::InvalidKey);
    }
  }
  return true;
}

// ---- parameters

float EffectElement::GetFloatParameter(uint32_t code) const {
  if (const EffectLine* l = Line()) {
    if (code == 100) return EffLoad(l->width);
  } else if (const EffectLightning* l = Lightning()) {
    if (code == 100) return EffLoad(l->amplitude);
    if (code == 101) return EffLoad(l->width);
  } else if (const EffectFlare* f = Flare()) {
    switch (code) {
      case 100: return EffLoad(f->size);
      case 101: return EffLoad(f->maxStretch);
      case 102: return EffLoad(f->distance);
      case 103: return EffLoad(f->stretch);
      case 104: return EffLoad(f->arcScale);
      case 105: return EffLoad(f->arcHalfAngle);
      default: break;
    }
  } else if (const EffectLasso* l = Lasso()) {
    switch (code) {
      case 100: return EffLoad(l->amplitude1);
      case 101: return EffLoad(l->amplitude2);
      case 102: return EffLoad(l->width);
      case 103: return EffLoad(l->vLength);
      default: break;
    }
  }
  return 0.0f;
}

void EffectElement::SetFloatParameter(uint32_t code, float v) {
  if (EffectLine* l = Line()) {
    if (code == 100) EffStore(l->width, v);
  } else if (EffectLightning* l = Lightning()) {
    if (code == 100) EffStore(l->amplitude, v);
    if (code == 101) EffStore(l->width, v);
  } else if (EffectFlare* f = Flare()) {
    switch (code) {
      case 100: EffStore(f->size, v); break;
      case 101: EffStore(f->maxStretch, v); break;
      case 102: EffStore(f->distance, v); break;
      case 103: EffStore(f->stretch, v); break;
      case 104: EffStore(f->arcScale, v); break;
      case 105: EffStore(f->arcHalfAngle, v); break;
      default: break;
    }
  } else if (EffectLasso* l = Lasso()) {
    switch (code) {
      case 100: EffStore(l->amplitude1, v); break;
      case 101: EffStore(l->amplitude2, v); break;
      case 102: EffStore(l->width, v); break;
      case 103: EffStore(l->vLength, v); break;
      default: break;
    }
  }
}

// Codes 1 to 3 work for any kind, even without a record; codes from 100 depend on the kind.
int32_t EffectElement::GetIntParameter(uint32_t code) const {
  switch (code) {
    case 1: return EffLoad(elementKind);
    case 2: return EffLoad(materialIndex);
    case 3: return EffLoad(renderPass);
    default: break;
  }
  if (const EffectLine* l = Line()) {
    if (code == 100) return EffColorWord(l->color);
  } else if (const EffectLightning* l = Lightning()) {
    if (code == 100) return static_cast<int32_t>(EffLoad(l->count));
    if (code == 101) return EffColorWord(l->color);
    if (code == 102) return static_cast<int32_t>(EffLoad(l->flags));
  } else if (const EffectFlare* f = Flare()) {
    switch (code) {
      case 100: return EffColorWord(f->color);
      case 101: return static_cast<int32_t>(EffLoad(f->userWord));
      case 102: return EffLoad(f->directional);
      // Codes 103 and 104 differ only when set, one adding bits and the other removing them; both
      // read back the whole flag byte.
      case 103:
      case 104: return EffLoad(f->flareFlags);
      case 105: return EffLoad(f->segments);
      default: break;
    }
  } else if (const EffectLasso* l = Lasso()) {
    if (code == 100) return static_cast<int32_t>(EffLoad(l->count));
    if (code == 101) return EffColorWord(l->color);
    if (code == 102) return static_cast<int32_t>(EffLoad(l->flags));
  }
  return 0;
}

void EffectElement::SetIntParameter(uint32_t code, int32_t v) {
  switch (code) {
    // Setting the kind throws the present record away and starts again from defaults, even when
    // the value is the same.
    case 1: SetElementKind(static_cast<uint16_t>(v)); return;
    case 2: EffStore(materialIndex, static_cast<uint16_t>(v)); return;
    // The render pass byte lives on the visual instance; the visual runs
    // the instance's command for it.
    case 3: EffStore(renderPass, static_cast<uint8_t>(v)); return;
    default: break;
  }
  if (EffectLine* l = Line()) {
    if (code == 100) EffSetColor(l->color, v);
  } else if (EffectLightning* l = Lightning()) {
    // Only the wanted count changes here. Update later reallocates and writes back the rounded
    // number, so setting 10 reads back as 7 after that.
    if (code == 100) EffStore(l->count, EffClampCount(v));
    if (code == 101) EffSetColor(l->color, v);
    if (code == 102) EffStore(l->flags, static_cast<uint32_t>(v));
  } else if (EffectFlare* f = Flare()) {
    switch (code) {
      case 100: EffSetColor(f->color, v); break;
      case 101: EffStore(f->userWord, static_cast<uint32_t>(v)); break;
      case 102: EffStore(f->directional, static_cast<uint8_t>(v)); break;
      // Sets the bits given in v and keeps the others; code 104 clears them. From the default 12,
      // code 103 with 1 gives 13, and code 104 with 4 then gives 9.
      case 103: EffStore(f->flareFlags, static_cast<uint8_t>(EffLoad(f->flareFlags) | static_cast<uint8_t>(v))); break;
      case 104: EffStore(f->flareFlags, static_cast<uint8_t>(EffLoad(f->flareFlags) & ~static_cast<uint8_t>(v))); break;
      case 105: EffStore(f->segments, static_cast<uint8_t>(v)); break;
      default: break;
    }
  } else if (EffectLasso* l = Lasso()) {
    if (code == 100) EffStore(l->count, EffClampCount(v));
    if (code == 101) EffSetColor(l->color, v);
    if (code == 102) EffStore(l->flags, static_cast<uint32_t>(v));
  }
}

// The pointer leads into the record, so it is valid only until the kind is changed or the element
// is destroyed. Null means the code does not exist for this kind.
const mth::Vector3* EffectElement::GetVectorParameter(uint32_t code) const {
  if (const EffectLine* l = Line()) {
    if (code == 100) return &l->t_A;
    if (code == 101) return &l->t_B;
    if (code == 102) return &l->t_Z;
  } else if (const EffectLightning* l = Lightning()) {
    if (code == 100) return &l->t_A;
    if (code == 101) return &l->t_B;
    if (code == 102) return &l->t_Z;
  } else if (const EffectFlare* f = Flare()) {
    if (code == 100) return &f->t_Pos;
    if (code == 101) return &f->t_Sight;
  } else if (const EffectLasso* l = Lasso()) {
    if (code == 100) return &l->t_A;
    if (code == 101) return &l->t_B;
    if (code == 102) return &l->t_CurveNormal1;
    if (code == 103) return &l->t_CurveNormal2;
  }
  return nullptr;
}

void EffectElement::SetVectorParameter(uint32_t code, const mth::Vector3& v) {
  // Codes 150 and 151 set the bounds for any kind. GetVectorParameter does not know them, so the
  // lookup below yields null and the record is left alone.
  if (code == 150) localBounds.t_Min = v;
  if (code == 151) localBounds.t_Max = v;
  mth::Vector3* target = const_cast<mth::Vector3*>(GetVectorParameter(code));
  if (target) *target = v;
}

// ---- per-frame update

void EffectElement::Update(float dt) {
  if (dt != 0.0f && Lightning()) AdvanceLightning(dt);
  if (Lightning()) {
    CheckLightningSize();
  } else if (Flare()) {
    renderKind = elementKind;
  } else if (Lasso()) {
    UpdateLasso();
  }
}

// Brings an array to the rounded count while keeping its shape: existing points are spread out or
// thinned evenly instead of being cut off at the end. Returns false when memory is missing; the
// old array and *allocated are then kept.
bool EffectElement::ResizePoints(void** points, uint32_t* allocated, uint32_t* count, uint32_t stride, bool zeroNew) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (*count == 0) {
    allocator->Free(*points);
    *points = nullptr;
    *allocated = 0;
    return true;
  }
  const uint32_t n = RoundPointCount(std::min(*count, kEffectMaxPoints));
  // The rounded number is written back so that the wanted and allocated counts match; otherwise
  // the callers' comparison would ask for a resize on each update.
  EffStore(*count, n);
  if (*allocated == n && *points) return true;
  if (*allocated == 0 || !*points) {
    void* fresh = allocator->Alloc(size_t{n} * stride);
    if (!fresh) return false;
    std::memset(fresh, 0, size_t{n} * stride);
    allocator->Free(*points);
    *points = fresh;
    *allocated = n;
    // For lightning, zeroNew lays the new points out evenly rather than leaving them zero. The
    // pointer and both counts must be stored first: ResetLightningPoints reads them from the
    // record and would call back into the resize if the counts differed.
    if (zeroNew) ResetLightningPoints();
    return true;
  }
  auto* bytes = static_cast<uint8_t*>(*points);
  const uint32_t old = *allocated;
  if (n < old) {
    // Both sizes are one less than a power of two, so the division is exact. From 15 to 7 the step
    // is 16 / 8 = 2, and points 1, 3, 5 up to 13 move to 0, 1, 2 up to 6. A source is never before
    // its target, so going upward overwrites nothing still needed.
    const uint32_t step = (old + 1) / (n + 1);
    for (uint32_t i = 0; i < n; ++i) std::memmove(bytes + size_t{i} * stride, bytes + size_t{(i + 1) * step - 1} * stride, stride);
    void* shrunk = allocator->Realloc(*points, size_t{n} * stride);
    // If the smaller block is refused, the old one stays in use; it has more than enough room for
    // n points.
    if (shrunk) *points = shrunk;
  } else {
    void* grown = allocator->Realloc(*points, size_t{n} * stride);
    if (!grown) return false;
    bytes = static_cast<uint8_t*>(grown);
    *points = grown;
    // The reverse of thinning: from 7 to 15 the step is 2 and old point i moves to 2i + 1, so 0
    // goes to 1 and 6 goes to 13.
    const uint32_t step = (n + 1) / (old + 1);
    // Last to first, so that no old point is overwritten before it moves.
    for (uint32_t i = old; i-- > 0;) {
      const uint32_t to = (i + 1) * step - 1;
      if (to != i) std::memmove(bytes + size_t{to} * stride, bytes + size_t{i} * stride, stride);
    }
    // Clears the slots that received no old point, which still hold moved or uninitialized bytes.
    // DisplaceLightning and UpdateLasso fill them in afterwards.
    for (uint32_t j = 0; j < n; ++j)
      if ((j + 1) % step != 0 || (j + 1) / step > old) std::memset(bytes + size_t{j} * stride, 0, stride);
  }
  *allocated = n;
  return true;
}

void EffectElement::ResizeLightning() {
  EffectLightning* l = Lightning();
  if (!l) return;
  ResizePoints(reinterpret_cast<void**>(&l->points), &l->allocatedCount, &l->count, sizeof(EffectLightningPoint), true);
}

// Lays the points on the straight line with no radius or angle. With 15 points t runs from 1/16 to
// 15/16; the two ends are not stored.
void EffectElement::ResetLightningPoints() {
  EffectLightning* l = Lightning();
  if (!l || l->allocatedCount == 0) return;
  if (l->allocatedCount != l->count) {
    ResizeLightning();
    if (l->allocatedCount == 0) return;
  }
  for (uint32_t i = 0; i < l->allocatedCount; ++i)
    l->points[i] = {0.0f, 0.0f, static_cast<float>(i + 1) / static_cast<float>(l->count + 1)};
}

void EffectElement::AdvanceLightning(float dt) {
  EffectLightning* l = Lightning();
  if (!l) return;
  // Time only accumulates here; the displacement below is one random step per call, whatever the
  // size of dt.
  l->time += dt;
  if (l->allocatedCount != 0) DisplaceLightning();
}

void EffectElement::CheckLightningSize() {
  EffectLightning* l = Lightning();
  if (l && l->allocatedCount != EffLoad(l->count)) ResizeLightning();
}

// Moves the points by midpoint displacement, coarse levels first, because each finer level takes
// the points just moved as its neighbours. It blends with the previous values, so the bolt changes
// gradually near its middle and quickly in its fine detail.
void EffectElement::DisplaceLightning() {
  EffectLightning* l = Lightning();
  if (!l || l->allocatedCount == 0) return;
  if (l->allocatedCount != EffLoad(l->count)) {
    ResizeLightning();
    if (l->allocatedCount == 0) return;
  }
  // Works with the allocated count rather than the wanted one, since a failed growth leaves the
  // smaller array in place.
  const uint32_t count = l->allocatedCount;
  const uint32_t levels = static_cast<uint32_t>(std::bit_width(count));
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  const EffectLightningPoint start{0.0f, 0.0f, 0.0f};
  const EffectLightningPoint end{0.0f, 0.0f, 1.0f};
  for (uint32_t j = 0; j < levels; ++j) {
    // b is the distance to both neighbours, d the shrinking random range and w the share of the
    // new value. With 15 points b goes 8, 4, 2, 1 while d goes 1, 1/2, 1/4, 1/8 and w goes 1/8,
    // 1/4, 1/2, 1. The middle point thus keeps 7/8 of its old value and the finest points keep
    // none.
    const uint32_t b = 1u << (levels - 1 - j);
    const float d = 1.0f / static_cast<float>(1u << j);
    const float w = 1.0f / static_cast<float>(b);
    for (uint32_t k = 0; k < (1u << j); ++k) {
      // With 15 points the levels visit 7, then 3 and 11, then 1, 5, 9 and 13, then the even
      // indices, so each point is moved once per call.
      const uint32_t m = b - 1 + 2 * b * k;
      if (m >= count) break;
      // A neighbour outside the array is one of the fixed ends. Point 7 lies between start and end
      // and gets t = 0.5; point 3 lies between start and point 7 and gets 0.25.
      const EffectLightningPoint& left = m >= b ? l->points[m - b] : start;
      const EffectLightningPoint& right = m + b < count ? l->points[m + b] : end;
      EffectLightningPoint& p = l->points[m];
      p.t = (left.t + right.t) * 0.5f;
      const float r1 = mth::RandomFraction();
      const float r2 = mth::RandomFraction();
      // For a random fraction from 0 to 1 the angle shifts by between -2π·d and +2π·d around the
      // neighbours' mean. The radius below only has a share of the amplitude added to that mean.
      p.angle = w * ((left.angle + right.angle) * 0.5f + 2.0f * kTwoPi * d * r1 - kTwoPi * d) + (1.0f - w) * p.angle;
      p.radius = w * ((left.radius + right.radius) * 0.5f + r2 * l->amplitude * d) + (1.0f - w) * p.radius;
    }
  }
}

void EffectElement::FreeLightningPoints() {
  EffectLightning* l = Lightning();
  if (!l || l->allocatedCount == 0) return;
  l->allocatedCount = 0;
  mem::GetAllocator()->Free(l->points);
  l->points = nullptr;
}

void EffectElement::ResizeLasso() {
  EffectLasso* l = Lasso();
  if (!l) return;
  ResizePoints(reinterpret_cast<void**>(&l->points), &l->allocatedCount, &l->count, sizeof(mth::Vector3), false);
}

void EffectElement::UpdateLasso() {
  EffectLasso* l = Lasso();
  if (!l) return;
  if (l->allocatedCount != EffLoad(l->count)) ResizeLasso();
  if (l->allocatedCount == 0) return;
  // The allocated count again, so that a refused growth still gives a complete curve with fewer
  // points.
  const uint32_t n = l->allocatedCount;
  for (uint32_t i = 0; i < n; ++i) {
    // With 15 points h runs from 1/16 to 15/16, leaving out t_A and t_B themselves. Each curve is
    // sampled at the same fraction of its own range, so curves of different lengths still span the
    // whole lasso.
    const float h = static_cast<float>(i + 1) / static_cast<float>(n + 1);
    const float c1 = l->curve1 ? FloatCurve::Evaluate(l->curve1, h * l->curve1->mf32_RangeEnd) * l->amplitude1 : 0.0f;
    const float c2 = l->curve2 ? FloatCurve::Evaluate(l->curve2, h * l->curve2->mf32_RangeEnd) * l->amplitude2 : 0.0f;
    l->points[i] = l->t_A + (l->t_B - l->t_A) * h + l->t_CurveNormal1 * c1 + l->t_CurveNormal2 * c2;
  }
}

// Gives up the points and both curve references. CopyFrom relies on this before it overwrites the
// record, as the default points could not be reached afterwards.
void EffectElement::FreeLasso() {
  EffectLasso* l = Lasso();
  if (!l) return;
  if (l->allocatedCount != 0 || l->points) {
    mem::GetAllocator()->Free(l->points);
    l->points = nullptr;
    l->allocatedCount = 0;
  }
  ColorCurve::Release(&l->curve1);
  ColorCurve::Release(&l->curve2);
}

}  // namespace zev
