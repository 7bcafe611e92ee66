/*
 * Scatters sprites over a triangle shape around the visible cameras, frame by frame. Loading fills
 * the layers and the sub-shapes with their weighted triangles, then requests the material list.
 * Once attached, the generator sits in its renderer's tick list; Update gathers the cameras and
 * Spawn moves them into shape space, has SpawnPoints draw weighted random points for a layer, and
 * turns those into records that go to the packs in batches. Setters called from elsewhere queue
 * commands that Execute turns into Parameter calls. The packs keep the address of each layer's
 * pack material, so these must be dropped before the layer array is freed or replaced.
 */
#include "effects/shapesprites.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "core/base/viewservices.h"
#include "core/base/viewowner.h"
#include "core/base/classnames.h"
#include "device/drawrecords.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "kernel/services/renderer/types.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "materials/gpusprite.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/visualinstance.h"
#include "visuals/visualticklist.h"

namespace zev {

ShapeSpriteGenClass ShapeSpriteGenClass::s_Class;

Visual* ShapeSpriteGenClass::Create() const { return new (std::nothrow) Zev_ShapeSpriteGen(); }

namespace {

// Stored size of a triangle: three corners of 12 bytes, then weight and start of 4 bytes each. The
// tail below is a sub-shape's total weight and its two box corners.
constexpr uint32_t kTriangleBytes = 44;
constexpr uint32_t kSubShapeTailBytes = 4 + 24;
// About 1/131071, so a draw of 0 gives 0 and a draw of 131071 gives about 1.
constexpr float kDrawToFloat = 7.629453e-6f;

float DrawFloat(uint32_t y) { return static_cast<float>(y) * kDrawToFloat; }

// Squared distance from a point to a box (0 inside).
float BoxDistanceSq(const mth::Vector3& p, const mth::Vector3& lo, const mth::Vector3& hi) {
  float d = 0.0f;
  for (int k = 0; k < 3; ++k) {
    // Each axis adds only the part by which the point lies outside: with a box from 0 to 2 and p
    // at 5, e is 3 and adds 9.
    const float e = p[k] < lo[k] ? lo[k] - p[k] : (p[k] > hi[k] ? p[k] - hi[k] : 0.0f);
    d += e * e;
  }
  return d;
}

bool NearAny(const mth::Vector3* B, uint32_t n, const mth::Vector3& lo, const mth::Vector3& hi, float r2) {
  for (uint32_t j = 0; j < n; ++j)
    if (BoxDistanceSq(B[j], lo, hi) <= r2) return true;
  return false;
}

// The triangle whose interval holds f.
uint32_t PickTriangle(const SpriteSubShape& s, float f) {
  // Needs at least one triangle and ascending starts; SpawnPoints skips empty sub-shapes before
  // calling. The two shortcuts settle the first and last interval, so f equal to the total weight
  // still gets a valid index.
  if (s.triangles[0].weight > f) return 0;
  if (f >= s.triangles[s.count - 1].start) return s.count - 1;
  uint32_t lo = 0, hi = s.count - 1;
  // Keeps start[lo] <= f < start[hi]. With starts 0, 2, 5, 9 and f = 6, lo goes 0, 1, 2 while hi
  // stays 3, and triangle 2 is returned.
  while (lo + 1 < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (s.triangles[mid].start <= f) lo = mid;
    else hi = mid;
  }
  return lo;
}

// Also handles a half-loaded shape: sub-shapes not yet read hold a null triangle pointer, which
// delete[] accepts.
void FreeSubShapes(SpriteSubShape* subShapes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) delete[] subShapes[i].triangles;
  delete[] subShapes;
}

}  // namespace

// Leaves an empty shape, so clearing again, as the destructor does after Release, frees nothing
// twice.
void SpriteShape::Clear() {
  FreeSubShapes(subShapes, count);
  subShapes = nullptr;
  count = 0;
}

Zev_ShapeSpriteGen::~Zev_ShapeSpriteGen() {
  Detach();
  shape.Clear();
  delete[] layers;
}

