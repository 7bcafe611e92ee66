/*
 * Turns the stored description of a physics body into a live body and back. ReadBodyDescriptors
 * fills a list from a versioned stream, with Read and ReadTail taking each record in file order,
 * and keeps the list only if its parent and child indices form no cycle. CreateBody makes the
 * body, AttachBody links the two both ways and ApplyToBody pushes the settings, while ReadBack
 * copies them in the other direction. A drive started on a descriptor is registered with the
 * world, which is reached through the body, and DriveStep advances it until StopDrive.
 */
#include "enginephysics/bodydescriptor.h"

#include <cmath>
#include <cstring>
#include <new>

#include "enginephysics/component.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/shapedesc.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/text.h"

namespace physics {

namespace {

// The smallest stored shape record: its kind word and its transform.
constexpr uint32_t kMinShapeRecord = 4 + 64;

// Read32 reports the bytes it read, so anything but 4 is a failed read. Floats, signed and
// unsigned words all pass through here as raw 32 bits.
bool ReadWord(StreamReader& reader, void* out) { return reader.Read32(out, "body") == 4; }

bool Skip(StreamReader& reader, uint32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return stream && stream->GetRemaining() >= bytes && stream->Skip(static_cast<int32_t>(bytes));
}

// A count of records of recordSize bytes that the stream still holds.
bool CountFits(StreamReader& reader, uint32_t count, uint32_t recordSize) {
  ResourceStream* stream = reader.GetStream();
  // The product is taken in 64 bits: a count of 0x40000000 with 4-byte records would wrap to 0 in
  // 32 bits and pass. Checking before any Reserve keeps a corrupt count from asking for a huge
  // allocation.
  return stream && uint64_t{count} * recordSize <= stream->GetRemaining();
}

// Copies the bit pattern, not the value: 0.5f becomes 0x3F000000. The interaction parameters are
// held as words, so floats enter them this way.
uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

}  // namespace

BodyDescriptor* BodyDescriptor::Create(int32_t kind) {
  // An unknown kind from a file ends here as null, which ReadBodyDescriptors treats as a failed
  // read. Null also covers a failed allocation.
  if (kind < 0 || kind >= kKindCount) return nullptr;
  return new (std::nothrow) BodyDescriptor(kind);
}

BodyDescriptor::BodyDescriptor(int32_t kind) : mi32_Kind(kind) {
  // These defaults stand for an interaction body whose file is too old to store them. ReadTail
  // overwrites only the leading entries its version holds, so a version 40 file replaces the first
  // two and keeps 0.5, 0.5 and the four all-ones words.
  const float interaction[4] = {30.0f, 0.2f, 0.5f, 0.5f};
  for (int i = 0; i < 4; ++i) mu32_InteractionParams[i] = FloatWord(interaction[i]);
  for (int i = 4; i < 8; ++i) mu32_InteractionParams[i] = 0xFFFFFFFFu;
}

BodyDescriptor::~BodyDescriptor() {
  ReleaseLinks();
  // Must come before the body is detached, since SetDriven finds the world through mp_Body.
  // Otherwise the world's drive list could keep a pointer to this dead descriptor.
  SetDriven(false);
  DestroyShapes();
  if (PhysicsBody* body = mp_Body) {
    // Detaching first clears the body's pointer back to this descriptor, so the body is not
    // destroyed while still referring to it.
    AttachBody(nullptr);
    if (g_pInterface) Component::DestroyBody(body);
  }
}

void BodyDescriptor::ReleaseLinks() {
  loa::Interface* preloader = loa::g_pInterface;
  for (Gao*& linked : mp_LinkedObjects) {
    // The world owns its objects: only the reference is given back.
    if (linked && preloader) preloader->Release(linked);
    // Cleared even when there is no preloader to release to, so calling this twice never gives a
    // reference back twice.
    linked = nullptr;
  }
  if (void* sound = mp_Sound) {
    mp_Sound = nullptr;
    if (world::TextSoundInterface* sounds = world::g_pTextSounds.Get()) sounds->ReleaseSound(sound);
  }
}

void BodyDescriptor::ReloadLinkedObjects() {
  if (mi32_Kind != kVolume) return;
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t i = 0; i < kLinkedObjectSlots; ++i) {
    // The old reference is given back before the key is looked at, so a slot whose key is 0 or
    // invalid ends up empty instead of keeping its former object.
    if (mp_LinkedObjects[i] && preloader) preloader->Release(mp_LinkedObjects[i]);
    mp_LinkedObjects[i] = nullptr;
    const big::Key key = m_LinkedObjectKeys[i];
    if (!preloader || key == 0 || key == big::InvalidKey) continue;
    // Only a world object is taken: another resource under the key is not.
    void* object = preloader->GetObject(key);
    if (!gaopool::Owns(object)) continue;
    preloader->AddRef(object);
    mp_LinkedObjects[i] = static_cast<Gao*>(object);
  }
}

