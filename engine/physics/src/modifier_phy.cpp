/*
 * Ties a world object to a simulated physics object made of bodies, shapes and joints, with
 * actions that can be started on it. The descriptors, links and actions held here are the lasting
 * description; CreatePhysicsObject builds the engine's object from them and DetachPhysicsObject
 * throws it away without losing them. Enable and Deactivate switch the object, its body flags and
 * its joints together. A link is listed in m_JointsA of its base modifier and in m_JointsB of the
 * one it is attached to, and both lists must stay in step with it. BuildAutomatic makes shapes
 * from the owner's bounds or meshes.
 */
#include "enginephysics/modifier_phy.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/component.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/physicsaction.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/shapedesc.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/config/configtext.h"
#include "kernel/math/tables.h"
#include "kernel/services/materials.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "zev/geometryquery.h"
#include "zev/visualhandle.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/objectfilter.h"
#include "world/text.h"

namespace physics {

namespace {

constexpr uint32_t kColmapKind = 20;
constexpr uint32_t kVisualKind = 3;
// Needed by RayCast, and by SetApplied when the call comes from the owner.
constexpr uint32_t kOwnerRayCastFlag = 0x400;    // state flags
// Blocks SetApplied when the call does not come from the owner.
constexpr uint32_t kOwnerKeepsOff = 0x10000;     // control flags
// Makes Enable skip activation; an object that is already active stays so.
constexpr uint32_t kOwnerNoActivation = 0x4000000;

// The steps the object's component has run.
uint32_t StepCountOf(const PhysicsObject& object) { return object.GetComponent()->GetStepCount(); }


// The geometry a mesh shape is made from: the owner's collision map's,
// else the geometry its visual modifier shows (the other way round for the
// second mesh). Null when neither has one.
Zev_geometric* MeshSourceOf(Gao* owner, bool visualFirst) {
  if (!owner) return nullptr;
  Zev_geometric* colmap = nullptr;
  if (auto* cob = Modifier::As<Modifier_COB>(owner->GetModifierNoCache(kColmapKind, 0))) colmap = cob->mp_Geometry;
  Zev_geometric* visual = nullptr;
  if (Modifier* vis = owner->GetModifierNoCache(kVisualKind, 0)) {
    visual = zev::VisualHandle::FromService(vis->GetVisualMaterial(-1)).AsGeometric();
  }
  if (visualFirst) return visual ? visual : colmap;
  return colmap ? colmap : visual;
}

// The material list that goes with the mesh: the owner's visual
// modifier's own list, else its visual's; none without a visual modifier.
renderer::MaterialListHandle* MeshMaterialsOf(Gao* owner) {
  Modifier* vis = owner ? owner->GetModifierNoCache(kVisualKind, 0) : nullptr;
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  renderer::InstanceHandle* instance = vis ? vis->GetVisual() : nullptr;
  return instance && render ? render->GetInstanceMaterialList(instance) : nullptr;
}

}  // namespace

// Lays the capsule along the longest half extent, z winning ties with the others and y winning a
// tie with x. The radius is the larger of the other two. Half extents (0.3, 0.5, 1) give axis 2,
// radius 0.5 and half length 0.501. The added 0.001 keeps the length above zero for a cube, where
// it would otherwise vanish.
CapsuleFit FitCapsule(const float half[3]) {
  int axis = 2;
  if (half[0] > half[1] && half[0] > half[2])
    axis = 0;
  else if (half[1] > half[2])
    axis = 1;
  const float radius = std::max(half[(axis + 1) % 3], half[(axis + 2) % 3]);
  return {axis, radius, half[axis] - radius + 0.001f};
}

Modifier_PHY::Modifier_PHY() { mu32_Kind = kKind; }

Modifier_PHY::~Modifier_PHY() { DestroyContents(); }

ModifierKindFactory& Modifier_PHY::Factory() {
  static ModifierKindFactoryOf<Modifier_PHY> factory;
  return factory;
}

// Empties the modifier for Unregister and the destructor; a second run finds empty lists. Both
// loops work on entry 0 and end because each link takes itself off the list, so a link that failed
// to do so would loop forever.
void Modifier_PHY::DestroyContents() {
  Clear();
  while (!m_JointsA.IsEmpty()) DeleteJoint(0);
  // Links of other modifiers attached here lose their attached side.
  while (!m_JointsB.IsEmpty()) m_JointsB[0]->SetAttached(nullptr, -1, true);
}

// --- Lifecycle ---------------------------------------------------------------

void Modifier_PHY::CreateForOwner(Gao* owner) {
  mp_Owner = owner;
  DetachPhysicsObject();
  mp_PhysicsObject = PhysicsObject::Create("", 0);
  if (mp_PhysicsObject) mp_PhysicsObject->SetOwner(this);
}

// A new modifier starts with one dynamic body holding a box fitted to the owner's bounds. An
// existing modifier of another kind is handed back untouched, and a failed allocation gives null.
Modifier* Modifier_PHY::Create(void* owner, Modifier* existing) {
  Modifier_PHY* made = existing ? Modifier::As<Modifier_PHY>(existing) : new (std::nothrow) Modifier_PHY;
  if (!made) return existing;
  made->CreateForOwner(static_cast<Gao*>(owner));
  made->BuildAutomatic(kAutoBox, true, false);
  return made;
}

// Rebuilds the engine side from the stored description. Bodies come first because joints connect
// them, and the settings follow once the object is populated. With loading set, the object is left
// for a later Enable.
void Modifier_PHY::CreatePhysicsObject(bool loading) {
  DetachPhysicsObject();
  mp_PhysicsObject = PhysicsObject::Create("", 0);
  if (!mp_PhysicsObject) return;
  mp_PhysicsObject->SetOwner(this);
  for (BodyDescriptor* d : m_Descriptors) {
    // Mesh shapes find their triangles' materials in the modifier's library.
    for (CollisionShapeDesc* shape : d->m_Shapes) shape->SetGameMaterials(mp_GameMaterials);
    // Each body is created from its descriptor, and the descriptor then reads values back from it.
    d->CreateBody(mp_PhysicsObject, GetOwnerGao());
    d->ReadBack();
  }
  // Links within the object or to ready modifiers get their engine joints.
  for (JointLink* link : m_JointsA) link->CreateEngineJoint();
  for (JointLink* link : m_JointsB) link->CreateEngineJoint();
  mp_PhysicsObject->SetContactStateEnabled(mu32_ContactStateEnabled != 0);
  mp_PhysicsObject->SetTrackedBodies(m_TrackedBodies.GetData(), m_TrackedBodies.GetCount());
  mp_PhysicsObject->SetVelocityChangeThreshold(mf_VelocityChangeThreshold);
  mp_PhysicsObject->SetMovingThreshold(mf_MovingThreshold);
  mp_PhysicsObject->SetMovingHysteresis(mf_MovingHysteresis);
  mp_PhysicsObject->SetContactHoldTime(mf_ContactHoldTime);
  mp_PhysicsObject->SetSoundsEnabled(mu32_SoundsEnabled != 0);
  mp_PhysicsObject->SetWaitForImpactSound(mu32_WaitForImpactSound != 0);
  mp_PhysicsObject->SetUnstickPeriod(mf_UnstickPeriod);
  if (!loading) Enable();
}

void Modifier_PHY::DetachPhysicsObject() {
  if (!mp_PhysicsObject) return;
  // Descriptors and links let go of their engine pointers before the object is destroyed;
  // otherwise they would point at freed bodies and joints.
  for (BodyDescriptor* d : m_Descriptors) d->AttachBody(nullptr);
  for (JointLink* link : m_JointsA) link->mp_EngineJoint = nullptr;
  for (JointLink* link : m_JointsB) link->mp_EngineJoint = nullptr;
  mp_PhysicsObject->SetOwner(nullptr);
  PhysicsObject* object = mp_PhysicsObject;
  // Cleared before Destroy, so anything called back during the destruction sees a modifier without
  // an object.
  mp_PhysicsObject = nullptr;
  // Joints to other objects live in the world and go with their bodies.
  PhysicsObject::Destroy(object);
}

// The world is reached through the object, so there is none after DetachPhysicsObject.
PhysicsWorld* Modifier_PHY::GetWorld() const { return mp_PhysicsObject ? mp_PhysicsObject->GetWorld() : nullptr; }

void Modifier_PHY::SetBodiesFlag(uint32_t flag, bool on) {
  // Each body follows its own flags: the library simulates it while it is
  // applied, enabled and simulated.
  for (BodyDescriptor* d : m_Descriptors)
    if (PhysicsBody* body = d->GetBody()) body->SetBodyFlag(flag, on);
}

void Modifier_PHY::SetJointsOn(bool on) {
  for (JointLink* link : m_JointsA) on ? link->CreateEngineJoint() : link->ReleaseEngineJoint();
  for (JointLink* link : m_JointsB) on ? link->CreateEngineJoint() : link->ReleaseEngineJoint();
}

// Activates the object, then its bodies, then the joints between them. Deactivate undoes this in
// the reverse order.
void Modifier_PHY::Enable() {
  if (!mp_PhysicsObject) return;
  Gao* owner = GetOwnerGao();
  if (!(owner && (owner->mu32_ControlFlags & kOwnerNoActivation))) mp_PhysicsObject->SetActive(true);
  // Activation may have been withheld by the owner's flag, in which case bodies and joints stay as
  // they are.
  if (!mp_PhysicsObject->IsActive()) return;
  SetBodiesFlag(kBodyEnabled, true);
  SetJointsOn(true);
}

void Modifier_PHY::Deactivate() {
  if (!mp_PhysicsObject || !mp_PhysicsObject->IsActive()) return;
  SetJointsOn(false);
  SetBodiesFlag(kBodyEnabled, false);
  mp_PhysicsObject->SetActive(false);
}

// Refreshes the skeleton and linked objects first, since the sync that follows uses them, and
// enables last so that simulation resumes from matched owner and bodies.
void Modifier_PHY::Reset() {
  RefreshSkeleton();
  for (BodyDescriptor* d : m_Descriptors) d->ReloadLinkedObjects();
  if (mp_PhysicsObject) mp_PhysicsObject->SetActivationStep(StepCountOf(*mp_PhysicsObject));
  SyncOwnerToBodies();
  Enable();
}

void Modifier_PHY::Reinit() {
  Modifier::Reinit();
  Reset();
}

// Drops bodies, actions, materials and sounds and puts the contact settings back to their
// defaults. BuildAutomatic relies on it for a fresh start, while DestroyContents goes on to empty
// the joint lists.
void Modifier_PHY::Clear() {
  RefreshSkeleton();
  if (mp_PhysicsObject)
    if (PhysicsWorld* world = GetWorld()) world->RemoveRunningActionsOf(this);
  DetachPhysicsObject();
  while (!m_Descriptors.IsEmpty()) RemoveBody(0);
  while (!m_Actions.IsEmpty()) RemoveAction(0);
  mu32_ContactStateEnabled = 0;
  m_TrackedBodies.Clear();
  mf_VelocityChangeThreshold = 1.0f;
  mf_MovingThreshold = 0.3f;
  mf_MovingHysteresis = 0.2f;
  mf_ContactHoldTime = 0.5f;
  mu32_SoundsEnabled = mu32_WaitForImpactSound = 0;
  TakeGameMaterials(nullptr);
  TakeMeshMaterials(nullptr);
  for (uint32_t i = 0; i < kSoundSlots; ++i) {
    // Key and kind are cleared before the call, because ReloadSound decides from them whether to
    // request a new sound.
    m_SoundKeys[i] = big::InvalidKey;
    mu32_SoundKinds[i] = 0;
    ReloadSound(i, false);  // gives the sound back and asks for none
  }
}

// Releases what the slot holds, then requests the sound its key and kind describe. An invalid key,
// a zero kind or an absent service leaves the slot empty.
void Modifier_PHY::ReloadSound(uint32_t slot, bool immediate) {
  if (slot >= kSoundSlots) return;
  world::TextSoundInterface* sounds = world::g_pTextSounds.Get();
  if (void* held = mp_Sounds[slot]) {
    mp_Sounds[slot] = nullptr;
    if (sounds) sounds->ReleaseSound(held);
  }
  const big::Key key = m_SoundKeys[slot];
  loa::Interface* preloader = loa::g_pInterface;
  if (key == 0 || key == big::InvalidKey || mu32_SoundKinds[slot] == 0 || !sounds || !preloader) return;
  // The loader is given the slot's address to fill, so the sound may arrive after this call
  // returns. With immediate set, the pending requests are processed at once.
  preloader->RequestLoad(key, &mp_Sounds[slot], sounds->GetSoundLoader(), 0, mu32_SoundKinds[slot], true,
                         big::InvalidKey);
  if (immediate) preloader->ProcessRequests();
}

void Modifier_PHY::SetFloat(uint64_t key, float value) {
  if (mp_PhysicsObject) mp_PhysicsObject->NotifyOwnerItems(static_cast<uint32_t>(key), value);
}

// Starts at most one action. The random selector draws among those marked selectable; any other
// value is matched against the action ids, and the first match wins.
void Modifier_PHY::NotifyItems(uint32_t selector, float value) {
  PhysicsAction* taken = nullptr;
  if (selector == kNotifyRandomSelectable) {
    uint32_t selectable = 0;
    for (PhysicsAction* action : m_Actions) selectable += action->mu32_Selectable != 0;
    // Also protects the modulo below from a zero divisor.
    if (selectable == 0) return;
    uint32_t pick = mth::FastRandom::Next() % selectable;
    for (PhysicsAction* action : m_Actions)
      if (action->mu32_Selectable != 0 && pick-- == 0) {
        taken = action;
        break;
      }
  } else {
    for (PhysicsAction* action : m_Actions)
      if (static_cast<uint32_t>(action->mi32_Id) == selector) {
        taken = action;
        break;
      }
  }
  if (taken) taken->Start(value);
}

// Swaps the held library, releasing the old one and adding a reference to the new. Passing the
// same library changes nothing, so it is not released while still in use. Null just lets go.
void Modifier_PHY::TakeGameMaterials(GameMaterialLibrary* library) {
  if (library == mp_GameMaterials) return;
  if (mp_GameMaterials) GameMaterialLibrary::Release(mp_GameMaterials);
  mp_GameMaterials = library;
  if (library && loa::g_pInterface) loa::g_pInterface->AddRef(library);
}

void Modifier_PHY::TakeMeshMaterials(renderer::MaterialListHandle* list) {
  if (list == mp_MeshMaterials) return;
  materials::ServicesInterface* lists = materials::g_pServices.Get();
  if (mp_MeshMaterials && lists) lists->ReleaseMaterialList(mp_MeshMaterials);
  // The new list is stored only after a reference has been added, so a missing service leaves the
  // pointer null and not unowned.
  mp_MeshMaterials = nullptr;
  if (!list || !lists || !loa::g_pInterface) return;
  loa::g_pInterface->AddRef(list);
  mp_MeshMaterials = list;
}

void Modifier_PHY::Unregister(bool destroy) {
  // A false result keeps all contents, since the object is still wanted elsewhere.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  DestroyContents();
  Modifier::Unregister(destroy);
}

// Copies the description, not the engine's object: the copy gets cloned descriptors, links and
// actions and then builds bodies of its own. An existing modifier of another kind is returned
// unchanged.
Modifier* Modifier_PHY::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier_PHY* copy = existing ? Modifier::As<Modifier_PHY>(existing) : new (std::nothrow) Modifier_PHY;
  if (!copy) return existing;
  copy->mp_Owner = newOwner;
  CopyBaseTo(newOwner, copy);
  copy->DetachPhysicsObject();
  // The original's skeleton modifier belongs to its own owner and must not be shared with the
  // copy.
  copy->mp_SkeletonModifier = nullptr;
  copy->TakeGameMaterials(mp_GameMaterials);
  copy->TakeMeshMaterials(mp_MeshMaterials);
  for (uint32_t i = 0; i < kSoundSlots; ++i) {
    copy->m_SoundKeys[i] = m_SoundKeys[i];
    copy->mu32_SoundKinds[i] = mu32_SoundKinds[i];
    copy->ReloadSound(i, true);
  }
  copy->mu32_ContactStateEnabled = mu32_ContactStateEnabled;
  copy->m_TrackedBodies = m_TrackedBodies;
  copy->mf_VelocityChangeThreshold = mf_VelocityChangeThreshold;
  copy->mf_MovingThreshold = mf_MovingThreshold;
  copy->mf_MovingHysteresis = mf_MovingHysteresis;
  copy->mf_ContactHoldTime = mf_ContactHoldTime;
  copy->mu32_SoundsEnabled = mu32_SoundsEnabled;
  copy->mu32_WaitForImpactSound = mu32_WaitForImpactSound;
  copy->mf_UnstickPeriod = mf_UnstickPeriod;
  copy->mu32_Reserved = mu32_Reserved;
  for (BodyDescriptor* d : m_Descriptors)
    if (BodyDescriptor* clone = d->Clone()) copy->m_Descriptors.PushBack(clone);
  // Links from m_JointsA alone are duplicated. Those in m_JointsB belong to other modifiers, which
  // copy them with their own base side.
  for (JointLink* link : m_JointsA) link->Duplicate(copy);
  for (PhysicsAction* action : m_Actions) action->Clone(copy);
  // Comes last, because it walks the finished descriptors and links and passes on the settings
  // copied above.
  copy->CreatePhysicsObject(false);
  return copy;
}