VisualClass* Zev_ShapeSpriteGen::GetClass() { return &ShapeSpriteGenClass::s_Class; }

// Does the destructor's teardown but resets the pointers and counts, because the object is still
// there afterwards and its destructor repeats these steps.
void Zev_ShapeSpriteGen::Release() {
  Detach();
  shape.Clear();
  delete[] layers;
  layers = nullptr;
  layerCount = 0;
  attached = nullptr;
  Visual::Release();
}

void Zev_ShapeSpriteGen::Prepare() {
  if (materials) materials->Prepare(this);
}

uint32_t Zev_ShapeSpriteGen::MarkUsedMaterials(MaterialList* list) {
  if (!list || list->entryCount == 0) return 0;
  for (uint32_t i = 0; i < layerCount; ++i) {
    // An index past the end marks the last entry: index 7 in a list of 3 marks entry 2. The empty
    // list was turned away above, so the subtraction cannot wrap.
    const uint32_t index = layers[i].materialIndex < list->entryCount ? layers[i].materialIndex : list->entryCount - 1u;
    if (MultiMaterial* entry = list->entries[index]) entry->flags |= 0x1000;
  }
  return 1;
}

void Zev_ShapeSpriteGen::DropPackMaterials() {
  // The packs hold the layers' pack materials by address.
  for (uint32_t i = 0; packs && i < layerCount; ++i) packs->DropMaterial(&layers[i].pack);
}

void Zev_ShapeSpriteGen::Detach() {
  // The render thread updates the generator and draws its packs under the
  // frame lock.
  CommandSink* commands = owner ? owner->GetCommands() : nullptr;
  // Held over both steps below, so that the render thread sees neither a list entry nor a pack
  // material of a generator that is half detached.
  if (commands) commands->Lock();
  // The instance may have left the updates already (it leaves them when it
  // goes): only an entry of this generator is removed.
  if (VisualTickList* ticks = ticking ? TickListOf(owner) : nullptr)
    for (uint32_t i = 0; i < ticks->Count(); ++i)
      if (ticks->At(i).mp_Visual == this) {
        ticks->Remove(ticks->At(i).mp_Instance);
        break;
      }
  ticking = 0;
  // With this null, a start request that Execute handles later adds nothing to the tick list.
  attachedTo = nullptr;
  DropPackMaterials();
  if (commands) commands->Unlock();
}

bool Zev_ShapeSpriteGen::SetLayerCount(uint32_t n) {
  if (n == layerCount) return true;
  // Allocated before anything is changed, so a failure leaves the old layers in use. Zero layers
  // is valid and gives a null array.
  SpriteEmitterParams* grown = n ? new (std::nothrow) SpriteEmitterParams[n] : nullptr;
  if (n && !grown) return false;
  DropPackMaterials();
  // Copies the layers both arrays share: growing from 3 to 5 keeps three and leaves two at their
  // defaults.
  for (uint32_t i = 0; i < n && i < layerCount; ++i) grown[i] = layers[i];
  delete[] layers;
  layers = grown;
  layerCount = n;
  return true;
}

uint32_t Zev_ShapeSpriteGen::IsLayerEnabled(uint32_t i) const {
  return i < layerCount && (layers[i].flags & SpriteEmitterParams::kEnabled) ? 1 : 0;
}
float Zev_ShapeSpriteGen::GetCurrentDensity(uint32_t i) const { return i < layerCount ? layers[i].currentDensity : 0.0f; }
float Zev_ShapeSpriteGen::GetDensity(uint32_t i) const { return i < layerCount ? layers[i].density : 0.0f; }
uint32_t Zev_ShapeSpriteGen::GetExtraValue(uint32_t i) const { return i < layerCount ? layers[i].extraValue : 0; }