void BodyDescriptor::ReloadSound() {
  if (mi32_Kind != kVolume) return;
  world::TextSoundInterface* sounds = world::g_pTextSounds.Get();
  if (void* held = mp_Sound) {
    // The member is cleared before the release and before the early return below, so a descriptor
    // without a usable key or sound kind is left with no sound.
    mp_Sound = nullptr;
    if (sounds) sounds->ReleaseSound(held);
  }
  loa::Interface* preloader = loa::g_pInterface;
  if (m_SoundKey == 0 || m_SoundKey == big::InvalidKey || mu32_SoundKind == 0 || !sounds || !preloader) return;
  // The request is given the address of mp_Sound, and nothing here checks that it was filled, so
  // code using the sound must accept null.
  preloader->RequestLoad(m_SoundKey, &mp_Sound, sounds->GetSoundLoader(), 0, mu32_SoundKind, true, big::InvalidKey);
}

void BodyDescriptor::DestroyShapes() {
  for (CollisionShapeDesc* shape : m_Shapes) delete shape;
  m_Shapes.Clear();
}

// Reads the fields in file order, each gated by the version that introduced or dropped it, so the
// order of these statements is the file format. Returning false leaves the descriptor partly
// filled; ReadBodyDescriptors then deletes it.
bool BodyDescriptor::Read(StreamReader& reader, uint32_t v) {
  if (v >= 2 && v <= 16 && !Skip(reader, 24)) return false;
  if (v >= 48)
    for (float& limit : mf_Limits)
      if (!ReadWord(reader, &limit)) return false;
  if (v >= 2) {
    if (!ReadWord(reader, &mf_AngularDamping) || !ReadWord(reader, &mf_LinearDamping)) return false;
    if (v <= 8 && !Skip(reader, 4)) return false;
  }
  if (v >= 8 && v <= 18 && !Skip(reader, 8)) return false;
  uint32_t shapeCount = 0;
  // The shape count is stored well ahead of the shapes themselves. Each shape takes at least 68
  // bytes, so a count of 10 is refused here unless 680 bytes remain.
  if (!ReadWord(reader, &shapeCount) || !CountFits(reader, shapeCount, kMinShapeRecord)) return false;
  mi32_FollowMode = 0;
  mi32_BoneChannel = 0;
  if (v >= 18) {
    if (!ReadWord(reader, &mi32_FollowMode)) return false;
    // Versions 18 to 43 hold one more word between these two fields; it is stepped over so that
    // the bone channel is read from the right place.
    if (v <= 43 && !Skip(reader, 4)) return false;
    if (!ReadWord(reader, &mi32_BoneChannel)) return false;
  }
  mi32_ParentIndex = -1;
  if (v >= 21) {
    uint32_t childCount = 0;
    // The children are indices into the descriptor list, not pointers. Their range cannot be
    // checked yet, because later descriptors are still unread; TreeIsSound does it once the list
    // is complete.
    if (!ReadWord(reader, &mi32_ParentIndex) || !ReadWord(reader, &childCount) || !CountFits(reader, childCount, 4) ||
        !m_Children.Reserve(m_Children.GetCount() + childCount))
      return false;
    for (uint32_t i = 0; i < childCount; ++i) {
      uint32_t child = 0;
      if (!ReadWord(reader, &child)) return false;
      m_Children.PushBack(child);
    }
  }
  if (v >= 24 && (!ReadWord(reader, &mf_Mass) || !ReadWord(reader, &mf_RelativeDensity))) return false;
  if (v >= 7 && reader.ReadVector3(&m_localCenterOfMass, "centerOfMass") != 12) return false;
  if (v >= 25 && !ReadWord(reader, &mf_ImpulseScale)) return false;
  if (v >= 39 && !ReadWord(reader, &mf_BuoyancyScale)) return false;
  if (v >= 38 && !ReadWord(reader, &mf_InteractionResponse)) return false;
  if (v >= 54 && !ReadWord(reader, &mf_RotationResponse)) return false;
  // Files before version 15 store no switches and get the value 1.
  mu32_Switches = 1;
  if (v >= 15 && !ReadWord(reader, &mu32_Switches)) return false;
  // Older files marked kinematic bodies with a switch.
  if (v <= 35 && (mu32_Switches & kLegacyKinematic) && mi32_Kind == kDynamic) mi32_Kind = kKinematic;
  mu32_Reserved = 0;
  if (v >= 15 && !ReadWord(reader, &mu32_Reserved)) return false;
  if (!m_Shapes.Reserve(shapeCount)) return false;
  for (uint32_t i = 0; i < shapeCount; ++i) {
    uint32_t kind = 0;
    if (!ReadWord(reader, &kind)) return false;
    CollisionShapeDesc* shape = CollisionShapeDesc::Create(kind, this);
    if (!shape) return false;
    // Added before it is loaded, so that a failed Load leaves the shape owned by the list and the
    // destructor frees it.
    m_Shapes.PushBack(shape);
    if (!shape->Load(reader, v)) return false;
  }
  return ReadTail(reader, v);
}