// --- Automatic construction ---------------------------------------------------

uint32_t Modifier_PHY::BuildAutomatic(uint32_t shapeKind, bool rebuild, bool secondMesh) {
  Gao* owner = GetOwnerGao();
  if (rebuild) {
    Clear();
    CreateForOwner(owner);
    if (BodyDescriptor* d = BodyDescriptor::Create(BodyDescriptor::kDynamic)) {
      d->CreateBody(mp_PhysicsObject, owner);
      AddBody(d);
    }
  }
  BodyDescriptor* target = m_Descriptors.IsEmpty() ? nullptr : m_Descriptors[m_Descriptors.GetCount() - 1];

  // Used when the owner has no volume or its box is flat on some axis: a unit cube at the origin,
  // so that no shape gets a zero size.
  mth::Vector3 centre, half{0.5f, 0.5f, 0.5f};
  if (BoundingVolume* volume = owner ? owner->GetBoundingVolume() : nullptr) {
    CenterHalf ch;
    volume->GetCenterHalf(ch);
    if (ch.t_Half.x != 0.0f && ch.t_Half.y != 0.0f && ch.t_Half.z != 0.0f) {
      centre = ch.t_Center;
      half = ch.t_Half;
    }
  }
  mth::Matrix44 place = mth::Matrix44::Identity();
  // Translation sits in the fourth row, so the capsule turns below, which write rows 0 to 2, leave
  // it in place.
  place.m[3][0] = centre.x, place.m[3][1] = centre.y, place.m[3][2] = centre.z;

  uint32_t result = kBuilt;
  CollisionShapeDesc* shape = nullptr;
  CollisionShapeDesc* second = nullptr;
  switch (shapeKind) {
    case kAutoSphere:
      if ((shape = CollisionShapeDesc::Create(CollisionShapeDesc::kSphere, target)))
        shape->mf_Radius = std::max({half.x, half.y, half.z});
      break;
    case kAutoBox:
      if ((shape = CollisionShapeDesc::Create(CollisionShapeDesc::kBox, target))) shape->m_halfExtents = half;
      break;
    case kAutoCapsule: {
      const float h[3] = {half.x, half.y, half.z};
      const CapsuleFit fit = FitCapsule(h);
      const int axis = fit.axis;
      if ((shape = CollisionShapeDesc::Create(CollisionShapeDesc::kCapsule, target))) {
        shape->mf_Radius = fit.radius;
        shape->mf_HalfHeight = fit.halfLength;
        // The capsule's own axis is y: x turns it a quarter about z, z a
        // quarter about x.
        if (axis == 0) {
          // Row 1 is where the capsule's y axis goes: here (-1, 0, 0), along x. For axis 2 it
          // becomes (0, 0, 1), along z.
          place.m[0][0] = 0, place.m[0][1] = 1, place.m[1][0] = -1, place.m[1][1] = 0;
        } else if (axis == 2) {
          place.m[1][1] = 0, place.m[1][2] = 1, place.m[2][1] = -1, place.m[2][2] = 0;
        }
      }
      break;
    }
    case kAutoMesh:
      if (Zev_geometric* source = MeshSourceOf(owner, false)) {
        if ((shape = CollisionShapeDesc::Create(CollisionShapeDesc::kVisualMesh, target))) {
          shape->SetResource(source, true);
          // Mesh points already stand in the owner's space, so the offset to the centre of the
          // bounds must not be added.
          place = mth::Matrix44::Identity();
        }
        TakeMeshMaterials(MeshMaterialsOf(owner));
      } else {
        result = kNoMeshSource;
      }
      break;
    default: break;
  }
  if (secondMesh) {
    if (Zev_geometric* source = MeshSourceOf(owner, true)) {
      if ((second = CollisionShapeDesc::Create(CollisionShapeDesc::kVisualMesh, target)))
        second->SetResource(source, true);
      TakeMeshMaterials(MeshMaterialsOf(owner));
    } else {
      result = kNoMeshSource;
    }
  }
  // The default game-material library named by the configuration.
  const big::Key libraryKey = CFG_GetKey("GMAT_DefaultLibrary");
  if (libraryKey != big::InvalidKey && libraryKey != 0 && loa::g_pInterface) {
    // Taken before the loop below, so the new shapes are given this library and not the earlier
    // one.
    if (auto* library = static_cast<GameMaterialLibrary*>(loa::g_pInterface->GetObject(libraryKey)))
      TakeGameMaterials(library);
  }
  for (CollisionShapeDesc* made : {shape, second}) {
    if (!made) continue;
    // Without a body to take it, the shape has no owner and is freed here. Otherwise the
    // descriptor's list holds it from the push onwards.
    if (!target) {
      delete made;
      continue;
    }
    // The placement was worked out for the first shape; the second mesh stays in the owner's own
    // frame.
    made->m_transformInBody = made == shape ? place : mth::Matrix44::Identity();
    made->SetGameMaterials(mp_GameMaterials);
    target->m_Shapes.PushBack(made);
    // Transform and materials are set by now, so the engine shape is created with them, and the
    // body is then updated for its new shape.
    if (target->GetBody()) {
      made->CreatePhysicsShape();
      target->ApplyToBody();
    }
  }

  Enable();
  // A missing mesh ends the call here. Shapes that could be made have been added and enabled, but
  // the groups below are not assigned.
  if (result != kBuilt) return result;
  // Layer 1 for bodies built from bounds; with a second mesh, 13 for that
  // mesh and 12 for the others.
  for (BodyDescriptor* d : m_Descriptors)
    for (CollisionShapeDesc* s : d->m_Shapes) {
      s->mu32_RayCastWord1 = 24;
      s->SetCollisionGroup(s == second ? 13 : (secondMesh ? 12 : 1));
      s->ApplySettings();
    }
  return kBuilt;
}

