/*
 * Runs a sphere or box zone on an object as a collision volume, with a layer, a bit mask filter
 * and an active flag. Setters change the wanted type, bounds and layer; RebuildShape, ApplyShape
 * and ApplyLayer compare these with the applied ones and touch the physics side when they differ.
 * A load parses the record in ReadFields and brings it to the volume in ResolveReferences. A
 * sphere keeps its radius in t_Min.x, a convention the setters, getters and reader share.
 */
#include "modifiers/modifier_zde.h"

#include <algorithm>

#include "world/fieldreader.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsshape.h"
#include "world/kindload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

using mth::Vector3;

bool ZdeReadFields(Modifier_ZDE& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// The layer a stored mask names: the lowest set bit of its low byte, 0
// without one, 1 for bits 5 to 7.
uint8_t LayerOfMask(uint32_t mask) {
  // A mask of 0x0C stops at bit 2 and gives layer 2, 0x60 stops at bit 5 and gives 1, and 0x100
  // has an empty low byte and gives 0.
  for (uint8_t bit = 0; bit < 8; ++bit)
    if (mask & (1u << bit)) return bit >= 5 ? 1 : bit;
  return 0;
}

}  // namespace

Modifier_ZDE::Modifier_ZDE() {
  mu32_Kind = kKind;
  CreateBody();
}

ModifierKindFactory& Modifier_ZDE::Factory() {
  static ModifierKindFactoryOf<Modifier_ZDE> factory;
  return factory;
}

void* Modifier_ZDE::ReadFile(const big::Key* key) { return kindload::Read<Modifier_ZDE>(key, &ZdeReadFields); }

void Modifier_ZDE::LayerCollision(uint8_t layer, uint32_t* group, uint32_t* maskBit) {
  switch (layer) {
    case 2:
      *group = 9;
      *maskBit = 0x200;
      break;
    case 3:
      *group = 10;
      *maskBit = 0x400;
      break;
    case 4:
      *group = 17;
      *maskBit = 0x8000;
      break;
    default:
      *group = 8;
      *maskBit = 0x100;
      break;
  }
}

void Modifier_ZDE::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  // The volume leaves the world and the zone the hook users before the
  // base steps (which may delete the zone).
  SetVolumeOn(false);
  Modifier::Unregister(destroy);
}

// The first word must share a bit with the mask and the second must share none. With mask 6, a = 2
// and b = 1 match, but b = 4 fails; a mask of 0 matches nothing.
bool Modifier_ZDE::MatchesFilter(uint32_t a, uint32_t b, uint32_t) {
  return (a & mu32_Mask) != 0 && (b & mu32_Mask) == 0;
}

Modifier* Modifier_ZDE::Create(void* owner, Modifier* existing) {
  Modifier* made = kindload::Create<Modifier_ZDE>(owner, existing);
  if (auto* zone = Modifier::As<Modifier_ZDE>(made)) {
    zone->mu8_Layer = 1;
    zone->ApplyLayer();
  }
  return made;
}

bool Modifier_ZDE::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_ZDE::ReadFile, owner, ownerKey);
}

// ReadFields stores the bounds after SetShapeType has built the volume, so ApplyShape is what
// brings the loaded bounds into it here. RebuildShape goes first, since ApplyShape does nothing
// while no shape type is applied.
void Modifier_ZDE::ResolveReferences() {
  RebuildShape();
  ApplyShape();
  ApplyLayer();
}

Modifier* Modifier_ZDE::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_ZDE>(made);
  if (copy == nullptr) return made;
  CopyBaseTo(newOwner, copy);
  // The type goes first because SetShapeType may convert or refit the bounds; the copied m_Shape
  // then replaces whatever it made.
  copy->SetShapeType(mu8_ShapeType);
  copy->m_Shape = m_Shape;
  copy->mu8_Flags = mu8_Flags;
  copy->mu8_DefaultFlags = mu8_DefaultFlags;
  copy->mu32_Mask = mu32_Mask;
  copy->mu32_DefaultMask = mu32_DefaultMask;
  copy->mu32_Hold = mu32_Hold;
  copy->mu8_Layer = mu8_Layer;
  copy->ApplyLayer();
  copy->RebuildShape();
  copy->ApplyShape();
  copy->ApplyLayer();
  // Runs after the flags were copied, because it works out kActive anew from the copy's own state
  // and owner.
  copy->RefreshActivity();
  return copy;
}

void Modifier_ZDE::Reinit() {
  Modifier::Reinit();
  mu32_Mask = mu32_DefaultMask;
  mu8_Flags = mu8_DefaultFlags;
  RefreshActivity();
}

// With flag 0 the change is dropped while the owner sleeps, otherwise while the owner is not
// applied. A zone without an owner counts as awake and applied.
void Modifier_ZDE::SetApplied(bool on, uint32_t flag) {
  Gao* owner = GetOwnerGao();
  const bool awake = owner == nullptr || !owner->IsAsleep();
  const bool ownerApplied = owner == nullptr || owner->IsApplied();
  if ((flag == 0 && awake) || (flag != 0 && ownerApplied)) {
    mu8_Flags = on ? (mu8_Flags | kActive) : (mu8_Flags & ~kActive);
    ApplyActivity();
  }
}