// Reads the part of the record that depends on the kind. It uses mi32_Kind after Read may have
// changed kDynamic to kKinematic; neither of those has a tail.
bool BodyDescriptor::ReadTail(StreamReader& reader, uint32_t v) {
  switch (mi32_Kind) {
    case kVolume: {
      if (v >= 45) {
        // Versions 45 to 50 store exactly kLinkedObjectSlots references without a count; from 51 a
        // count precedes them.
        uint32_t count = kLinkedObjectSlots;
        if (v >= 51 && (!ReadWord(reader, &count) || !CountFits(reader, count, 4))) return false;
        // Two fit; a longer list keeps its first two.
        for (uint32_t i = 0; i < count; ++i) {
          big::Ref ref;
          if (reader.ReadRefHeader(&ref, "linkedObject") != 4) return false;
          if (i < kLinkedObjectSlots) m_LinkedObjectKeys[i] = ref.m_Key;
        }
      }
      if (v >= 51) {
        uint32_t count = 0;
        if (!ReadWord(reader, &count) || !CountFits(reader, count, 8)) return false;
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t key = 0;
          uint32_t kind = 0;
          if (!ReadWord(reader, &key) || !ReadWord(reader, &kind)) return false;
          // Entries beyond the slots are still read, because the volume parameters follow directly
          // in the stream.
          if (i < kSoundSlots) {
            m_SoundKey = key;
            mu32_SoundKind = kind;
          }
        }
      }
      struct Since {
        uint32_t index;
        uint32_t version;
      };
      // Pairs each parameter index with the first version that stores it; the values lie in the
      // file in index order. A version 49 file holds 0, 1, 2, 3, 5, 6 and 7, while 4 and 8 to 10
      // keep the values they had.
      constexpr Since kVolumeParamVersions[] = {{0, 38}, {1, 43}, {2, 40}, {3, 40}, {4, 53}, {5, 49},
                                                {6, 49}, {7, 49}, {8, 53}, {9, 53}, {10, 53}};
      for (const Since& s : kVolumeParamVersions)
        if (v >= s.version && !ReadWord(reader, &mf_VolumeParams[s.index])) return false;
      return true;
    }
    case kInteraction: {
      const uint32_t first = 0;
      // Later versions only append parameters: 2 from version 38, 4 from 46 and 8 from 52.
      const uint32_t count = v >= 52 ? 8 : v >= 46 ? 4 : v >= 38 ? 2 : 0;
      for (uint32_t i = first; i < count; ++i)
        if (!ReadWord(reader, &mu32_InteractionParams[i])) return false;
      return true;
    }
    case kRotationInteraction:
      if (v >= 54 && !ReadWord(reader, &mf_RotationParams[0])) return false;
      if (v >= 55 && !ReadWord(reader, &mf_RotationParams[1])) return false;
      return true;
    default:
      return true;
  }
}