// Rank of this modifier among those of its kind on the owner, or -1 if it is not found.
// ReplaceObject uses it to pick the matching modifier on another object.
int32_t Modifier_PHY::IndexOnOwner() const {
  Gao* owner = GetOwnerGao();
  if (!owner) return -1;
  for (uint32_t i = 0;; ++i) {
    Modifier* m = owner->GetModifierNoCache(kKind, i);
    if (!m) return -1;
    if (m == this) return static_cast<int32_t>(i);
  }
}

// --- Bodies, links and actions -----------------------------------------------

void Modifier_PHY::DeleteJoint(uint32_t index) {
  if (index >= m_JointsA.GetCount()) return;
  JointLink* link = m_JointsA[index];
  // The list entry must not be erased here as well, or the next link would be lost.
  delete link;  // unlinks itself from both lists
}

void Modifier_PHY::ListBaseLink(JointLink* link) { m_JointsA.PushBack(link); }

void Modifier_PHY::UnlistBaseLink(JointLink* link) {
  for (uint32_t i = 0; i < m_JointsA.GetCount(); ++i)
    if (m_JointsA[i] == link) {
      // Base links keep their order, since DeleteJoint addresses them by index. UnlistAttachedLink
      // swaps in the last entry instead and does not keep order.
      m_JointsA.EraseAt(m_JointsA.begin() + i);
      return;
    }
}