GpuSprite* Zev_ShapeSpriteGen::GetMaterialOf(uint32_t i) const {
  if (i >= layerCount || !materials || layers[i].materialIndex >= materials->entryCount) return nullptr;
  MultiMaterial* entry = materials->entries[layers[i].materialIndex];
  if (!entry || entry->layerCount == 0 || !entry->layers[0]) return nullptr;
  Material* m = entry->layers[0];
  // The class name is checked before the downcast; a material of another class gives null, and
  // Spawn then skips the layer.
  if (!NamesEqualNoCase(m->GetTemplate().GetClassName(), g_GpuSpriteTemplate.GetClassName())) return nullptr;
  return static_cast<GpuSprite*>(m);
}

// Undoes run-time changes to density and enabling: flags 0x10 become 0, and flags 0x08 become
// 0x18.
void Zev_ShapeSpriteGen::Reset() {
  for (uint32_t i = 0; i < layerCount; ++i) {
    SpriteEmitterParams& l = layers[i];
    l.currentDensity = l.density;
    l.flags = (l.flags & ~SpriteEmitterParams::kEnabled) |
              ((l.flags & SpriteEmitterParams::kEnabledByDefault) ? SpriteEmitterParams::kEnabled : 0);
  }
}

void Zev_ShapeSpriteGen::Load(StreamReader& reader, big::FileHeader&) {
  if (!LoadData(reader)) loadRefused = 1;
}