PhysicsBody* BodyDescriptor::CreateBody(PhysicsObject* object, Gao* ownerObject) {
  if (!object) return nullptr;
  // Set before ApplyToBody, which places the new body at this object's matrix.
  mp_OwnerObject = ownerObject;
  PhysicsBody* body = nullptr;
  switch (mi32_Kind) {
    case kPhantom: body = PhysicsBody::CreateStaticBody("", object); break;
    case kVolume: body = PhysicsBody::CreateVolumeBody("", object); break;
    case kInteraction: body = PhysicsBody::CreateInteractionBody("", object, false); break;
    case kRotationInteraction: body = PhysicsBody::CreateInteractionBody("", object, true); break;
    default: body = PhysicsBody::CreateBody("", object); break;
  }
  if (!body) return nullptr;
  // ApplyToBody does nothing without mp_Body, so the body is attached first. The shapes are
  // created in between because their own settings are applied there too, and the body's volume is
  // read after them.
  AttachBody(body);
  for (CollisionShapeDesc* shape : m_Shapes) shape->CreatePhysicsShape();
  ApplyToBody();
  switch (mi32_Kind) {
    case kVolume:
      std::memcpy(body->GetVolumeParams(), mf_VolumeParams, sizeof mf_VolumeParams);  // the eleven stored ones
      break;
    case kInteraction:
      std::memcpy(body->GetInteractionParams(), mu32_InteractionParams, sizeof mu32_InteractionParams);
      body->SetBodyFlag(PhysicsBody::kPushEveryDirection, (mu32_Switches & kPushEveryDirection) != 0);
      body->SetBodyFlag(PhysicsBody::kFollowsBones, (mu32_Switches & kFollowsBones) != 0);
      break;
    case kRotationInteraction:
      // The two rotation parameters sit in words 8 and 9 of the body's block, just after the eight
      // that a plain interaction body uses.
      body->GetInteractionParams()[8] = FloatWord(mf_RotationParams[0]);
      body->GetInteractionParams()[9] = FloatWord(mf_RotationParams[1]);
      break;
    default: break;
  }
  return body;
}

// Copies settings but not the live side: the copy has no body and no owner object until CreateBody
// is called on it. Parent and child indices are copied as they are, so they hold only in a list
// with the same order as the source's.
BodyDescriptor* BodyDescriptor::Clone() const {
  BodyDescriptor* copy = Create(mi32_Kind);
  if (!copy) return nullptr;
  for (const CollisionShapeDesc* shape : m_Shapes) {
    CollisionShapeDesc* s = CollisionShapeDesc::Create(shape->GetKind(), copy);
    // A shape that cannot be created is left out and the copy goes on, so the copy may have fewer
    // shapes than its source.
    if (!s) continue;
    s->CopyFrom(*shape);
    copy->m_Shapes.PushBack(s);
  }
  copy->mi32_FollowMode = mi32_FollowMode;
  copy->mi32_BoneChannel = mi32_BoneChannel;
  copy->mi32_ParentIndex = mi32_ParentIndex;
  copy->m_Children = m_Children;
  copy->mi32_DriveMode = mi32_DriveMode;
  copy->mf_DriveTarget = mf_DriveTarget;
  copy->mf_DriveSpeed = mf_DriveSpeed;
  copy->mf_DriveProgress = mf_DriveProgress;
  copy->m_DriveStart = m_DriveStart;
  copy->m_localCenterOfMass = m_localCenterOfMass;
  copy->mf_Mass = mf_Mass;
  copy->mf_RelativeDensity = mf_RelativeDensity;
  std::memcpy(copy->mf_Limits, mf_Limits, sizeof mf_Limits);
  copy->mf_AngularDamping = mf_AngularDamping;
  copy->mf_LinearDamping = mf_LinearDamping;
  copy->mf_ImpulseScale = mf_ImpulseScale;
  copy->mf_BuoyancyScale = mf_BuoyancyScale;
  copy->mf_InteractionResponse = mf_InteractionResponse;
  copy->mf_RotationResponse = mf_RotationResponse;
  copy->mu32_Switches = mu32_Switches;
  copy->mu32_Reserved = mu32_Reserved;
  std::memcpy(copy->m_LinkedObjectKeys, m_LinkedObjectKeys, sizeof m_LinkedObjectKeys);
  copy->m_SoundKey = m_SoundKey;
  copy->mu32_SoundKind = mu32_SoundKind;
  std::memcpy(copy->mf_VolumeParams, mf_VolumeParams, sizeof mf_VolumeParams);
  std::memcpy(copy->mu32_InteractionParams, mu32_InteractionParams, sizeof mu32_InteractionParams);
  std::memcpy(copy->mf_RotationParams, mf_RotationParams, sizeof mf_RotationParams);
  // Only keys were copied above. Resolving them again gives the copy references of its own, so
  // each descriptor can release its own without taking the other's.
  copy->ReloadLinkedObjects();
  copy->ReloadSound();
  return copy;
}