void Modifier_PHY::ListAttachedLink(JointLink* link) { m_JointsB.PushBack(link); }

void Modifier_PHY::UnlistAttachedLink(JointLink* link) {
  for (uint32_t i = 0; i < m_JointsB.GetCount(); ++i)
    if (m_JointsB[i] == link) {
      m_JointsB.RemoveSwapLast(m_JointsB.begin() + i);
      return;
    }
}

// The modifier owns the action from here on: RemoveAction deletes it. Null is ignored.
void Modifier_PHY::AddAction(PhysicsAction* action) {
  if (action) m_Actions.PushBack(action);
}

void Modifier_PHY::RemoveAction(uint32_t index) {
  if (index >= m_Actions.GetCount()) return;
  delete m_Actions[index];
  m_Actions.EraseAt(m_Actions.begin() + index);
}

// --- Frame -----------------------------------------------------------------------

BodyDescriptor* Modifier_PHY::ParentOf(const BodyDescriptor& d) const {
  // A negative index means the body has no parent.
  return d.mi32_ParentIndex >= 0 ? GetDescriptor(static_cast<uint32_t>(d.mi32_ParentIndex)) : nullptr;
}

void Modifier_PHY::SyncBeforeStep(float dt) {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  Skeleton* skeleton = GetSkeleton();
  // Skeleton and parent are looked up anew for each pass and handed down, so descriptors need no
  // pointer to either.
  for (BodyDescriptor* d : m_Descriptors) d->SyncBeforeStep(dt, owner, skeleton, ParentOf(*d));
}