bool Zev_ShapeSpriteGen::LoadData(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t V = in.U32("version");
  const big::Key materialKey = in.U32("materialList");
  // Data before version 4 stores no layer count and holds exactly one layer.
  uint32_t n = 1;
  if (V >= 4) {
    n = in.U32("layerCount");
    // The smallest layer is its material byte.
    if (!in.Ok() || n > in.Remaining()) return false;
  }
  if (!in.Ok() || !SetLayerCount(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    SpriteEmitterParams& l = layers[i];
    // SetLayerCount may have kept or copied earlier layers, so each starts again from the
    // defaults. Fields that an older version does not store keep those defaults.
    l = SpriteEmitterParams{};
    l.materialIndex = in.U8("materialIndex");
    if (V >= 1) l.density = l.currentDensity = in.F32("density");
    l.outerRadius = in.F32("outerRadius");
    if (V >= 3) {
      l.distanceAhead = in.F32("distanceAhead");
      l.fadeFraction = in.F32("fadeFraction");
    }
    if (V >= 2) {
      l.flags = in.U32("flags");
      l.m_positionOffsetMin = in.Vector3("m_positionOffsetMin");
      l.m_positionOffsetMax = in.Vector3("m_positionOffsetMax");
      l.m_initSpeedMin = in.Vector3("m_initSpeedMin");
      l.m_initSpeedMax = in.Vector3("m_initSpeedMax");
      l.valueMin = in.F32("valueMin");
      l.valueMax = in.F32("valueMax");
      l.m_scaleMin[0] = in.F32("m_scaleMin");
      l.m_scaleMin[1] = in.F32("m_scaleMin");
      l.m_scaleMax[0] = in.F32("m_scaleMax");
      l.m_scaleMax[1] = in.F32("m_scaleMax");
      l.color = in.Color("color");
    }
    if (V >= 5) l.innerRadius = in.F32("innerRadius");
    if (V >= 7) l.extraValue = in.U32("extraValue");
    // Data before version 6 gets this bit whatever its stored flags say, so Reset switches such
    // layers on.
    if (V < 6) l.flags |= SpriteEmitterParams::kEnabledByDefault;
    if (!in.Ok()) return false;
  }
  if (V >= 1) {
    // Read only to move the reader past it; the value is dropped.
    in.U32("unusedKey");
    const uint32_t s = in.U32("subShapeCount");
    // Each sub-shape takes at least 32 bytes, a triangle count and the tail, so 10 need 320. The
    // product is taken in 64 bits because a large count would wrap in 32 and pass the test.
    if (!in.Ok() || static_cast<uint64_t>(s) * (4 + kSubShapeTailBytes) > in.Remaining()) return false;
    shape.Clear();
    shape.subShapes = s ? new (std::nothrow) SpriteSubShape[s] : nullptr;
    if (s && !shape.subShapes) return false;
    // Set as soon as the array exists, so a later early return leaves a shape that Clear can free.
    shape.count = s;
    for (uint32_t i = 0; i < s; ++i) {
      SpriteSubShape& sub = shape.subShapes[i];
      const uint32_t t = in.U32("triangleCount");
      // Checked before allocating: 100 triangles need 4400 bytes plus the tail's 28.
      if (!in.Ok() || static_cast<uint64_t>(t) * kTriangleBytes + kSubShapeTailBytes > in.Remaining()) return false;
      sub.triangles = t ? new (std::nothrow) SpriteTriangle[t] : nullptr;
      if (t && !sub.triangles) return false;
      sub.count = t;
      for (uint32_t k = 0; k < t; ++k) {
        SpriteTriangle& tri = sub.triangles[k];
        for (mth::Vector3& c : tri.corners) c = in.Vector3("corner");
        tri.weight = in.F32("weight");
        tri.start = in.F32("start");
      }
      sub.totalWeight = in.F32("totalWeight");
      sub.boxMin = in.Vector3("min");
      sub.boxMax = in.Vector3("max");
    }
    shape.boxMin = in.Vector3("min");
    shape.boxMax = in.Vector3("max");
  }
  if (!in.Ok()) return false;
  // Comes after all the data has been read, so refused data requests no materials.
  if (materialKey != big::InvalidKey && loa::g_pInterface)
    loa::g_pInterface->RequestLoad(materialKey, reinterpret_cast<void**>(&materials), MaterialList_Load, 0,
                                   reinterpret_cast<uintptr_t>(mp_BuildTarget), false,
                                   big::InvalidKey);
  return true;
}

uint32_t Zev_ShapeSpriteGen::Parameter(uint32_t id, uint32_t mode, void* value) {
  // For example, id 0x02000004 is parameter 4 of layer 2. Eight bits for the layer mean that only
  // layers 0 to 255 can be addressed.
  const uint32_t k = id & 0xFFFFFF, i = id >> 24;
  const bool set = mode == kRequestSet;
  if (mode != kRequestSet && mode != kRequestGet) return 0;
  // Copies the four bytes unchanged, so a float travels as its bit pattern through an integer
  // value.
  auto Word = [&](auto& field) {
    static_assert(sizeof(field) == 4, "32-bit parameter");
    if (set) std::memcpy(&field, value, 4);
    else std::memcpy(value, &field, 4);
    return 1u;
  };
  auto Bytes = [&](void* field, uint32_t bytes) {
    if (set) std::memcpy(field, value, bytes);
    else std::memcpy(value, field, bytes);
    return 1u;
  };
  // Generator-wide parameters first.
  if (k == 2) {
    // Here value points to a whole pointer, not to 32 bits. A set takes null or an object whose
    // first four bytes hold 1; anything else leaves the old pointer in place, yet the request
    // still returns 1. The object is not owned: Release only forgets it.
    if (set) {
      void* object = *static_cast<void**>(value);
      uint32_t type = 0;
      if (object) std::memcpy(&type, object, 4);
      if (!object || type == 1) attached = object;
    } else {
      *static_cast<void**>(value) = attached;
    }
    return 1;
  }
  if (k == 23) {
    if (!set) return Word(layerCount);
    uint32_t n;
    std::memcpy(&n, value, 4);
    // A new count has to go through the reallocation, so it is not written straight into the field
    // as other words are.
    return SetLayerCount(n) ? 1 : 0;
  }
  if (i >= layerCount) return 0;
  SpriteEmitterParams& l = layers[i];
  switch (k) {
    case 1:
      if (set) l.materialIndex = *static_cast<uint8_t*>(value);
      else *static_cast<uint8_t*>(value) = l.materialIndex;
      return 1;
    case 3: return Word(l.currentDensity);
    case 4: return Word(l.density);
    case 5: {
      // Can only be set. It scales the base density, not the current one, so repeated requests do
      // not add up: with density 4, a value of 0.5 gives 2 each time.
      if (!set) return 0;
      float f;
      std::memcpy(&f, value, 4);
      l.currentDensity = f * l.density;
      return 1;
    }
    case 6: return Word(l.outerRadius);
    case 7: return Bytes(&l.m_positionOffsetMin, 12);
    case 8: return Bytes(&l.m_positionOffsetMax, 12);
    case 9: return Bytes(&l.m_initSpeedMin, 12);
    case 10: return Bytes(&l.m_initSpeedMax, 12);
    case 11: case 12: case 13: case 14: case 25: case 26: {
      // Parameters 11 to 14 map to bits 1, 2, 4 and 8, 25 to bit 8 again and 26 to bit 16. Any
      // nonzero value sets the bit; a get returns 0 or 1.
      const uint32_t mask = k <= 14 ? 1u << (k - 11) : (k == 25 ? 8u : 16u);
      uint32_t v;
      if (set) {
        std::memcpy(&v, value, 4);
        l.flags = v ? (l.flags | mask) : (l.flags & ~mask);
      } else {
        v = (l.flags & mask) ? 1 : 0;
        std::memcpy(value, &v, 4);
      }
      return 1;
    }
    case 15: return Word(l.valueMin);
    case 16: return Word(l.valueMax);
    case 17: return Bytes(l.m_scaleMin, 8);
    case 18: return Bytes(l.m_scaleMax, 8);
    case 19: return Word(l.color.mu32_Value);
    case 20: return Word(l.distanceAhead);
    case 21: return Word(l.fadeFraction);
    case 22: return Word(l.spawnRate);
    case 24: return Word(l.innerRadius);
    case 27: return Word(l.extraValue);
    default: return 0;
  }
}

namespace {

// The value travels behind the header in one block; the header's argument offset tells Execute
// where to find it.
struct ParameterCommand {
  DeferredCall header;
  uint32_t value;
};

}  // namespace

bool Zev_ShapeSpriteGen::PostParameter(uint32_t id, uint32_t value) {
  ParameterCommand command{{this, id, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset, sizeof(ParameterCommand)},
                           value};
  CommandSink* commands = owner ? owner->GetCommands() : nullptr;
  return commands && commands->PushCommand(&command.header);
}

namespace {

// Gives the bit pattern, not a converted number: 1.0f becomes 0x3F800000, which Parameter copies
// back into a float.
uint32_t FloatBits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}

}  // namespace