void BodyDescriptor::AttachBody(PhysicsBody* body) {
  // Unlinks the old body only if it still points here; it may have been handed to another
  // descriptor since.
  if (mp_Body && mp_Body->GetDescriptor() == this) mp_Body->SetDescriptor(nullptr);
  if (!body)
    for (CollisionShapeDesc* shape : m_Shapes) shape->ForgetPhysicsShape();
  mp_Body = body;
  if (body) body->SetDescriptor(this);
  // A copy made while its source was driven joins the drive list here.
  if (body && mi32_DriveMode != kNoDrive) SetDriven(true);
}

// Pushes the stored settings to the body, then reads most of them back, so the descriptor ends up
// with the values the body actually took. It can be called again after a change and does nothing
// without a body.
void BodyDescriptor::ApplyToBody() {
  PhysicsBody* body = mp_Body;
  if (!body) return;
  const bool movable = !body->IsStatic();
  for (CollisionShapeDesc* shape : m_Shapes) shape->ApplySettings();
  // Mass from the mass or from the density, never onto a body without
  // volume.
  const float volume = body->GetVolume();
  if (movable && volume != 0.0f) {
    // The switch decides which of the two stored values is the source; the other is derived below.
    // A value that is not positive, or already matches, leaves the body's mass alone.
    if (mu32_Switches & kMassSource) {
      if (mf_Mass > 0.0f && mf_Mass != body->GetMass()) body->SetMass(mf_Mass);
    } else if (mf_RelativeDensity > 0.0f && mf_RelativeDensity != body->GetRelativeDensity()) {
      body->SetRelativeDensity(mf_RelativeDensity);
    }
  }
  mf_Mass = body->GetMass();
  // Recomputed from the mass the body now has: 500 in a volume of 2 gives 500 / 2000 = 0.25. A
  // body without volume gets 0.05, which avoids the division by zero.
  mf_RelativeDensity = volume != 0.0f ? mf_Mass / (1000.0f * volume) : 0.05f;
  body->SetContactReportA((mu32_Switches & kReportA) != 0);
  body->SetContactReportB((mu32_Switches & kReportB) != 0);
  body->SetContactReportC((mu32_Switches & kReportC) != 0);
  if (movable) {
    body->SetAngularDamping(mf_AngularDamping);
    mf_AngularDamping = body->GetAngularDamping();
    body->SetLinearDamping(mf_LinearDamping);
    mf_LinearDamping = body->GetLinearDamping();
    for (uint32_t i = 0; i < 3; ++i) {
      body->SetLimit(i, mf_Limits[i]);
      mf_Limits[i] = body->GetLimit(i);
    }
    // A negative value in this and the next three settings means that the body keeps its own. The
    // read-back then replaces the negative with that value, so the marker lasts only until the
    // first apply.
    if (mf_ImpulseScale >= 0.0f) body->SetImpulseScale(mf_ImpulseScale);
    mf_ImpulseScale = body->GetImpulseScale();
    if (mf_BuoyancyScale >= 0.0f) body->SetBuoyancyScale(mf_BuoyancyScale);
    mf_BuoyancyScale = body->GetBuoyancyScale();
    if (mf_InteractionResponse >= 0.0f) body->SetInteractionResponse(mf_InteractionResponse);
    mf_InteractionResponse = body->GetInteractionResponse();
    if (mf_RotationResponse >= 0.0f) body->SetRotationResponse(mf_RotationResponse);
    mf_RotationResponse = body->GetRotationResponse();
    if (mu32_Switches & kCentreOfMassGiven) {
      const float c[3] = {m_localCenterOfMass.x, m_localCenterOfMass.y, m_localCenterOfMass.z};
      body->SetCenterOfMass(c);
    } else {
      body->RecomputeMassProperties();
    }
    if (mi32_Kind == kDynamic || mi32_Kind == kKinematic) body->SetKinematic(mi32_Kind == kKinematic);
    body->SetEngineFlagA((mu32_Switches & kEngineFlagA) != 0);
  }
  // Read before the body mirrors its own values into the switches.
  const uint32_t switches = mu32_Switches;
  body->SetSimulated((switches & kNotSimulated) == 0);
  if (movable) body->SetEngineEnabled((switches & kEngineDisabled) == 0);
  if (mp_OwnerObject) {
    mth::Matrix44 m;
    mp_OwnerObject->GetMatrix(m);
    float rows[12];
    RowsFromMatrix(m, rows);
    body->SetTransform(rows);
  }
  body->SetBodyFlag(PhysicsBody::kSeparateWhenReleased, (switches & kSeparateWhenReleased) != 0);
  body->SetEngineFlagB((switches & kEngineOption) != 0);
}