void Modifier_PHY::SyncAfterStep() {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  Skeleton* skeleton = GetSkeleton();
  for (BodyDescriptor* d : m_Descriptors) d->SyncAfterStep(owner, skeleton, ParentOf(*d));
}

void Modifier_PHY::SyncOwnerToBodies() {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  Skeleton* skeleton = GetSkeleton();
  for (BodyDescriptor* d : m_Descriptors) d->SyncOwnerToBody(owner, skeleton);
}

// --- Queries and switches ----------------------------------------------------

bool Modifier_PHY::GetWorldExtents(mth::Vector3* relMin, mth::Vector3* relMax, mth::Vector3* min, mth::Vector3* max) {
  // Asked of a modifier without a body: no bounds.
  PhysicsBody* body = m_Descriptors.IsEmpty() ? nullptr : m_Descriptors[0]->GetBody();
  if (!body) return false;
  float b[6];
  body->GetBounds(b);
  const mth::Vector3 lo{b[0], b[1], b[2]}, hi{b[3], b[4], b[5]};
  const mth::Vector3 c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  if (relMin) *relMin = {lo.x - c.x, lo.y - c.y, lo.z - c.z};
  if (relMax) *relMax = {hi.x - c.x, hi.y - c.y, hi.z - c.z};
  if (min) *min = lo;
  if (max) *max = hi;
  return true;
}

