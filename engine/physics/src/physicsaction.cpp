/*
 * Loads, times and applies actions, each a set of property changes for chosen bodies of one
 * physics modifier. Start either applies an action at once or puts it on the world's running list.
 * From there Update waits for the timer to run out or for a suspended part to wake, then applies
 * the action and takes it off the list. Parts are named by their position in the modifier's body
 * list, so an action depends on that order. An action owns its settings records and must leave the
 * running list before it is destroyed.
 */
#include "enginephysics/physicsaction.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/math/tables.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace physics {

namespace {

// Reads within a byte budget; every count is checked against what is left
// before anything is sized by it.
struct ActionRecordReader {
  StreamReader& reader;
  uint32_t left;
  bool Word(void* out, const char* field) {
    if (left < 4 || reader.Read32(out, field) != 4) return false;
    // The budget is charged only after a full read.
    left -= 4;
    return true;
  }
  bool Skip(uint32_t n) {
    ResourceStream* stream = reader.GetStream();
    if (left < n || !stream || !stream->Skip(static_cast<int32_t>(n))) return false;
    left -= n;
    return true;
  }
  // The count is checked before the resize, so a damaged count cannot cause a huge allocation. On
  // failure the array may be partly filled, and the callers then refuse the whole record.
  bool List(DynamicArray<uint32_t>& out, const char* field) {
    uint32_t n = 0;
    if (!Word(&n, field) || n > left / 4 || !out.Resize(n, 0)) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (!Word(&out[i], field)) return false;
    return true;
  }
};

}  // namespace

// Assigning a fresh object restores the member defaults but would also lose the owner, so that
// pointer is carried across.
void PhysicsPartSettings::Reset() {
  PhysicsAction* owner = mp_Owner;
  m_Parts.Clear();
  *this = PhysicsPartSettings();
  mp_Owner = owner;
}

// Takes its own copy of the budget, so the caller has to work out from the stream position how
// much was used. A version 48 record with two parts is 52 bytes: 12 for the list, 4 for the motion
// mode, 8 each for the strength, damping, group and transition pairs, and 4 for the time.
bool PhysicsPartSettings::Load(StreamReader& reader, uint32_t v, uint32_t limit) {
  Reset();
  ActionRecordReader in{reader, limit};
  if (!in.List(m_Parts, "settings->parts")) return false;
  // Version 32 alone has this extra block. The product d * 4 cannot overflow, because d was just
  // limited to a quarter of what is left.
  if (v == 32) {
    uint32_t d = 0;
    if (!in.Skip(12) || !in.Word(&d, "settings->skipped") || d > in.left / 4 || !in.Skip(d * 4)) return false;
  }
  if (v <= 47 && !in.Skip(12)) return false;
  if (!in.Word(&mi32_MotionMode, "settings->motionMode")) return false;
  if (v > 26 && !(in.Word(&mf_JointStrength, "settings->jointStrength") && in.Word(&mf_Mass, "settings->mass")))
    return false;
  if (v > 47 && !(in.Word(&mf_Damping1, "settings->damping1") && in.Word(&mf_Damping2, "settings->damping2")))
    return false;
  if (v > 30 && !(in.Word(&mu32_SetGroup, "settings->setGroup") && in.Word(&mi32_Group, "settings->group")))
    return false;
  if (v <= 28) {
    if (!in.Skip(8)) return false;
  } else if (!(in.Word(&mi32_TransitionMode, "settings->transitionMode") &&
               in.Word(&mu32_TransitionTarget, "settings->transitionTarget"))) {
    return false;
  }
  return in.Word(&mf_TransitionTime, "settings->transitionTime");
}

namespace {

// 1 / |time|; a time of 0 finishes at the first step.
float TransitionRate(float time) {
  // The sign is dropped, so times of 0.5 and -0.5 both give a rate of 2.
  const float t = std::fabs(time);
  return t > 0.0f ? 1.0f / t : std::numeric_limits<float>::max();
}

}  // namespace

// The new action is not yet in the owner's list; the caller has to pass it to AddAction.
PhysicsAction* PhysicsAction::Create(Modifier_PHY* owner) { return new (std::nothrow) PhysicsAction(owner); }