// The counterpart of ApplyToBody: the shapes are read back even when there is no body, then the
// body's state overwrites the stored settings.
void BodyDescriptor::ReadBack() {
  for (CollisionShapeDesc* shape : m_Shapes) shape->ReadBack();
  PhysicsBody* body = mp_Body;
  if (!body) return;
  const bool movable = !body->IsStatic();
  if (movable) {
    const float volume = body->GetVolume();
    mf_Mass = body->GetMass();
    mf_RelativeDensity = volume != 0.0f ? mf_Mass / (1000.0f * volume) : 0.05f;
    mf_AngularDamping = body->GetAngularDamping();
    mf_LinearDamping = body->GetLinearDamping();
    for (uint32_t i = 0; i < 3; ++i) mf_Limits[i] = body->GetLimit(i);
  }
  const uint32_t flags = body->GetFlags();
  uint32_t switches = 0;
  if (flags & PhysicsBody::kContactReportA) switches |= kReportA;
  if (flags & PhysicsBody::kContactReportB) switches |= kReportB;
  if (flags & PhysicsBody::kSeparateWhenReleased) switches |= kSeparateWhenReleased;
  if (!body->IsSimulated()) switches |= kNotSimulated;
  if (movable && !body->IsEngineEnabled()) switches |= kEngineDisabled;
  if (body->GetEngineFlagA()) switches |= kEngineFlagA;
  if (body->GetEngineFlagB()) switches |= kEngineOption;
  switch (mi32_Kind) {
    case kDynamic:
    case kKinematic:
      // The kind follows the body, which may have been switched between dynamic and kinematic
      // while it lived.
      if (movable) mi32_Kind = body->IsKinematic() ? kKinematic : kDynamic;
      break;
    case kVolume:
      std::memcpy(mf_VolumeParams, body->GetVolumeParams(), sizeof mf_VolumeParams);
      break;
    case kInteraction:
      if (flags & PhysicsBody::kPushEveryDirection) switches |= kPushEveryDirection;
      if (flags & PhysicsBody::kFollowsBones) switches |= kFollowsBones;
      std::memcpy(mu32_InteractionParams, body->GetInteractionParams(), sizeof mu32_InteractionParams);
      break;
    case kRotationInteraction:
      std::memcpy(&mf_RotationParams[0], &body->GetInteractionParams()[8], 4);
      std::memcpy(&mf_RotationParams[1], &body->GetInteractionParams()[9], 4);
      break;
    default: break;
  }
  mu32_Switches = switches;
}

// Without a body in a world this does nothing, so a drive begun earlier is registered only when
// AttachBody calls it again.
void BodyDescriptor::SetDriven(bool on) {
  PhysicsObject* object = mp_Body ? mp_Body->GetObject() : nullptr;
  PhysicsWorld* world = object ? object->GetWorld() : nullptr;
  if (world) world->SetDriven(this, on);
}