// Derives kActive in mu8_Flags from kApplied in mu32_Flags and the owner's state, so it overrides
// what SetApplied or a reset left there.
void Modifier_ZDE::RefreshActivity() {
  Gao* owner = GetOwnerGao();
  const bool ownerApplied = owner == nullptr || owner->IsApplied();
  const bool active = (mu32_Flags & kApplied) != 0 && ownerApplied;
  mu8_Flags = active ? (mu8_Flags | kActive) : (mu8_Flags & ~kActive);
  ApplyActivity();
}

// --- Shape -----------------------------------------------------------------

void Modifier_ZDE::ApplyLayer() {
  // Without an applied shape the layer is not marked as applied, so the call from RebuildShape can
  // still put it on the new shape.
  if (mu8_Layer == mu8_AppliedLayer || !IsShape(mu8_AppliedShapeType)) return;
  LayerCollision(mu8_Layer, &mu32_CollisionGroup, &mu32_CollisionMask);
  mu8_AppliedLayer = mu8_Layer;
  if (physics::PhysicsBody* body = GetBody())
    if (physics::PhysicsShape* shape = body->GetShape(0)) shape->SetCollisionLayer(mu32_CollisionGroup, true);
}

void Modifier_ZDE::ApplyShape() {
  if (!IsShape(mu8_AppliedShapeType)) return;
  // The library's shapes keep their size: a changed zone gets a new one.
  if (!(m_Shape == m_AppliedShape)) {
    m_AppliedShape = m_Shape;
    MakeVolume();
  }
}

void Modifier_ZDE::RebuildShape() {
  if (mu8_ShapeType == mu8_AppliedShapeType) return;
  mu8_AppliedShapeType = mu8_ShapeType;
  if (IsShape(mu8_ShapeType)) ++mu32_ShapeBuilds;
  // Taking the bounds along makes a following ApplyShape find nothing changed, so the volume is
  // not made twice.
  m_AppliedShape = m_Shape;
  MakeVolume();
  // A new shape takes the layer again.
  mu8_AppliedLayer = 0;
  ApplyLayer();
}

void Modifier_ZDE::SetShapeType(uint8_t type) {
  const uint8_t old = mu8_ShapeType;
  if (type == old) return;
  const bool wasBox = old >= kBox && old <= kFreeBox;
  const bool toBox = type >= kBox && type <= kFreeBox;
  if (wasBox && type == kSphere) {
    // The radius is half the span from the smallest minimum to the largest maximum over the three
    // axes: minimum (0, 0, 0) and maximum (2, 4, 2) give (4 - 0) * 0.5 = 2. The centre is kept.
    const float high = mth::MaxOf3(m_Shape.t_Max.x, m_Shape.t_Max.y, m_Shape.t_Max.z);
    const float low = std::min({m_Shape.t_Min.x, m_Shape.t_Min.y, m_Shape.t_Min.z});
    m_Shape.t_Min = Vector3((high - low) * 0.5f, 0.0f, 0.0f);
    m_Shape.t_Max = Vector3();
  } else if (old == kSphere && toBox) {
    const float r = m_Shape.t_Min.x;
    m_Shape.t_Min = Vector3(-r, -r, -r);
    m_Shape.t_Max = Vector3(r, r, r);
  }
  mu8_ShapeType = type;
  // With no earlier shape to convert, the bounds are fitted to the owner, before RebuildShape so
  // that the volume is made with them.
  if (!IsShape(old)) FitToOwner();
  RebuildShape();
}

void Modifier_ZDE::FitToOwner() {
  // Half extents of 0.5 stand when there is no bounding volume. Bounds from (0, 0, 0) to (2, 4, 6)
  // give centre and half of (1, 2, 3); a sphere takes the largest half, 3, so the box corners lie
  // outside it.
  Vector3 centre, half(0.5f, 0.5f, 0.5f);
  Gao* owner = GetOwnerGao();
  if (BoundingVolume* volume = owner != nullptr ? owner->GetBoundingVolume() : nullptr) {
    BoxBounds box;
    volume->GetBounds(box);
    centre = (box.t_Min + box.t_Max) * 0.5f;
    half = (box.t_Max - box.t_Min) * 0.5f;
  }
  if (mu8_ShapeType == kSphere) {
    m_Shape.t_Center = centre;
    m_Shape.t_Min = Vector3(mth::MaxOf3(half.x, half.y, half.z), 0.0f, 0.0f);
    m_Shape.t_Max = Vector3();
  } else if (IsShape(mu8_ShapeType)) {
    m_Shape.t_Center = centre;
    m_Shape.t_Min = -half;
    m_Shape.t_Max = half;
  }
  ApplyShape();
}