// The world's running list holds plain pointers, so the action is taken off it before its memory
// goes. The owner must still be alive at this point.
PhysicsAction::~PhysicsAction() {
  if (PhysicsWorld* world = mp_Owner ? mp_Owner->GetWorld() : nullptr) world->RemoveRunningAction(this);
  Reset();
}

void PhysicsAction::Reset() {
  mi32_Id = -1;
  mu32_Selectable = mu32_Notify = mu32_Timed = mu32_RandomTime = 0;
  // Update counts down only above 0, so a negative timer means that no countdown is active.
  mf_Timer = -1.0f;
  mu32_SuspendParts = 0;
  m_PartList.Clear();
  for (PhysicsPartSettings* s : m_Settings) delete s;
  m_Settings.Clear();
}

bool PhysicsAction::Load(StreamReader& reader, uint32_t v, uint32_t limit) {
  Reset();
  ActionRecordReader in{reader, limit};
  if (!in.Word(&mi32_Id, "action->id")) return false;
  if (v > 26 && !in.Word(&mu32_Selectable, "action->selectable")) return false;
  if (v > 36 && !in.Word(&mu32_Notify, "action->notify")) return false;
  if (v > 32 && !(in.Word(&mu32_Timed, "action->timed") && in.Word(&mu32_RandomTime, "action->randomTime") &&
                  in.Word(&mu32_SuspendParts, "action->suspendParts") && in.List(m_PartList, "action->parts")))
    return false;
  uint32_t m = 0;
  // A settings record takes at least its part count and its motion mode.
  if (!in.Word(&m, "action->settingsCount") || m > in.left / 8 || !m_Settings.Reserve(m)) return false;
  for (uint32_t i = 0; i < m; ++i) {
    PhysicsPartSettings* s = new (std::nothrow) PhysicsPartSettings;
    if (!s) return false;
    s->mp_Owner = this;
    // Stored before it is loaded, so that a record failing halfway is still freed by Reset.
    m_Settings.PushBack(s);
    ResourceStream* stream = reader.GetStream();
    const uint32_t before = stream->Tell();
    if (!s->Load(reader, v, in.left)) return false;
    // Charges this budget with what the record really consumed, as its own reader counted on a
    // separate copy.
    in.left -= stream->Tell() - before;
  }
  return true;
}

bool PhysicsAction::IsRunning() const {
  const PhysicsWorld* world = mp_Owner ? mp_Owner->GetWorld() : nullptr;
  return world && world->IsRunningAction(this);
}

// Starting an action first takes the same modifier's other actions off the running list, even when
// this one then applies at once.
void PhysicsAction::Start(float t) {
  PhysicsWorld* world = mp_Owner ? mp_Owner->GetWorld() : nullptr;
  if (world) world->RemoveRunningActionsOf(mp_Owner);
  // There is nothing to wait for without a timer or suspended parts, with a timed start of 0, or
  // without a world to run the updates. A timed start of 0 therefore never suspends its parts.
  if ((!mu32_Timed && !mu32_SuspendParts) || (mu32_Timed && t == 0.0f) || !world) {
    Apply();
    return;
  }
  world->AddRunningAction(this);
  // With the random option t is an upper scale: a t of 4 and a fraction of 0.25 give a timer of 1.
  if (mu32_Timed) mf_Timer = mu32_RandomTime ? t * mth::RandomFraction() : t;
  if (mu32_SuspendParts) SetPartsSuspended(true);
}

void PhysicsAction::SetPartsSuspended(bool on) {
  for (uint32_t index : m_PartList) {
    BodyDescriptor* part = mp_Owner->GetDescriptor(index);
    if (!part) continue;
    // The flag is set on the descriptor even when there is no live body, so the two are written
    // separately.
    part->mb_Suspended = on;
    if (PhysicsBody* body = part->GetBody()) body->SetSuspended(on);
  }
}

bool PhysicsAction::AnyPartActive() const {
  for (uint32_t index : m_PartList) {
    BodyDescriptor* part = mp_Owner->GetDescriptor(index);
    if (part && part->GetBody() && part->GetBody()->IsAwake()) return true;
  }
  return false;
}