// The owner's flags can veto the change, and the test differs with the source of the call. A
// modifier without an owner is not held back.
void Modifier_PHY::SetApplied(bool on, uint32_t fromOwner) {
  Gao* owner = GetOwnerGao();
  if (owner) {
    if (fromOwner ? !(owner->mu32_StateFlags & kOwnerRayCastFlag) : (owner->mu32_ControlFlags & kOwnerKeepsOff) != 0)
      return;
  }
  SetBodiesFlag(kBodyApplied, on);
  const float zero[3] = {0, 0, 0};
  for (BodyDescriptor* d : m_Descriptors) {
    PhysicsBody* body = d->GetBody();
    // Simulated bodies that ignore impulses are brought to rest on either switch, so speed from
    // before does not carry on.
    if (body && body->IsSimulated() && body->IgnoresImpulses()) {
      body->SetLinearVelocity(zero, false);
      body->SetAngularVelocity(zero, false);
    }
  }
  // Restarts the count of steps since activation, on the way in only.
  if (on && mp_PhysicsObject) mp_PhysicsObject->SetActivationStep(StepCountOf(*mp_PhysicsObject));
}

// Points links that were attached to the old object at the replacement, choosing the modifier with
// the same rank as this one and keeping the part number. Without a replacement or a match, the
// link loses its attached side.
void Modifier_PHY::ReplaceObject(Gao* old, Gao* replacement) {
  const int32_t rank = IndexOnOwner();
  for (uint32_t i = 0; i < m_JointsA.GetCount(); ++i) {
    JointLink* link = m_JointsA[i];
    if (link->mp_AttachedOwner != old) continue;
    Modifier_PHY* target = replacement && rank >= 0 ? Modifier::As<Modifier_PHY>(replacement->GetModifierNoCache(
                                                          kKind, static_cast<uint32_t>(rank)))
                                                    : nullptr;
    link->SetAttached(target, link->mi32_AttachedPart, true);
  }
}

