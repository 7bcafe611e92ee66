// The physics modifier's resource (".mtn"): the reader, the resolution of
// references once the world is loaded, and the script names.
#include <new>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/motionscripts.h"
#include "enginephysics/physicsaction.h"
#include "enginephysics/shapedesc.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"

namespace physics {

void Modifier_PHY::RegisterAILibrary() {
  if (MotionScriptInterface* scripts = g_pMotionScripts.Get()) scripts->RegisterLibrary(kKind);
}

// True means that the request was passed on, not that the file was good; ReadFile decides that
// later by returning a modifier or null.
bool Modifier_PHY::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  loa::RequestOwnedLoad(key, slot, &Modifier_PHY::ReadFile, owner, ownerKey);
  return true;
}

void* Modifier_PHY::ReadFile(const big::Key* key) {
  if (!key) return nullptr;
  Modifier_PHY* phy = new (std::nothrow) Modifier_PHY;
  if (!phy) return nullptr;
  // Made empty for its owner; the file fills it.
  phy->mp_Owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
  StreamReader reader;
  big::FileHeader header;
  bool ok = false;
  if (phy->BeginLoad(*key, reader, header)) {
    // Stream position just past the payload. ReadBody measures every count and skip against it, so
    // a damaged count cannot lead into whatever follows the record.
    const uint32_t end = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    // The kind is tested first, so a record of another kind is never parsed as this layout.
    // EndLoad runs whether or not the body was accepted.
    ok = phy->mu32_Kind == kKind && phy->ReadBody(reader, header.GetVersion(), header.GetVersion(), end);
    EndLoad(reader);
  }
  if (!ok) {
    APP_Log("Physics %08X refused: damaged or cut short", *key);
    phy->Unregister(true);
    return nullptr;
  }
  return phy;
}