bool Zev_ShapeSpriteGen::PostEnabled(uint32_t i, bool enabled) {
  // The layer goes into the top byte: enabling layer 2 sends id 0x0200001A.
  return PostParameter(i * 0x1000000u + kParamEnabled, enabled ? 1u : 0u);
}
bool Zev_ShapeSpriteGen::PostCurrentDensity(uint32_t i, float value) {
  return PostParameter(i * 0x1000000u + 3, FloatBits(value));
}
bool Zev_ShapeSpriteGen::PostDensityScale(uint32_t i, float value) {
  // The multiplication happens when the command is executed, with the density the layer has then.
  return PostParameter(i * 0x1000000u + 5, FloatBits(value));
}

namespace {

// The generator joins its renderer's per-frame updates.
constexpr uint8_t kControlCommand = 0;
constexpr uint32_t kStartTicking = 1;

}  // namespace

bool Zev_ShapeSpriteGen::AttachToRenderer(RenderContext* context, SpritePackManager* spritePacks,
                                          VisualInstance* shown) {
  if (!context || !shown) return false;
  // These fields are set before the request is sent, because Execute reads owner and attachedTo to
  // join the list.
  owner = context;
  packs = spritePacks;
  attachedTo = shown;
  DeferredCall start{this, kStartTicking, kControlCommand, sizeof(DeferredCall), sizeof(DeferredCall)};
  CommandSink* commands = context->GetCommands();
  // True here means that the request is queued, not that ticking has begun. The direct path below
  // returns whether it really has.
  if (commands && commands->PushCommand(&start)) return true;
  // Nothing renders yet: the generator joins now.
  return Execute(&start) != 0;
}