// Shapes are numbered straight through all bodies. With bodies of 2 and 3 shapes, index 3 passes
// the first body, leaves 1 and gives the second body's shape 1. RayCast stores its part index in
// the same numbering.
CollisionShapeDesc* Modifier_PHY::GetShapeByIndex(int32_t index) const {
  if (index < 0) return nullptr;
  uint32_t left = static_cast<uint32_t>(index);
  for (BodyDescriptor* d : m_Descriptors) {
    if (left < d->m_Shapes.GetCount()) return d->m_Shapes[left];
    left -= d->m_Shapes.GetCount();
  }
  return nullptr;
}

// Tests the segment against each shape's geometry and keeps the nearest hit, including one already
// in the result from another modifier. The caller must pass a RayCastResult. Returns true only if
// this modifier improved on it.
bool Modifier_PHY::RayCast(const mth::Vector3& from, const mth::Vector3& to, void* resultWord, void*) {
  // Only visual-mesh shapes answer rays: the primitive shapes of the bodies
  // never do.
  auto* result = static_cast<RayCastResult*>(resultWord);
  Gao* owner = GetOwnerGao();
  if (!result || !owner || !(owner->mu32_StateFlags & kOwnerRayCastFlag) || !(mu32_Flags & kApplied)) return false;
  // The remembered element and triangle index into another modifier's geometry, so they are
  // dropped before being used as hints here.
  if (result->mp_LastColmap != this) {
    result->mp_LastColmap = nullptr;
    result->mi32_LastElement = result->mi32_LastTriangle = -1;
  }
  if (!mp_PhysicsObject) return false;
  const Transform& frame = owner->GetGlobalMatrix();
  const mth::Vector3 direction = to - from;
  bool any = false;
  int32_t index = -1;
  for (BodyDescriptor* d : m_Descriptors) {
    for (CollisionShapeDesc* shape : d->m_Shapes) {
      // Counted before the shape can be skipped, so the number still fits GetShapeByIndex.
      ++index;
      Zev_geometric* geometry = shape->GetGeometry();
      if (!geometry || !shape->GetPhysicsShape() || !d->GetBody()) continue;
      zev::GeometryRay ray;
      ray.mf_Distance = direction.Length();
      // Only a hit nearer than one already found counts.
      if (result->mp_HitModifier && result->mf_HitDistance < ray.mf_Distance) ray.mf_Distance = result->mf_HitDistance;
      if (result->mu32_Flags & RayCastResult::kStopAtFirstHit) ray.mu8_Flags |= zev::GeometryRay::kFirstHit;
      zev::GeometryHint hint;
      hint.mi_Element = result->mi32_LastElement;
      hint.mi_Triangle = result->mi32_LastTriangle;
      if (!zev::GeometryQuery::RayCast(*geometry, frame, from, direction, ray, hint, nullptr)) continue;
      const int32_t element = hint.mi_Element;
      result->m_HitPoint = ray.m_Point;
      result->m_HitNormal = ray.m_Normal;
      result->mf_HitDistance = ray.mf_Distance;
      result->mai32_HitIndex[0] = element;
      result->mai32_HitIndex[1] = hint.mi_Triangle;
      result->mp_HitModifier = this;
      result->mp_HitPart = shape->GetPhysicsShape();
      result->mi32_PartIndex = index;
      const zev::GeometryView view = zev::GeometryQuery::View(*geometry);
      // The element is checked against the view's range before its material is read; outside it
      // the tag is -1.
      result->mi32_ElementTag = element >= 0 && static_cast<uint32_t>(element) < view.mu32_ElementCount
                                    ? view.mp_Elements[element].mu16_Material
                                    : -1;
      // Cleared so that materials from an earlier, farther hit are not taken for this one's.
      result->mp_GameMaterial = nullptr;
      result->mp_SoundMaterial = nullptr;
      result->mp_LastColmap = this;
      result->mi32_LastElement = element;
      result->mi32_LastTriangle = hint.mi_Triangle;
      any = true;
    }
  }
  return any;
}

}  // namespace physics
