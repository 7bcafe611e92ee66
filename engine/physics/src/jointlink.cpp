/*
 * Describes, loads and maintains a joint between a part of a base modifier and a part of an
 * attached modifier. A JointLink holds the two ends, while its JointDescriptor holds the stored
 * anchors, axes and limits and builds the engine joint from them once both ends have usable
 * bodies. Reading keeps the attached end only as a key and an index, so ResolveAttached has to run
 * before that end can take part. Setting an end with creation requested drops the old engine joint
 * and tries to build a new one. The conversion methods at the end carry anchors and axes from one
 * part's local frame to the other's through world space.
 */
#include "enginephysics/jointlink.h"

#include <algorithm>
#include <new>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"

namespace physics {

namespace {

// Succeeds only when all four bytes arrive, so a short read stops the chained reads at that field.
// The untyped pointer must have room for four bytes.
bool LinkWord(StreamReader& reader, void* out, const char* field) { return reader.Read32(out, field) == 4; }

// Components already read stay written when a later one fails, so v can be half updated after a
// false return.
bool LinkVec(StreamReader& reader, mth::Vector3& v, const char* field) {
  return LinkWord(reader, &v.x, field) && LinkWord(reader, &v.y, field) && LinkWord(reader, &v.z, field);
}

void LinkCopy3(const mth::Vector3& v, float out[3]) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// A null modifier ranks as -1, which ResolveAttached treats as having nothing to look up.
int32_t RankOnOwner(const Modifier_PHY* modifier) { return modifier ? modifier->IndexOnOwner() : -1; }

}  // namespace

// Hinge and spherical joints start with their main axis along x on both sides; other types keep
// the members' own defaults.
JointDescriptor::JointDescriptor(uint32_t type) : mu32_Type(type) {
  if (type == kHinge || type == kSpherical) m_AxesOnBase[0] = m_AxesOnAttached[0] = {1, 0, 0};
}

// The order of the reads is the stored format and depends on type and version, so reads must not
// be rearranged. Values go straight into the members, and a false return leaves the earlier ones
// overwritten.
bool JointDescriptor::Read(StreamReader& r, uint32_t v) {
  mth::Vector3* base = m_AxesOnBase;
  mth::Vector3* att = m_AxesOnAttached;
  switch (mu32_Type) {
    case kSixDof:
      // From version 14 the base frame comes first, both sides store three axes, and each axis
      // record is kept together.
      if (v >= 14) {
        if (!LinkVec(r, m_anchorPointOnBase, "(mth::Vector3 &) sixDofInfo->m_anchorPointOnBase") ||
            !LinkVec(r, base[0], "(mth::Vector3 &) sixDofInfo->m_axisXOnBase") ||
            !LinkVec(r, base[1], "(mth::Vector3 &) sixDofInfo->m_axisYOnBase") ||
            !LinkVec(r, base[2], "(mth::Vector3 &) sixDofInfo->m_axisZOnBase") ||
            !LinkVec(r, m_anchorPointOnAttached, "(mth::Vector3 &) sixDofInfo->m_anchorPointOnAttached") ||
            !LinkVec(r, att[0], "(mth::Vector3 &) sixDofInfo->m_axisXOnAttached") ||
            !LinkVec(r, att[1], "(mth::Vector3 &) sixDofInfo->m_axisYOnAttached") ||
            !LinkVec(r, att[2], "(mth::Vector3 &) sixDofInfo->m_axisZOnAttached"))
          return false;
        // Interleaved layout: one axis gives its freedom, both limits, stiffness and damping
        // before the next axis begins.
        for (LinearAxis& a : m_Linear)
          if (!LinkWord(r, &a.freedom, "(u32&) sixDofInfo->m_LinearFreedom") ||
              !LinkWord(r, &a.limitMin, "(f32&) sixDofInfo->m_LinearLimitMin") ||
              !LinkWord(r, &a.limitMax, "(f32&) sixDofInfo->m_LinearLimitMax") ||
              !LinkWord(r, &a.stiffness, "(f32&) sixDofInfo->m_LinearStiffness") ||
              !LinkWord(r, &a.damping, "(f32&) sixDofInfo->m_LinearDamping"))
            return false;
        for (AngularAxis& a : m_Angular)
          if (!LinkWord(r, &a.freedom, "(u32&) sixDofInfo->m_AngularFreedom") ||
              !LinkWord(r, &a.limitMin, "(f32&) sixDofInfo->m_AngularLimitMin") ||
              !LinkWord(r, &a.limitMax, "(f32&) sixDofInfo->m_AngularLimitMax"))
            return false;
        return true;
      }
      {
        // The older layout starts with the attached anchor and stores no axes for the attached
        // side, so att keeps whatever the descriptor held before.
        if (!LinkVec(r, m_anchorPointOnAttached, "(mth::Vector3 &) sixDofInfo->m_anchorPointOnAttached") ||
            !LinkVec(r, m_anchorPointOnBase, "(mth::Vector3 &) sixDofInfo->m_anchorPointOnBase") ||
            !LinkVec(r, base[0], "(mth::Vector3 &) sixDofInfo->m_axisXOnBase") ||
            !LinkVec(r, base[1], "(mth::Vector3 &) sixDofInfo->m_axisYOnBase") ||
            !LinkVec(r, base[2], "(mth::Vector3 &) sixDofInfo->m_axisZOnBase"))
          return false;
        // Here values are grouped by kind: the freedoms of all axes, linear then angular, come
        // before any limits.
        for (LinearAxis& a : m_Linear)
          if (!LinkWord(r, &a.freedom, "(u32&) sixDofInfo->m_LinearFreedom")) return false;
        for (AngularAxis& a : m_Angular)
          if (!LinkWord(r, &a.freedom, "(u32&) sixDofInfo->m_AngularFreedom")) return false;
        for (LinearAxis& a : m_Linear)
          if (!LinkWord(r, &a.limitMin, "(f32&) sixDofInfo->m_LinearLimitMin") ||
              !LinkWord(r, &a.limitMax, "(f32&) sixDofInfo->m_LinearLimitMax"))
            return false;
        for (AngularAxis& a : m_Angular)
          if (!LinkWord(r, &a.limitMin, "(f32&) sixDofInfo->m_AngularLimitMin") ||
              !LinkWord(r, &a.limitMax, "(f32&) sixDofInfo->m_AngularLimitMax"))
            return false;
        // A single stored stiffness serves all linear axes, and damping is not stored, so it keeps
        // its earlier value.
        float stiffness = 0.0f;
        if (!LinkWord(r, &stiffness, "(f32&) sixDofInfo->m_LinearStiffness")) return false;
        for (LinearAxis& a : m_Linear) a.stiffness = stiffness;
        return true;
      }
    case kHinge:
      // Each pair is stored attached side first, the reverse of the newer six-dof layout.
      return LinkVec(r, m_anchorPointOnAttached, "(mth::Vector3 &) hingeInfo->m_anchorPointOnAttached") &&
             LinkVec(r, m_anchorPointOnBase, "(mth::Vector3 &) hingeInfo->m_anchorPointOnBase") &&
             LinkVec(r, att[0], "(mth::Vector3 &) hingeInfo->m_rotationAxisOnAttached") &&
             LinkVec(r, base[0], "(mth::Vector3 &) hingeInfo->m_rotationAxisOnBase") &&
             LinkVec(r, att[1], "(mth::Vector3 &) hingeInfo->m_secondaryAxisOnAttached") &&
             LinkVec(r, base[1], "(mth::Vector3 &) hingeInfo->m_secondaryAxisOnBase") &&
             LinkWord(r, &m_minLimit, "(f32&) hingeInfo->m_minLimit") &&
             LinkWord(r, &m_maxLimit, "(f32&) hingeInfo->m_maxLimit") &&
             LinkWord(r, &m_useLimits, "(u32&) hingeInfo->m_useLimits");
    case kPointToPoint:
      return LinkVec(r, m_anchorPointOnAttached, "(mth::Vector3 &) point2PointInfo->m_anchorPointOnAttached") &&
             LinkVec(r, m_anchorPointOnBase, "(mth::Vector3 &) point2PointInfo->m_anchorPointOnBase");
    case kSpherical:
      if (!LinkVec(r, m_anchorPointOnAttached, "(mth::Vector3 &) sphericalInfo->m_anchorPointOnAttached") ||
          !LinkVec(r, m_anchorPointOnBase, "(mth::Vector3 &) sphericalInfo->m_anchorPointOnBase") ||
          !LinkVec(r, att[0], "(mth::Vector3 &) sphericalInfo->m_mainAxisOnAttached") ||
          !LinkVec(r, base[0], "(mth::Vector3 &) sphericalInfo->m_mainAxisOnBase") ||
          !LinkVec(r, att[1], "(mth::Vector3 &) sphericalInfo->m_secondaryAxisOnAttached") ||
          !LinkVec(r, base[1], "(mth::Vector3 &) sphericalInfo->m_secondaryAxisOnBase") ||
          !LinkWord(r, &m_coneLimit1, "(f32&) sphericalInfo->m_coneLimit1"))
        return false;
      // Before version 16 the cone had a single limit, which is used for both: a stored 0.5 gives
      // 0.5 and 0.5.
      if (v >= 16) {
        if (!LinkWord(r, &m_coneLimit2, "(f32&) sphericalInfo->m_coneLimit2")) return false;
      } else {
        m_coneLimit2 = m_coneLimit1;
      }
      return LinkWord(r, &m_twistLimit, "(f32&) sphericalInfo->m_twistLimit") &&
             LinkWord(r, &m_useTwistLimit, "(u32&) sphericalInfo->m_useTwistLimit");
    default:
      // Other types have no stored fields, so the read succeeds and leaves the stream where it
      // was.
      return true;
  }
}

// The base body is passed as the first body and the attached one as the second, so each anchor and
// axis must go to the matching side of the description.
PhysicsJoint* JointDescriptor::CreateJoint(PhysicsBody* base, PhysicsBody* attached) const {
  switch (mu32_Type) {
    case kSixDof: {
      SixDofJointDescription d{};
      LinkCopy3(m_anchorPointOnBase, d.firstFrame[0]);
      LinkCopy3(m_anchorPointOnAttached, d.secondFrame[0]);
      // Row 0 of each frame is the anchor, so axis i goes to row i + 1; the last axis, i = 2,
      // lands in row 3.
      for (int i = 0; i < 3; ++i) {
        LinkCopy3(m_AxesOnBase[i], d.firstFrame[i + 1]);
        LinkCopy3(m_AxesOnAttached[i], d.secondFrame[i + 1]);
        d.linear[i] = {m_Linear[i].freedom, m_Linear[i].limitMin, m_Linear[i].limitMax, m_Linear[i].stiffness,
                       m_Linear[i].damping};
        d.angular[i] = {m_Angular[i].freedom, m_Angular[i].limitMin, m_Angular[i].limitMax};
      }
      return PhysicsJoint::CreateSixDof("", base, attached, d);
    }
    case kHinge: {
      HingeJointDescription d{};
      LinkCopy3(m_anchorPointOnBase, d.anchorOnFirst);
      LinkCopy3(m_anchorPointOnAttached, d.anchorOnSecond);
      LinkCopy3(m_AxesOnBase[0], d.axisOnFirst);
      LinkCopy3(m_AxesOnAttached[0], d.axisOnSecond);
      LinkCopy3(m_AxesOnBase[1], d.secondaryAxisOnFirst);
      LinkCopy3(m_AxesOnAttached[1], d.secondaryAxisOnSecond);
      // With limits off the hinge gets the wide range -10000 to 10000, while the stored limits
      // stay untouched in the descriptor.
      d.minLimit = m_useLimits ? m_minLimit : -10000.0f;
      d.maxLimit = m_useLimits ? m_maxLimit : 10000.0f;
      // The mode is kept among the float extras, and the cast drops any fraction: 1.0 becomes mode
      // 1.
      d.motorMode = static_cast<uint32_t>(mf_HingeExtra[0]);
      d.target = mf_HingeExtra[1];
      d.maxMotorSpeed = mf_HingeExtra[2];
      d.stiffness = mf_HingeExtra[3];
      return PhysicsJoint::CreateHinge("", base, attached, d);
    }
    case kPointToPoint: {
      float a[3], b[3];
      LinkCopy3(m_anchorPointOnBase, a);
      LinkCopy3(m_anchorPointOnAttached, b);
      return PhysicsJoint::CreatePoint("", base, attached, a, b);
    }
    case kSpherical: {
      ConeTwistJointDescription d{};
      LinkCopy3(m_anchorPointOnBase, d.anchorOnFirst);
      LinkCopy3(m_anchorPointOnAttached, d.anchorOnSecond);
      LinkCopy3(m_AxesOnBase[0], d.mainAxisOnFirst);
      LinkCopy3(m_AxesOnAttached[0], d.mainAxisOnSecond);
      LinkCopy3(m_AxesOnBase[1], d.secondaryAxisOnFirst);
      LinkCopy3(m_AxesOnAttached[1], d.secondaryAxisOnSecond);
      d.coneLimit1 = m_coneLimit1;
      d.coneLimit2 = m_coneLimit2;
      d.useTwistLimit = m_useTwistLimit != 0;
      d.twistLimit = m_twistLimit;
      d.motorOn = mu32_SphericalWord != 0;
      // Copies as many values as the source array has, so targetRotation must be at least that
      // long.
      std::copy(std::begin(mf_SphericalMatrix), std::end(mf_SphericalMatrix), d.targetRotation);
      d.maxDriveSpeed = mf_SphericalExtra[0];
      d.stiffness = mf_SphericalExtra[1];
      return PhysicsJoint::CreateConeTwist("", base, attached, d);
    }
    default:
      return nullptr;
  }
}

// Returns null only when an allocation fails. A type at or above kTypeCount still gives a link,
// but one with no descriptor, for which CreateEngineJoint does nothing.
JointLink* JointLink::Create(uint32_t type) {
  JointLink* link = new (std::nothrow) JointLink(type);
  if (!link || type >= JointDescriptor::kTypeCount) return link;
  link->mp_Descriptor = new (std::nothrow) JointDescriptor(type);
  if (!link->mp_Descriptor) {
    // The destructor goes through Unlink, so the end pointers it tests must already be null in a
    // fresh link.
    delete link;
    return nullptr;
  }
  return link;
}

JointLink::~JointLink() { Unlink(); }

// All fields are read before either end is changed, so a failed read leaves both ends as they
// were, although the descriptor may be partly overwritten.
bool JointLink::Read(StreamReader& reader, Modifier_PHY* base, uint32_t v) {
  uint32_t key = big::InvalidKey;
  // Versions before 22 store no attached index; the 0 set here then makes ResolveAttached ask for
  // index 0.
  int32_t attachedIndex = 0, attachedPart = -1, basePart = -1;
  if (!LinkWord(reader, &key, "attachedKey")) return false;
  if (v >= 22 && !LinkWord(reader, &attachedIndex, "attachedIndex")) return false;
  if (!LinkWord(reader, &attachedPart, "attachedPart") || !LinkWord(reader, &basePart, "basePart")) return false;
  if (mp_Descriptor && !mp_Descriptor->Read(reader, v)) return false;
  SetBase(base, basePart, true);
  // Only the part number of the attached end is set here. With no modifier PartsReady fails, so no
  // joint is built until the end is resolved.
  SetAttached(nullptr, attachedPart, true);
  // Stored after SetAttached, because a null modifier makes that call reset the key and the index.
  // ResolveAttached needs both.
  m_AttachedKey = key;
  mi32_AttachedIndex = attachedIndex;
  return true;
}

// The same modifier with the same part returns at once, even with create set, so a repeated call
// does not rebuild the joint. The modifiers' lists change only when the modifier itself does, not
// for a new part number alone.
void JointLink::SetBase(Modifier_PHY* modifier, int32_t part, bool create) {
  if (modifier == mp_BaseModifier && part == mi32_BasePart) return;
  const bool changed = modifier != mp_BaseModifier;
  if (changed && mp_BaseModifier) mp_BaseModifier->UnlistBaseLink(this);
  // The old joint binds the old part's body, and CreateEngineJoint refuses to run while a joint
  // exists, so it has to go first.
  if (create) ReleaseEngineJoint();
  mi32_BaseIndex = RankOnOwner(modifier);
  mp_BaseModifier = modifier;
  mi32_BasePart = part;
  // Listed only after the fields are set, so the modifier receives a link that already points to
  // it.
  if (changed && modifier) modifier->ListBaseLink(this);
  if (create && mp_Descriptor) CreateEngineJoint();
}

// Works like SetBase for the other end, and also refreshes the owner, key and index that identify
// the modifier.
void JointLink::SetAttached(Modifier_PHY* modifier, int32_t part, bool create) {
  if (modifier == mp_AttachedModifier && part == mi32_AttachedPart) return;
  const bool changed = modifier != mp_AttachedModifier;
  if (changed && mp_AttachedModifier) mp_AttachedModifier->UnlistAttachedLink(this);
  if (create) ReleaseEngineJoint();
  mp_AttachedOwner = modifier ? modifier->GetOwnerGao() : nullptr;
  // The key belongs to the owning object, not to the modifier; with no modifier or no owner it
  // becomes InvalidKey.
  m_AttachedKey = mp_AttachedOwner ? mp_AttachedOwner->m_Key : big::InvalidKey;
  mi32_AttachedIndex = RankOnOwner(modifier);
  mp_AttachedModifier = modifier;
  mi32_AttachedPart = part;
  if (changed && modifier) modifier->ListAttachedLink(this);
  if (create && mp_Descriptor) CreateEngineJoint();
}

// Turns the stored key and index into a live modifier: the key finds the owning object, and the
// index picks one of the Modifier_PHY modifiers on it.
void JointLink::ResolveAttached() {
  Gao* owner = loa::g_pInterface && m_AttachedKey != big::InvalidKey
                   ? static_cast<Gao*>(loa::g_pInterface->GetObject(m_AttachedKey))
                   : nullptr;
  Modifier_PHY* modifier = nullptr;
  if (owner && mi32_AttachedIndex >= 0)
    modifier = Modifier::As<Modifier_PHY>(
        owner->GetModifierNoCache(Modifier_PHY::kKind, static_cast<uint32_t>(mi32_AttachedIndex)));
  // On success the part number read earlier is kept, and SetAttached builds the joint if both
  // parts are ready.
  if (modifier)
    SetAttached(modifier, mi32_AttachedPart, true);
  else
    SetAttached(nullptr, 0, true);
}

BodyDescriptor* JointLink::GetBasePart() const {
  // A negative part means none. It is tested before the cast, since -1 would turn into index
  // 4294967295.
  return mp_BaseModifier && mi32_BasePart >= 0 ? mp_BaseModifier->GetDescriptor(static_cast<uint32_t>(mi32_BasePart))
                                               : nullptr;
}

BodyDescriptor* JointLink::GetAttachedPart() const {
  return mp_AttachedModifier && mi32_AttachedPart >= 0
             ? mp_AttachedModifier->GetDescriptor(static_cast<uint32_t>(mi32_AttachedPart))
             : nullptr;
}

// Gate for building a joint: two different bodies, both in the same world, at least one of them
// not static.
bool JointLink::PartsReady() const {
  const BodyDescriptor* a = GetBasePart();
  const BodyDescriptor* b = GetAttachedPart();
  PhysicsBody* bodyA = a ? a->GetBody() : nullptr;
  PhysicsBody* bodyB = b ? b->GetBody() : nullptr;
  if (!bodyA || !bodyB || bodyA == bodyB) return false;
  const PhysicsWorld* worldA = bodyA->GetObject() ? bodyA->GetObject()->GetWorld() : nullptr;
  const PhysicsWorld* worldB = bodyB->GetObject() ? bodyB->GetObject()->GetWorld() : nullptr;
  // The null test on worldA matters, because two bodies that are both outside a world would
  // otherwise compare as equal.
  if (!worldA || worldA != worldB) return false;
  // A joint between two static bodies could move neither of them, so none is made.
  return !(bodyA->IsStatic() && bodyB->IsStatic());
}

void JointLink::CreateEngineJoint() {
  // An existing joint is never replaced here, so a second call cannot lose track of one.
  // PartsReady also guarantees that the parts and bodies dereferenced below are not null.
  if (!mp_Descriptor || mp_EngineJoint || !PartsReady()) return;
  mp_EngineJoint = mp_Descriptor->CreateJoint(GetBasePart()->GetBody(), GetAttachedPart()->GetBody());
}

void JointLink::ReleaseEngineJoint() {
  PhysicsJoint::Destroy(mp_EngineJoint);
  // Cleared so that a second release does not destroy the same joint again and CreateEngineJoint
  // can run afterwards.
  mp_EngineJoint = nullptr;
}

// The descriptor is deleted as well, so an unlinked object cannot build a joint again even if its
// ends are set anew.
void JointLink::Unlink() {
  // The modifiers must drop the link while their pointers are still known; otherwise they would
  // keep listing a link that the destructor is about to free.
  if (mp_BaseModifier) mp_BaseModifier->UnlistBaseLink(this);
  if (mp_AttachedModifier) mp_AttachedModifier->UnlistAttachedLink(this);
  mi32_BaseIndex = -1;
  mp_BaseModifier = nullptr;
  mi32_BasePart = -1;
  mp_AttachedOwner = nullptr;
  m_AttachedKey = big::InvalidKey;
  mi32_AttachedIndex = -1;
  mp_AttachedModifier = nullptr;
  mi32_AttachedPart = -1;
  ReleaseEngineJoint();
  delete mp_Descriptor;
  mp_Descriptor = nullptr;
}

// The copy owns its own descriptor and is listed on its modifiers, but create is false for both
// ends, so it starts without an engine joint.
JointLink* JointLink::Duplicate(Modifier_PHY* newBase) const {
  JointLink* copy = new (std::nothrow) JointLink(mu32_Type);
  if (!copy) return nullptr;
  if (mp_Descriptor) {
    copy->mp_Descriptor = new (std::nothrow) JointDescriptor(*mp_Descriptor);
    if (!copy->mp_Descriptor) {
      delete copy;
      return nullptr;
    }
  }
  copy->SetBase(newBase, mi32_BasePart, false);
  // A link between two parts of one modifier stays internal in the copy. If A links to itself, the
  // copy on B joins B to B; if A links to C, the copy joins B to C.
  copy->SetAttached(mp_AttachedModifier == mp_BaseModifier ? newBase : mp_AttachedModifier, mi32_AttachedPart, false);
  return copy;
}

// --- Carrying the descriptor between the two parts ---------------------------

namespace {

// The part's world frame as rotation rows and translation; false without a
// body.
bool PartFrame(const BodyDescriptor* part, float rows[12]) {
  const PhysicsBody* body = part ? part->GetBody() : nullptr;
  if (!body) return false;
  body->GetTransform(rows);
  return true;
}

// Number of axes in use on each side, counted from index 0. Zero makes the axis conversion loops
// do nothing.
uint32_t AxisPairsOf(uint32_t type) {
  switch (type) {
    case JointDescriptor::kSixDof: return 3;
    case JointDescriptor::kHinge:
    case JointDescriptor::kSpherical: return 2;
    default: return 0;
  }
}

}  // namespace

void JointLink::ConvertBetweenParts(const mth::Vector3& source, mth::Vector3& out, bool towardBase,
                                    bool isPoint) const {
  // Floats 0 to 8 are the rotation rows and 9 to 11 the translation. With unrotated parts, the
  // base at (1,0,0) and the attached part at (4,0,0), the base point (5,0,0) is (6,0,0) in the
  // world and (2,0,0) on the attached part. As an axis it ignores the translations and stays
  // (5,0,0).
  float base[12], attached[12];
  if (!mp_BaseModifier || !mp_AttachedModifier || !PartFrame(GetBasePart(), base) ||
      !PartFrame(GetAttachedPart(), attached)) {
    // Without both frames nothing can be mapped, so the source passes through unchanged and out is
    // still written.
    out = source;
    return;
  }
  const float* from = towardBase ? attached : base;
  const float* to = towardBase ? base : attached;
  // Into the world through `from` (row vectors), then back through the
  // inverse of `to` (its rotation transposed).
  float world[3];
  for (int c = 0; c < 3; ++c)
    world[c] = source.x * from[c] + source.y * from[3 + c] + source.z * from[6 + c] + (isPoint ? from[9 + c] : 0.0f);
  if (isPoint)
    for (int c = 0; c < 3; ++c) world[c] -= to[9 + c];
  float local[3];
  // The transpose is the inverse only for a pure rotation, so the part frames must not carry
  // scale.
  for (int r = 0; r < 3; ++r) local[r] = world[0] * to[r * 3] + world[1] * to[r * 3 + 1] + world[2] * to[r * 3 + 2];
  // Written last, so out may be the same object as source.
  out = mth::Vector3(local[0], local[1], local[2]);
}

// Makes both anchors name the same world point by overwriting the attached one. Without both
// bodies it becomes a plain copy of the base anchor.
void JointLink::AnchorBaseToAttached() {
  if (mp_Descriptor)
    ConvertBetweenParts(mp_Descriptor->m_anchorPointOnBase, mp_Descriptor->m_anchorPointOnAttached, false, true);
}

void JointLink::AnchorAttachedToBase() {
  if (mp_Descriptor)
    ConvertBetweenParts(mp_Descriptor->m_anchorPointOnAttached, mp_Descriptor->m_anchorPointOnBase, true, true);
}

// Overwrites the attached axes, but only those the type uses, and converts them as directions so
// that the parts' positions have no effect.
void JointLink::AxesBaseToAttached() {
  if (!mp_Descriptor) return;
  for (uint32_t i = 0; i < AxisPairsOf(mp_Descriptor->mu32_Type); ++i)
    ConvertBetweenParts(mp_Descriptor->m_AxesOnBase[i], mp_Descriptor->m_AxesOnAttached[i], false, false);
}

void JointLink::AxesAttachedToBase() {
  if (!mp_Descriptor) return;
  for (uint32_t i = 0; i < AxisPairsOf(mp_Descriptor->mu32_Type); ++i)
    ConvertBetweenParts(mp_Descriptor->m_AxesOnAttached[i], mp_Descriptor->m_AxesOnBase[i], true, false);
}

// Puts anchors and axes back to those of a new descriptor of the same type; limits, freedoms and
// the extra values are kept.
void JointLink::ResetDescriptor() {
  if (!mp_Descriptor) return;
  const JointDescriptor fresh(mp_Descriptor->mu32_Type);
  mp_Descriptor->m_anchorPointOnBase = fresh.m_anchorPointOnBase;
  mp_Descriptor->m_anchorPointOnAttached = fresh.m_anchorPointOnAttached;
  for (int i = 0; i < 3; ++i) {
    mp_Descriptor->m_AxesOnBase[i] = fresh.m_AxesOnBase[i];
    mp_Descriptor->m_AxesOnAttached[i] = fresh.m_AxesOnAttached[i];
  }
  // Has to follow the copy above, since it reads the fresh base values and replaces the attached
  // ones with the matching place in the world.
  AnchorBaseToAttached();
  AxesBaseToAttached();
}

}  // namespace physics
