#pragma once
// physics::JointLink: a joint between a body of one physics modifier (the
// base, whose file holds the link) and a body of another physics modifier
// or of the same one (the attached side, named by its owner object's key
// and resolved once the world is loaded). The link's descriptor keeps the
// joint's frames and limits; the engine joint exists while both bodies are
// ready.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"

class Gao;
class StreamReader;

namespace physics {

class Modifier_PHY;
class PhysicsBody;
class PhysicsJoint;
class BodyDescriptor;

// The joint's description, one layout per link type. Vectors are in their
// body's local frame; angles in radians.
struct JointDescriptor {
  enum Type : uint32_t { kSixDof = 0, kHinge = 1, kPointToPoint = 2, kSpherical = 3, kTypeCount = 4 };
  struct LinearAxis {
    uint32_t freedom = 0;
    float limitMin = 0.0f, limitMax = 0.0f;
    float stiffness = 1.0e12f, damping = 0.0f;
  };
  struct AngularAxis {
    uint32_t freedom = 1;
    float limitMin = -0.78539816f, limitMax = 0.78539816f;
  };

  uint32_t mu32_Type = kSixDof;
  mth::Vector3 m_anchorPointOnBase, m_anchorPointOnAttached;
  // Six degrees of freedom: X, Y, Z on each side. Hinge: rotation axis,
  // secondary axis. Spherical: main axis, secondary axis.
  mth::Vector3 m_AxesOnBase[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  mth::Vector3 m_AxesOnAttached[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  LinearAxis m_Linear[3];
  AngularAxis m_Angular[3];
  // Hinge.
  uint32_t m_useLimits = 1;
  float m_minLimit = -0.78539816f, m_maxLimit = 0.78539816f;
  float mf_HingeExtra[4] = {0.0f, 0.0f, 1000.0f, 1.0f};
  // Spherical.
  uint32_t m_useTwistLimit = 1;
  float m_coneLimit1 = 0.78539816f, m_coneLimit2 = 0.78539816f, m_twistLimit = 0.78539816f;
  uint32_t mu32_SphericalWord = 0;
  float mf_SphericalMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float mf_SphericalExtra[2] = {1000.0f, 1.0f};

  explicit JointDescriptor(uint32_t type);
  // The type's stored data for a file of that version.
  bool Read(StreamReader& reader, uint32_t version);
  // The engine joint between the two bodies, or null.
  PhysicsJoint* CreateJoint(PhysicsBody* base, PhysicsBody* attached) const;
};

class JointLink {
 public:
  // A link of the type with its descriptor's creation values (none for a
  // type outside 0 to 3); null when memory runs out.
  static JointLink* Create(uint32_t type);
  ~JointLink();
  JointLink(const JointLink&) = delete;
  JointLink& operator=(const JointLink&) = delete;

  // Reads one stored link after its type word, registering it with the
  // base modifier; the attached side stays unresolved.
  bool Read(StreamReader& reader, Modifier_PHY* base, uint32_t version);
  void SetBase(Modifier_PHY* modifier, int32_t part, bool create);
  void SetAttached(Modifier_PHY* modifier, int32_t part, bool create);
  // Finds the attached object by key once the world is loaded.
  void ResolveAttached();
  bool PartsReady() const;
  void CreateEngineJoint();
  void ReleaseEngineJoint();
  // Leaves both modifiers and forgets everything.
  void Unlink();
  JointLink* Duplicate(Modifier_PHY* newBase) const;
  BodyDescriptor* GetBasePart() const;
  BodyDescriptor* GetAttachedPart() const;

  // A vector of one part's frame in the other's: from the base part to the
  // attached part, or back toward the base. A point takes the parts'
  // translations too, a direction only their rotations. Without both
  // modifiers (or a part without its body) the vector is copied.
  void ConvertBetweenParts(const mth::Vector3& source, mth::Vector3& out, bool towardBase, bool isPoint) const;
  // The descriptor's anchor (a point) and axes (directions: three pairs for
  // six degrees of freedom, two for hinges and spherical joints, none for
  // point to point) carried from one side to the other.
  void AnchorBaseToAttached();
  void AxesBaseToAttached();
  void AnchorAttachedToBase();
  void AxesAttachedToBase();
  // The descriptor's anchors and axes back to their creation values, the
  // attached side then computed from the base side.
  void ResetDescriptor();

  PhysicsJoint* mp_EngineJoint = nullptr;
  uint32_t mu32_Type = 0;
  int32_t mi32_BaseIndex = -1;
  Modifier_PHY* mp_BaseModifier = nullptr;
  int32_t mi32_BasePart = -1;
  big::Key m_AttachedKey = big::InvalidKey;
  Gao* mp_AttachedOwner = nullptr;
  int32_t mi32_AttachedIndex = -1;
  Modifier_PHY* mp_AttachedModifier = nullptr;
  int32_t mi32_AttachedPart = -1;
  JointDescriptor* mp_Descriptor = nullptr;

 private:
  explicit JointLink(uint32_t type) : mu32_Type(type) {}
};

}  // namespace physics