// A blend's start and end change whether the object's bodies are written
// back after the step.
void BodyDescriptor::RefreshObjectLists() {
  if (PhysicsObject* object = mp_Body ? mp_Body->GetObject() : nullptr) object->RefreshWorldLists();
}

void BodyDescriptor::StartBlend(float speed) {
  mi32_DriveMode = kBlend;
  mf_DriveSpeed = speed;
  mf_DriveProgress = 0.0f;
  // The blend starts from the body's pose relative to its parent body.
  const BodyDescriptor* parent = nullptr;
  if (auto* phy = mp_Body ? dynamic_cast<Modifier_PHY*>(mp_Body->GetObject()->GetOwner()) : nullptr)
    parent = mi32_ParentIndex >= 0 ? phy->GetDescriptor(static_cast<uint32_t>(mi32_ParentIndex)) : nullptr;
  // When there is no parent index, or the body's owner is not a Modifier_PHY, the parent stays
  // null and is passed as such.
  GetPhysicsPose(mp_OwnerObject, parent, m_DriveStart);
  SetDriven(true);
  RefreshObjectLists();
}

// The sign of the speed matters, because DriveStep subtracts it: a positive speed lowers the joint
// value. StartTransition picks the sign; a direct caller must do it itself.
void BodyDescriptor::StartJointTarget(float speed, float target) {
  mf_DriveSpeed = speed;
  mi32_DriveMode = kJointTarget;
  mf_DriveTarget = target;
  SetDriven(true);
}

void BodyDescriptor::StartTransition(int32_t mode, float rate, float target) {
  if (mode == 0) {
    StartBlend(rate);
  } else if (mode == 1) {
    // The joint drive steps its value down by the speed: a target above
    // the current value takes a negative speed, so it is always headed for.
    PhysicsJoint* joint = mp_Body ? mp_Body->GetParentJoint() : nullptr;
    // With the joint at 0.2, a target of 1.0 and a rate of 0.5, the speed becomes -0.5, and a step
    // of 0.1 moves the joint to 0.2 + 0.05 = 0.25.
    const float current = joint && joint->GetKind() == PhysicsJoint::kHinge ? joint->GetTargetWord() : 0.0f;
    StartJointTarget(current >= target ? rate : -rate, target);
  }
}

void BodyDescriptor::StopDrive() {
  mf_DriveSpeed = 0.0f;
  mf_DriveTarget = -1.0f;
  mf_DriveProgress = 0.0f;
  m_DriveStart = mth::Matrix44::Identity();
  // The mode is cleared before the calls below, so the object's lists are refreshed with the drive
  // already over.
  mi32_DriveMode = kNoDrive;
  SetDriven(false);
  RefreshObjectLists();
}

void BodyDescriptor::SetJointTarget(float value) {
  PhysicsJoint* joint = mp_Body ? mp_Body->GetParentJoint() : nullptr;
  if (!joint || joint->GetKind() != PhysicsJoint::kHinge) return;
  // The word is what DriveStep reads as the current value on the next step, so it has to be set
  // together with the hinge's own target.
  joint->SetTargetWord(value);
  joint->SetHingeTarget(value);
}

void BodyDescriptor::DriveStep(float dt) {
  if (mi32_DriveMode == kBlend) {
    // The old progress is kept to detect the crossing: going from 0.9 to 1.1 gives 0.1 * -0.1,
    // which is not positive, so the blend stops.
    const float old = mf_DriveProgress;
    mf_DriveProgress += mf_DriveSpeed * dt;
    // Stops once the progress reaches or passes 1.
    if ((mf_DriveProgress - 1.0f) * (old - 1.0f) <= 0.0f) StopDrive();
  } else if (mi32_DriveMode == kJointTarget) {
    PhysicsJoint* joint = mp_Body ? mp_Body->GetParentJoint() : nullptr;
    const float current = joint && joint->GetKind() == PhysicsJoint::kHinge ? joint->GetTargetWord() : 0.0f;
    float next = current - mf_DriveSpeed * dt;
    // Copied first because StopDrive resets mf_DriveTarget to -1, and the joint must still be set
    // to the real target afterwards.
    const float target = mf_DriveTarget;
    if ((current - target) * (next - target) <= 0.0f) {
      // Never past the target.
      StopDrive();
      next = target;
    }
    SetJointTarget(next);
  }
}