uint32_t Zev_ShapeSpriteGen::Execute(DeferredCall* record) {
  if (record->m_Kind == kControlCommand && record->m_Operation == kStartTicking) {
    VisualTickList* ticks = TickListOf(owner);
    // The ticking test prevents a second entry for the same generator, and a negative result from
    // Add leaves it not ticking.
    if (ticks && attachedTo && !ticking && ticks->Add(attachedTo, this) >= 0) ticking = 1;
    return ticking;
  }
  // Refuses other kinds of command, and records too short to hold the four bytes read below.
  if (record->m_Kind != PropertyRequest::kClassSet || record->m_Size < record->m_ArgOffset + 4u) return 0;
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<uint8_t*>(record) + record->m_ArgOffset, 4);
  return Parameter(record->m_Operation, kRequestSet, &value);
}

void Zev_ShapeSpriteGen::ReadRef(MaterialList** field, StreamReader& reader) const {
  big::Key key = big::InvalidKey;
  // A short read, an invalid key or an absent preloader leaves the field as it was.
  if (reader.Read32(&key, "materialList") != 4 || key == big::InvalidKey || !loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(field), MaterialList_Load, 0,
                                 reinterpret_cast<uintptr_t>(mp_BuildTarget), false, big::InvalidKey);
}

uint32_t Zev_ShapeSpriteGen::SpawnPoints(float rate, float outerRadius, float innerRadius, float dt,
                                         const mth::Vector3* A, const mth::Vector3* B, uint32_t views,
                                         mth::Vector3* out) const {
  const float outer2 = outerRadius * outerRadius, inner2 = innerRadius * innerRadius;
  // Rejects the whole shape by its box before any sub-shape is looked at. Only the outer zone
  // around B is tested here; the inner radius is applied per point.
  if (!NearAny(B, views, shape.boxMin, shape.boxMax, outer2)) return 0;
  uint32_t kept = 0;
  for (uint32_t s = 0; s < shape.count && kept < kMaxSpritesPerLayer; ++s) {
    const SpriteSubShape& sub = shape.subShapes[s];
    if (sub.count == 0 || !NearAny(B, views, sub.boxMin, sub.boxMax, outer2)) continue;
    const float b = rate * sub.totalWeight * dt;
    const float whole = std::floor(b);
    // Rounds at random so that small frame times keep the right average: an expected 2.3 gives two
    // points, and a third about 30% of the time.
    const uint32_t count = static_cast<uint32_t>(whole) + (b - whole > mth::FastRandom::NextFloat() ? 1u : 0u);
    for (uint32_t tried = 0; tried < count && kept < kMaxSpritesPerLayer; ++tried) {
      const uint32_t r1 = mth::FastRandom::Next(), r2 = mth::FastRandom::Next(), r3 = mth::FastRandom::Next();
      // The draw is scaled to the total weight, so a triangle is chosen in proportion to the
      // length of its interval.
      const SpriteTriangle& t = sub.triangles[PickTriangle(sub, DrawFloat(r1) * sub.totalWeight)];
      float m = DrawFloat(r3), o = DrawFloat(r2);
      // Ordering the two draws makes all three corner weights non-negative with a sum of 1: o =
      // 0.7 and m = 0.2 give 0.3, 0.5 and 0.2.
      if (m > o) {
        const float swap = m;
        m = o;
        o = swap;
      }
      const mth::Vector3 P = t.corners[0] * (1.0f - o) + t.corners[1] * (o - m) + t.corners[2] * m;
      bool inside = false;
      // One view is enough, but both radii must hold for that same view.
      for (uint32_t j = 0; j < views && !inside; ++j) {
        if (innerRadius == 0.0f) inside = (P - B[j]).LengthSquared() < outer2;
        else inside = (P - A[j]).LengthSquared() >= inner2 && (P - B[j]).LengthSquared() < outer2;
      }
      // A rejected point is not drawn again, so the number kept follows the surface inside the
      // zones and the density there stays even.
      if (inside) out[kept++] = P;
    }
  }
  return kept;
}