void PhysicsAction::Update(float dt) {
  bool due = false;
  if (mf_Timer > 0.0f) {
    // Clamping makes the equality test below exact. A timer of 0.05 with steps of 0.02 goes to
    // 0.03, 0.01 and 0, and is due on the third step.
    mf_Timer = std::fmax(mf_Timer - dt, 0.0f);
    due = mf_Timer == 0.0f;
  }
  if (mu32_SuspendParts) {
    due = due || AnyPartActive();
    // The parts are released before Apply, so the new settings reach bodies that are no longer
    // suspended.
    if (due) SetPartsSuspended(false);
  }
  if (!due) return;
  Apply();
  if (PhysicsWorld* world = mp_Owner->GetWorld()) world->RemoveRunningAction(this);
}

// Settings run in stored order, so a later record overrides an earlier one on a shared part. Parts
// without a live body are skipped.
void PhysicsAction::Apply() {
  for (const PhysicsPartSettings* s : m_Settings) {
    for (uint32_t index : s->m_Parts) {
      BodyDescriptor* part = mp_Owner->GetDescriptor(index);
      PhysicsBody* body = part ? part->GetBody() : nullptr;
      if (!body) continue;
      // Negative values mean leave as is. For the mass 0 does too, while a damping or stiffness of
      // 0 is a real setting.
      if (s->mf_Mass > 0.0f) body->SetMass(s->mf_Mass);
      if (s->mf_Damping1 >= 0.0f) body->SetAngularDamping(s->mf_Damping1);
      if (s->mf_Damping2 >= 0.0f) body->SetLinearDamping(s->mf_Damping2);
      if (s->mf_JointStrength >= 0.0f) body->SetParentJointStiffness(s->mf_JointStrength);
      if (s->mi32_MotionMode != -1) {
        // Mode 2 needs a parent, so a body without one gets mode 0 instead. A stored -1 leaves the
        // motion class alone.
        const int32_t mode = s->mi32_MotionMode == 2 && part->mi32_ParentIndex == -1 ? 0 : s->mi32_MotionMode;
        body->SetMotionClass(static_cast<uint32_t>(mode));
      }
      if (s->mu32_SetGroup)
        for (uint32_t i = 0; i < body->GetShapeCount(); ++i) body->GetShape(i)->SetGroup(static_cast<uint32_t>(s->mi32_Group));
      if (s->mi32_TransitionMode == 0 || s->mi32_TransitionMode == 1) {
        float target;
        // The word holds the bits of a float, so they are copied, not converted: 0x3F800000
        // becomes 1.0.
        std::memcpy(&target, &s->mu32_TransitionTarget, sizeof target);
        part->StartTransition(s->mi32_TransitionMode, TransitionRate(s->mf_TransitionTime), target);
      }
    }
  }
  // Reported once per action after all parts are done, even if no part had a body.
  if (mu32_Notify)
    if (PhysicsObject* object = mp_Owner->GetPhysicsObject()) object->OnActionApplied(mi32_Id);
}

// newOwner must not be null, and its bodies must stand in the same order as the source's, because
// part indices are copied unchanged.
PhysicsAction* PhysicsAction::Clone(Modifier_PHY* newOwner) const {
  PhysicsAction* copy = Create(newOwner);
  if (!copy) return nullptr;
  copy->mi32_Id = mi32_Id;
  copy->mu32_Selectable = mu32_Selectable;
  copy->mu32_Notify = mu32_Notify;
  copy->mu32_Timed = mu32_Timed;
  copy->mu32_RandomTime = mu32_RandomTime;
  copy->mf_Timer = mf_Timer;
  copy->mu32_SuspendParts = mu32_SuspendParts;
  copy->m_PartList = m_PartList;
  for (const PhysicsPartSettings* s : m_Settings) {
    PhysicsPartSettings* c = new (std::nothrow) PhysicsPartSettings(*s);
    if (!c) continue;
    // The copied record still names the source action as its owner until this line.
    c->mp_Owner = copy;
    copy->m_Settings.PushBack(c);
  }
  newOwner->AddAction(copy);
  // A running source gives a running copy with the same time left. It joins the list directly,
  // since Start would set the timer anew.
  if (IsRunning())
    if (PhysicsWorld* world = newOwner->GetWorld()) world->AddRunningAction(copy);
  return copy;
}

}  // namespace physics