namespace {

// No descriptor is its own ancestor through the parent indices, nor its
// own descendant through the child lists.
bool TreeIsSound(const DynamicArray<BodyDescriptor*>& list) {
  const uint32_t n = list.GetCount();
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t parent = list[i]->mi32_ParentIndex;
    // A parent of -1 marks a root. Checking every index here lets the walks below use them without
    // testing the range again.
    if (parent < -1 || parent >= static_cast<int32_t>(n) || parent == static_cast<int32_t>(i)) return false;
    for (uint32_t child : list[i]->m_Children)
      if (child >= n || child == i) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // A chain longer than the list repeats a descriptor.
    int32_t at = list[i]->mi32_ParentIndex;
    // In a list of 3 a sound chain visits at most 3 descriptors, while 0 -> 1 -> 0 keeps going
    // until steps reaches 3 and is refused.
    for (uint32_t steps = 0; at >= 0; ++steps) {
      if (steps >= n) return false;
      at = list[static_cast<uint32_t>(at)]->mi32_ParentIndex;
    }
  }
  // Children: depth-first with colours (0 new, 1 on the path, 2 done).
  DynamicArray<uint8_t> colour;
  // An explicit stack replaces recursion, so a long chain of children from a file cannot exhaust
  // the call stack.
  DynamicArray<uint32_t> stack;  // descriptor index, then next child position
  if (!colour.Resize(n, 0)) return false;
  for (uint32_t root = 0; root < n; ++root) {
    if (colour[root] != 0) continue;
    colour[root] = 1;
    if (!stack.PushBack(root) || !stack.PushBack(0)) return false;
    while (!stack.IsEmpty()) {
      const uint32_t top = stack.GetCount();
      const uint32_t node = stack[top - 2];
      const uint32_t next = stack[top - 1];
      if (next >= list[node]->m_Children.GetCount()) {
        colour[node] = 2;
        stack.Resize(top - 2);
        continue;
      }
      // The position is advanced before the child is pushed, so that the walk resumes at the next
      // child when it returns to this node.
      stack[top - 1] = next + 1;
      const uint32_t child = list[node]->m_Children[next];
      // Meeting a descriptor on the current path closes a cycle. One already done is simply not
      // walked again, so a child named by two lists passes.
      if (colour[child] == 1) return false;
      if (colour[child] == 0) {
        colour[child] = 1;
        if (!stack.PushBack(child) || !stack.PushBack(0)) return false;
      }
    }
  }
  return true;
}

}  // namespace

// The list owns its descriptors; each destructor also destroys the body still attached to it.
void DestroyBodyDescriptors(DynamicArray<BodyDescriptor*>& descriptors) {
  for (BodyDescriptor* d : descriptors) delete d;
  descriptors.Clear();
}

// All or nothing: on false the list is empty and every descriptor made on the way has been
// deleted. The bytes in skipBefore are stepped over ahead of each record.
bool ReadBodyDescriptors(StreamReader& reader, uint32_t version, uint32_t count, DynamicArray<BodyDescriptor*>& out,
                         uint32_t skipBefore) {
  out.Clear();
  // Each record holds at least its kind word and the shape count.
  if (skipBefore > 0xFFFF || !CountFits(reader, count, 8 + skipBefore) || !out.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t kind = -1;
    const bool skipped = skipBefore == 0 || (reader.GetStream()->GetRemaining() >= skipBefore &&
                                             reader.GetStream()->Skip(static_cast<int32_t>(skipBefore)));
    BodyDescriptor* descriptor = skipped && ReadWord(reader, &kind) ? BodyDescriptor::Create(kind) : nullptr;
    // Added before it is read, so that the failure path below frees a half-read descriptor along
    // with the finished ones.
    if (descriptor) out.PushBack(descriptor);
    if (!descriptor || !descriptor->Read(reader, version)) {
      DestroyBodyDescriptors(out);
      return false;
    }
  }
  if (!TreeIsSound(out)) {
    DestroyBodyDescriptors(out);
    return false;
  }
  return true;
}

}  // namespace physics