void Modifier_ZDE::SetCenter(const Vector3& v) {
  if (!IsShape(mu8_ShapeType)) return;
  m_Shape.t_Center = v;
  ApplyShape();
}

void Modifier_ZDE::SetMinimum(const Vector3& v) {
  if (mu8_ShapeType == kSphere)
    m_Shape.t_Min = Vector3(v.x, 0.0f, 0.0f);
  else if (IsShape(mu8_ShapeType))
    m_Shape.t_Min = v;
  else
    return;
  ApplyShape();
}

void Modifier_ZDE::SetMaximum(const Vector3& v) {
  if (mu8_ShapeType < kBox || mu8_ShapeType > kFreeBox) return;
  m_Shape.t_Max = v;
  ApplyShape();
}

// For a sphere v.x is taken as the radius, not the diameter. For a box, (2, 4, 6) gives bounds of
// (-1, -2, -3) to (1, 2, 3), replacing any uneven ones.
void Modifier_ZDE::SetSize(const Vector3& v) {
  if (mu8_ShapeType == kSphere) {
    m_Shape.t_Min = Vector3(v.x, 0.0f, 0.0f);
  } else if (IsShape(mu8_ShapeType)) {
    m_Shape.t_Min = v * -0.5f;
    m_Shape.t_Max = v * 0.5f;
  } else {
    return;
  }
  ApplyShape();
}

// Leaves out unchanged for a type that is neither kNoShape nor a shape; the two getters below do
// the same.
void Modifier_ZDE::GetCenter(Vector3* out) const {
  if (mu8_ShapeType == kNoShape)
    *out = Vector3();
  else if (IsShape(mu8_ShapeType))
    *out = m_Shape.t_Center;
}

void Modifier_ZDE::GetMinimum(Vector3* out) const {
  if (mu8_ShapeType == kNoShape)
    *out = Vector3();
  else if (mu8_ShapeType == kSphere)
    *out = Vector3(m_Shape.t_Min.x, 0.0f, 0.0f);
  else if (IsShape(mu8_ShapeType))
    *out = m_Shape.t_Min;
}

void Modifier_ZDE::GetMaximum(Vector3* out) const {
  if (mu8_ShapeType == kNoShape)
    *out = Vector3();
  else if (mu8_ShapeType == kSphere)
    *out = Vector3(m_Shape.t_Min.x, 0.0f, 0.0f);
  else if (IsShape(mu8_ShapeType))
    *out = m_Shape.t_Max;
}

// Gives the radius for a sphere but the longest edge for a box.
float Modifier_ZDE::GetSize() const {
  if (mu8_ShapeType == kSphere) return m_Shape.t_Min.x;
  if (!IsShape(mu8_ShapeType)) return 0.0f;
  const Vector3 d = m_Shape.t_Max - m_Shape.t_Min;
  return mth::MaxOf3(d.x, d.y, d.z);
}

// --- Reader ----------------------------------------------------------------

bool Modifier_ZDE::ReadFields(StreamReader& reader) {
  // Reads go into locals and the members change after the Failed check, so a short record leaves
  // the zone as it was.
  worldfile::FieldReader in(reader);
  const uint32_t v = mu16_Version;
  uint8_t layer = 1;
  if (v >= 1) layer = LayerOfMask(in.U32("layer mask"));
  uint8_t type = in.U8("shape type");
  if (v == 1 && (type == kWorldBox || type == kFreeBox)) type = kBox;
  const uint8_t flags = in.U8("flags");
  const uint8_t initialFlags = v >= 4 ? in.U8("initial flags") : 0;
  const uint32_t custom = in.U32("custom bits");
  if (v == 3 || v == 4) in.Skip(4);
  if (v >= 5) in.Skip(4);
  ZoneShape shape;
  if (type == kSphere) {
    shape.t_Min.x = in.F32("zde->getSphereInternal()");
    shape.t_Center = in.Vec3("_data.t_Center");
    in.Skip(4);
  } else if (IsShape(type)) {
    shape.t_Min = in.Vec3("_data.t_Min");
    shape.t_Max = in.Vec3("_data.t_Max");
    shape.t_Center = in.Vec3("_data.t_Center");
    in.Skip(4);
  }
  // Version 6 takes both branches: 4 skipped bytes, the hold word and 7 more make 15, where
  // version 7 has 11 and version 5 has 4.
  if (v <= 6) in.Skip(4);
  uint32_t hold = 0;
  if (v >= 6) {
    hold = in.U32("disable");
    in.Skip(7);
  }
  if (in.Failed()) return false;

  mu8_Layer = layer;
  // A type without a shape format reads no bounds: the zone stays empty.
  SetShapeType(IsShape(type) ? type : uint8_t(kNoShape));
  if (IsShape(type)) m_Shape = shape;
  mu8_Flags = flags;
  mu8_DefaultFlags = initialFlags;
  mu32_Mask = mu32_DefaultMask = custom;
  mu32_Hold = hold;
  return true;
}