// The order of the version tests is the file layout, so a new field must go in at its place in the
// stream, not at the end of the matching version block. Fields that a version lacks keep the
// values they had. A false return can leave the modifier partly filled, and ReadFile then discards
// it.
bool Modifier_PHY::ReadBody(StreamReader& reader, uint32_t v, uint32_t fileVersion, uint32_t end) {
  ResourceStream* stream = reader.GetStream();
  if (!stream) return false;
  // Gives 0 once the stream has passed the end. Plain unsigned subtraction with end 100 and
  // position 104 would give 4294967292 and let every later check through.
  const auto left = [&]() -> uint32_t { return stream->Tell() < end ? end - stream->Tell() : 0; };
  const auto word = [&](void* out, const char* field) { return left() >= 4 && reader.Read32(out, field) == 4; };
  const auto skip = [&](uint32_t n) { return left() >= n && stream->Skip(static_cast<int32_t>(n)); };

  if (v <= 14 && !skip(4)) return false;
  if (v > 2) {
    if (!word(&m_GameMaterialsKey, "gameMaterials")) return false;
  }
  if (v > 12 && !word(&m_VisualKey, "visual")) return false;
  if (v > 34) {
    uint32_t n = 0;
    // The count is compared by division because n * 4 can wrap: 0x40000000 entries would come out
    // as 0 bytes. With 12 bytes left, at most 3 entries are accepted.
    if (!word(&mu32_ContactStateEnabled, "wordA") || !word(&n, "indexCount") || n > left() / 4 ||
        !m_TrackedBodies.Resize(n, 0))
      return false;
    for (uint32_t& index : m_TrackedBodies)
      if (!word(&index, "index")) return false;
  }
  if (v > 40 && !word(&mf_VelocityChangeThreshold, "value1")) return false;
  if (v > 34) {
    if (!word(&mf_MovingThreshold, "value2") || !word(&mf_MovingHysteresis, "value3") ||
        !word(&mf_ContactHoldTime, "value4") || !word(&mu32_SoundsEnabled, "value5"))
      return false;
    for (uint32_t i = 0; i < kSoundSlots; ++i)
      if (!word(&m_SoundKeys[i], "soundKey") || !word(&mu32_SoundKinds[i], "soundParameter")) return false;
  }
  if (v > 41 && !word(&mu32_WaitForImpactSound, "wordB")) return false;
  if (v > 55 && !word(&mf_UnstickPeriod, "wordC")) return false;

  // Bodies: older layouts store 8 bytes (and on the oldest files 64 more)
  // before each kind word.
  uint32_t bodyCount = 0;
  if (!word(&bodyCount, "bodyCount")) return false;
  // Version 10 gets 72 bytes, versions 11 to 17 get 8, and all others get none.
  const uint32_t gap = v > 9 && v <= 17 ? (fileVersion <= 10 ? 72u : 8u) : 0u;
  DynamicArray<BodyDescriptor*> bodies;
  // The body reader is not told where the record ends, so the position is checked afterwards.
  // Until AddBody takes them, the bodies belong to this local list and must be destroyed here on
  // failure.
  if (!ReadBodyDescriptors(reader, v, bodyCount, bodies, gap) || stream->Tell() > end) {
    DestroyBodyDescriptors(bodies);
    return false;
  }
  for (BodyDescriptor* d : bodies) AddBody(d);
  bodies.Clear();

  // Steps over per-body data that is not kept. In version 12, two bodies with 1 and 3 shapes take
  // 8 and 16 bytes. Versions 5 to 9 store their own count, and version 5 has no leading word per
  // body.
  if (v > 4 && v <= 14) {
    uint32_t count = m_Descriptors.GetCount();
    if (v <= 9 && (!word(&count, "legacyCount") || count > left() / 4)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (v > 5 && !skip(4)) return false;
      const BodyDescriptor* d = GetDescriptor(i);
      if (d && !skip(4 * d->m_Shapes.GetCount())) return false;
    }
  }

  // Joints: a type word, then at least the key and both part words.
  uint32_t jointCount = 0;
  // Four words make 16 bytes, so 40 bytes left allow at most 2 joints.
  if (!word(&jointCount, "jointCount") || jointCount > left() / 16) return false;
  for (uint32_t i = 0; i < jointCount; ++i) {
    uint32_t type = 0;
    if (!word(&type, "jointType")) return false;
    JointLink* link = JointLink::Create(type);
    if (!link) return false;
    // On success nothing here keeps the link, so Read must hand it to the modifier it is given. On
    // failure the link is deleted here.
    if (!link->Read(reader, this, v) || stream->Tell() > end) {
      delete link;
      return false;
    }
  }

  if (v > 25) {
    uint32_t actionCount = 0;
    // An action takes at least its id and its settings count.
    if (!word(&actionCount, "actionCount") || actionCount > left() / 8) return false;
    for (uint32_t i = 0; i < actionCount; ++i) {
      PhysicsAction* action = PhysicsAction::Create(this);
      if (!action) return false;
      // Added before it is loaded, so an action that fails halfway already belongs to the modifier
      // and is not deleted here.
      AddAction(action);
      if (!action->Load(reader, v, left())) return false;
    }
  }
  if (v < 23)
    mu32_Reserved = 1;
  else if (!word(&mu32_Reserved, "wordD"))
    return false;
  // Only a whole file asks for anything: a refused one leaves no request
  // pointing into the modifier it destroys.
  if (m_GameMaterialsKey != 0 && m_GameMaterialsKey != big::InvalidKey)
    loa::RequestOwnedLoad(m_GameMaterialsKey, &mp_GameMaterials, &GameMaterialLibrary::Load, this, big::InvalidKey);
  for (BodyDescriptor* d : m_Descriptors) {
    for (CollisionShapeDesc* shape : d->m_Shapes) shape->RequestResource();
    d->ReloadSound();
  }
  for (uint32_t i = 0; i < kSoundSlots; ++i) ReloadSound(i, false);
  return true;
}

// The physics object is created last, after the links, the bodies' linked objects and the skeleton
// have been looked up. Links are resolved from their base side, so m_JointsB is not walked.
void Modifier_PHY::ResolveReferences() {
  for (JointLink* link : m_JointsA) link->ResolveAttached();
  for (BodyDescriptor* d : m_Descriptors) d->ReloadLinkedObjects();
  RefreshSkeleton();
  CreatePhysicsObject(true);
}

}  // namespace physics