// Steps four separate 16-bit sequences, whose state carries over between sprites, layers and
// frames. The cast wraps at 65536. A lane of 42 becomes 12119, which gives about 0.185.
void Zev_ShapeSpriteGen::NextLanes(float out[4]) {
  for (int k = 0; k < 4; ++k) {
    lanes[k] = static_cast<uint16_t>(lanes[k] * 241u + 1997u);
    out[k] = static_cast<float>(lanes[k]) / 65535.0f;
  }
}

void Zev_ShapeSpriteGen::Spawn(const mth::Matrix44& M, const ShapeSpriteCamera* cameras, uint32_t cameraCount,
                               float dt, uint32_t stamp) {
  // A long frame counts as at most this step, so a stall does not release a burst of sprites. The
  // test below also keeps zero out of the division by dt.
  if (dt > kMaxStep) dt = kMaxStep;
  if (!shape.subShapes || cameraCount == 0 || dt <= 0.0f) return;
  if (cameraCount > kMaxViews) cameraCount = kMaxViews;
  mth::Matrix44 Minv;
  // The cameras are moved into shape space instead of every triangle into the world. The radii
  // therefore apply in shape space: a world matrix that scales by 2 makes a radius of 10 reach 20
  // world units.
  Minv.InvertAffine(M);
  mth::Vector3 A[kMaxViews], B[kMaxViews];
  for (uint32_t j = 0; j < cameraCount; ++j) A[j] = Minv.TransformPoint(cameras[j].position);
  for (uint32_t i = 0; i < layerCount; ++i) {
    SpriteEmitterParams& l = layers[i];
    GpuSprite* material = GetMaterialOf(i);
    if (!material || !(l.flags & SpriteEmitterParams::kEnabled)) continue;
    // Recomputed for each layer because distanceAhead differs, while A holds for all of them.
    for (uint32_t j = 0; j < cameraCount; ++j)
      B[j] = Minv.TransformPoint(cameras[j].position + cameras[j].forward * l.distanceAhead);
    const uint32_t kept = SpawnPoints(l.currentDensity, l.outerRadius, l.innerRadius, dt, A, B, cameraCount, points);
    // Sprites kept per second, which parameter 22 reports: 10 kept in 1/32 second give 320. It is
    // written before the early exit, so a frame without sprites shows 0.
    l.spawnRate = static_cast<uint32_t>(static_cast<float>(kept) / dt);
    if (kept == 0) continue;
    const bool atlas = (material->m_Flags & GpuSprite::kFlagSubSprites) &&
                       (material->m_SubSpriteColumns >= 2 || material->m_SubSpriteRows >= 2);
    // Fading runs from fc to fb: 5 ahead, radius 10 and fraction 0.1 give 15 and 13.5.
    const float fb = l.distanceAhead + l.outerRadius, fc = fb - fb * l.fadeFraction;
    const mth::Vector3 axis1 = M.GetRow3(0), axis2 = M.GetRow3(1);
    l.pack.entry = materials ? materials->entries[l.materialIndex] : nullptr;
    uint32_t inBatch = 0;
    for (uint32_t p = 0; p < kept; ++p) {
      const mth::Vector3& P = points[p];
      ShapeSpriteRecord& r = batch[inBatch++];
      // The batch is reused, so clearing stops the optional fields below from keeping an earlier
      // sprite's values.
      std::memset(&r, 0, sizeof(r));
      float f[4];
      NextLanes(f);
      // The offset is added after the transform, so it follows the world axes and does not turn
      // with the shape. The velocity is not transformed either.
      const mth::Vector3 pos = M.TransformPoint(P) + l.m_positionOffsetMin +
                               mth::Vector3{(l.m_positionOffsetMax.x - l.m_positionOffsetMin.x) * f[0],
                                            (l.m_positionOffsetMax.y - l.m_positionOffsetMin.y) * f[1],
                                            (l.m_positionOffsetMax.z - l.m_positionOffsetMin.z) * f[2]};
      NextLanes(f);
      const mth::Vector3 vel = l.m_initSpeedMin + mth::Vector3{(l.m_initSpeedMax.x - l.m_initSpeedMin.x) * f[0],
                                                               (l.m_initSpeedMax.y - l.m_initSpeedMin.y) * f[1],
                                                               (l.m_initSpeedMax.z - l.m_initSpeedMin.z) * f[2]};
      for (int k = 0; k < 3; ++k) {
        r.position[k] = pos[k];
        r.velocity[k] = vel[k];
        r.axis1[k] = axis1[k];
        r.axis2[k] = axis2[k];
      }
      r.value = mth::RandomRange(l.valueMin, l.valueMax) * material->m_VertexParam;
      // The flag is tested first, so no random number is used up for a layer without it and the
      // sign stays 1.
      r.signs[0] = (l.flags & SpriteEmitterParams::kRandomFirstSign) && (mth::FastRandom::Next() & 1) ? -1 : 1;
      r.signs[1] = (l.flags & SpriteEmitterParams::kRandomSecondSign) && (mth::FastRandom::Next() & 1) ? -1 : 1;
      r.scale[0] = mth::RandomRange(l.m_scaleMin[0], l.m_scaleMax[0]);
      r.scale[1] = mth::RandomRange(l.m_scaleMin[1], l.m_scaleMax[1]);
      // The fade: full near a camera, falling off quadratically to 0 at b.
      float fade = 0.0f;
      for (uint32_t j = 0; j < cameraCount; ++j) {
        const float d = (P - A[j]).Length();
        if (d < fc) {
          fade = 1.0f;
          break;
        }
        // The fb > fc test avoids dividing by zero when the fade fraction is 0. With fb 15, fc
        // 13.5 and d 14.25, g is 0.5 and the fade 0.25. The camera giving the strongest fade wins.
        if (d <= fb && fb > fc) {
          const float g = 1.0f - (d - fc) / (fb - fc);
          if (g * g > fade) fade = g * g;
        }
      }
      // Only the alpha byte is faded: 255 at a fade of 0.25 becomes 63.
      const uint32_t alpha = static_cast<uint32_t>(static_cast<float>(l.color.Byte(3)) * fade);
      r.color = (l.color.mu32_Value & 0x00FFFFFFu) | (alpha << 24);
      if (l.flags & (SpriteEmitterParams::kRandomFirstSign | SpriteEmitterParams::kRandomSecondSign))
        r.signedValue = 2.0f * mth::FastRandom::NextFloat() - 1.0f;
      if (l.flags & SpriteEmitterParams::kUnsignedValue) r.unsignedValue = mth::FastRandom::NextFloat();
      if (atlas) {
        r.column = static_cast<uint16_t>(mth::FastRandom::Next() % static_cast<uint32_t>(material->m_SubSpriteColumns));
        r.row = static_cast<uint16_t>(mth::FastRandom::Next() % static_cast<uint32_t>(material->m_SubSpriteRows));
      }
      // Sends a full batch or the last partial one: 250 sprites go out as 100, 100 and 50. The
      // counters advance even without packs.
      if (inBatch == kBatch || p + 1 == kept) {
        batchCount = inBatch;
        ++batches;
        emitted += inBatch;
        if (packs) packs->Emit(reinterpret_cast<const SpriteRecord*>(batch), inBatch, &l.pack, stamp);
        inBatch = 0;
      }
    }
  }
}

void Zev_ShapeSpriteGen::Update(VisualInstance* instance, float dt, uint32_t) {
  const ViewServices* viewServices = owner ? owner->GetViewServices() : nullptr;
  if (!instance || !viewServices) return;
  const renderer::CameraParams* views[kMaxViews];
  // Lists at most four views; with none, Spawn returns before doing any work.
  const uint32_t n = viewServices->ListVisibleViews(views, kMaxViews);
  ShapeSpriteCamera cameras[kMaxViews];
  for (uint32_t j = 0; j < n; ++j) {
    const mth::Matrix44& c = views[j]->m_Camera.m_Matrix;
    // The camera matrix supplies both parts: its translation is the position and its row 2 the
    // direction along which distanceAhead is measured.
    cameras[j] = {c.GetTranslation(), c.GetRow3(2)};
  }
  Spawn(instance->m_Matrix, cameras, n, dt, GetDrawStamp());
}

}  // namespace zev
