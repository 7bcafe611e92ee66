/*
 * Checks the forces a particle model applies in its force slots, one kind at a time, on particles
 * placed by hand instead of emitted. ForceRig sets the force up in slot 0 and links a second
 * generator to it, so each contact or event shows up as a sub-record in the receiver. Most tests
 * call ApplyForces directly and compare position, velocity or impulse; one goes through
 * UpdateParticles to see a particle freed. The world field tests also bind a global query object,
 * which must be unbound again before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "effects/particlefieldquery.h"
#include "effects/particlegenerator.h"
#include "effects/particleinteractors.h"
#include "kernel/math/matrix44.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using testsupport::ParticleModelBuilder;
using testsupport::PlaceParticle;
using zev::Particle;
using zev::ParticleGenerator;
using zev::ParticleSystem;

const mth::Matrix44 kIdentity = mth::Matrix44::Identity();

// A model with room for 11 particles of life 10 and the given force in
// slot 0; a receiver linked through a transfer on that slot's events.
struct ForceRig {
  // The checks are EXPECT because gtest's fatal ASSERT macros return from the function and cannot
  // be used in a constructor.
  ForceRig(uint32_t kind, std::initializer_list<float> p) : g(nullptr), receiver(nullptr) {
    b.Types(1).Life(0, 10.0f, 10.0f).Continuous(1.0f).Force(0, kind, p).Transfer(0, 1, 1);
    target.Types(1).Continuous(1.0f);
    EXPECT_TRUE(g.SetModel(&b.model));
    EXPECT_TRUE(receiver.SetModel(&target.model));
    g.SetLink(0, &receiver);
  }
  // The builders come before the generators so that they are destroyed after them: the generators
  // read the models through the pointers given to SetModel, which is also why tests can change
  // settings afterwards.
  ParticleModelBuilder b, target;
  ParticleGenerator g, receiver;
};

TEST(ParticleForces, PlaneBouncesAndRaisesOneEvent) {
  testsupport::ScopedRandom random;
  ForceRig rig(zev::kForcePlaneXMin, {0.0f, 0.5f});
  Particle& p = PlaceParticle(rig.g, {0.2f, 0.0f, 0.0f}, {-3.0f, 0.0f, 0.0f}, 10.0f);
  p.look.sizeX = 0.5f;  // rXY 0.5
  // The first argument is the position the particle came from. Passing its present position means
  // it has not travelled.
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
  // The plane lies at x = 0 and the radius is 0.5, so the centre is moved from 0.2 out to 0.5. The
  // speed of 3 towards the plane comes back as 3 * 0.5 = 1.5 away from it.
  EXPECT_FLOAT_EQ(p.position.x, 0.5f);
  EXPECT_FLOAT_EQ(p.velocity.x, 1.5f);
  ASSERT_EQ(rig.receiver.subRecordCount, 1u);
  EXPECT_EQ(rig.receiver.subRecords[0].normal, (mth::Vector3{1.0f, 0.0f, 0.0f}));
  // Clear of the plane now: no second event.
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
  EXPECT_EQ(rig.receiver.subRecordCount, 1u);
  // A type that ignores slot 0 is not touched.
  rig.b.model.GetType(0)->typeFlags = 0x100;
  // Back within the radius, where the plane would move it to 0.5 again if the slot were applied.
  p.position.x = 0.2f;
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
  EXPECT_EQ(p.position.x, 0.2f);
}

TEST(ParticleForces, DampingIsIndependentOfTheStepSplit) {
  for (int steps : {1, 10, 30}) {
    ForceRig rig(zev::kForceDamping, {1.0f, 0.0f, 0.0f});
    Particle& p = PlaceParticle(rig.g, {}, {2.0f, 1.0f, 0.0f}, 10.0f);
    for (int i = 0; i < steps; ++i) rig.g.ApplyForces(p.position, p, kIdentity, 1.0f / static_cast<float>(steps));
    // A rate of 1 over one second leaves exp(-1) of the speed, about 0.736 of 2, however the
    // second is cut. A plain factor of 1 - dt would give 0 in one step and about 0.697 in ten. The
    // y rate is 0, so y must stay exactly 1.
    EXPECT_NEAR(p.velocity.x, 2.0f * 0.36787944f, 1e-5f) << steps;
    EXPECT_EQ(p.velocity.y, 1.0f);
  }
}

TEST(ParticleForces, AttractorPullsInsideItsRadiusOnly) {
  struct Case {
    float radius, distance;
    bool pulls;
  };
  // The first case lies inside its radius and is still not pulled: a radius as small as 0.005
  // turns the attractor off.
  const Case cases[] = {{0.005f, 0.001f, false}, {2.0f, 0.5f, true}, {2.0f, 1.9f, true}, {2.0f, 3.0f, false}};
  for (const Case& c : cases) {
    ForceRig rig(zev::kForceAttractor, {0.0f, 0.0f, 0.0f, c.radius, 4.0f});
    Particle& p = PlaceParticle(rig.g, {c.distance, 0.0f, 0.0f}, {}, 10.0f);
    rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
    if (c.pulls) {
      const float f = c.distance * c.distance / (c.radius * c.radius);
      // The pull fades with the squared distance: at 0.5 of radius 2, f = 0.0625 and the velocity
      // becomes -3.75; at 1.9, f = 0.9025 and it is -0.39. The step length of 0.1 does not enter.
      EXPECT_NEAR(p.velocity.x, -(1.0f - f) * 4.0f, 1e-5f) << c.radius << " " << c.distance;
    } else {
      EXPECT_EQ(p.velocity, mth::Vector3()) << c.radius << " " << c.distance;
    }
  }
}

TEST(ParticleForces, FlockingNeedsNeighbours) {
  ForceRig rig(zev::kForceFlocking, {5.0f, 1.0f, 1.0f});
  Particle& a = PlaceParticle(rig.g, {}, {1.0f, 0.0f, 0.0f}, 10.0f);
  rig.g.ApplyForces(a.position, a, kIdentity, 0.1f);
  EXPECT_EQ(a.velocity, (mth::Vector3{1.0f, 0.0f, 0.0f}));
  // The reference a is used again after this placing, so adding a particle must not move the
  // slots; the model has room for 11.
  PlaceParticle(rig.g, {0.0f, 1.0f, 0.0f}, {}, 10.0f);
  rig.g.ApplyForces(a.position, a, kIdentity, 0.1f);
  EXPECT_NEAR(a.velocity.Length(), 1.0f, 1e-5f);  // turned, speed kept
  EXPECT_LT(a.velocity.y, 0.0f);                  // away from the neighbour
}

TEST(ParticleForces, RandomEventsAndContactLimits) {
  testsupport::ScopedRandom random;
  for (float chance : {1.0f, 0.0f}) {
    ForceRig rig(zev::kForceRandomEvent, {chance});
    rig.b.model.Settings().mu32_ContactBehaviour = 4;
    // The limit works on each component by itself: x at 0.05 is under 0.1 and is set to 0, while z
    // at 2 is kept.
    rig.b.model.Settings().mt_ContactLimitSpeed = {0.1f, 0.1f, 0.1f};
    Particle& p = PlaceParticle(rig.g, {}, {0.05f, 0.0f, 2.0f}, 10.0f);
    for (int i = 0; i < 20; ++i) rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
    EXPECT_EQ(rig.receiver.subRecordCount, chance == 1.0f ? 20u : 0u);
    if (chance == 1.0f) {
      EXPECT_EQ(p.velocity, (mth::Vector3{0.0f, 0.0f, 2.0f}));
      EXPECT_EQ(rig.receiver.subRecords[0].normal, (mth::Vector3{0.0f, 0.0f, 1.0f}));  // no normal given
    } else {
      // Without an event there is no contact, so the slow x component survives even though it is
      // under the limit.
      EXPECT_EQ(p.velocity, (mth::Vector3{0.05f, 0.0f, 2.0f}));
    }
  }
}

TEST(ParticleForces, KillOnContactFreesTheParticleInTheUpdate) {
  testsupport::ScopedRandom random;
  ForceRig rig(zev::kForceRandomEvent, {1.0f});
  // Contact behaviour 2 kills the particle. Its life is 10 and the step 0.1, so age cannot be what
  // frees it, and the event must still reach the receiver.
  rig.b.model.Settings().mu32_ContactBehaviour = 2;
  PlaceParticle(rig.g, {}, {}, 10.0f);
  rig.g.UpdateParticles(kIdentity, {}, 0.1f);
  EXPECT_EQ(rig.g.liveCount, 0u);
  EXPECT_EQ(rig.receiver.subRecordCount, 1u);
}

// The world's fields and colliders, answered by a test stand-in.
class FakeFields final : public zev::ParticleFieldQuery {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::ParticleFieldQuery>(this, id); }
  mth::Vector3 FieldForce(uint32_t list, uint32_t include, uint32_t exclude, const mth::Vector3&) override {
    lastList = list;
    lastInclude = include;
    lastExclude = exclude;
    return {1.0f, 2.0f, 3.0f};
  }
  // Hands out a pointer to the member sphere, which is valid only as long as this object lives.
  uint32_t GetColliders(uint32_t, uint32_t, uint32_t, const zev::ParticleCollider** colliders) override {
    *colliders = &sphere;
    return 1;
  }
  bool SweepShape(const zev::ParticleCollider&, const mth::Vector3&, const mth::Vector3&, float, uint32_t,
                  mth::Vector3*, mth::Vector3*) override {
    return false;
  }
  // Centred at z = -10 with radius 1, so its surface towards the particle is at z = -9.
  zev::ParticleCollider sphere{zev::ParticleCollider::kSphere, {0.0f, 0.0f, -10.0f}, {}, 0.0f, 1.0f, {}, nullptr};
  // The starting values differ from those the test expects, so a FieldForce that was never called
  // is noticed.
  uint32_t lastList = 99, lastInclude = 0, lastExclude = 0;
};

TEST(ParticleForces, WorldFieldsGoThroughTheQueryInterface) {
  float include, exclude;
  const uint32_t includeBits = 0x5, excludeBits = 0x2;
  // The slot holds floats, but the masks travel as raw bits. Assigning 0x5 would store 5.0f, whose
  // bits are 0x40A00000, and the query would receive a different mask.
  std::memcpy(&include, &includeBits, 4);
  std::memcpy(&exclude, &excludeBits, 4);
  ForceRig rig(zev::kForceWorldFields, {include, exclude, 2.0f, 5.0f, 0.0f});
  Particle& p = PlaceParticle(rig.g, {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, -4.0f}, 10.0f);
  p.look.sizeX = p.look.sizeY = 0.0f;

  // The binding is global to the process, so a test that left its query bound would be caught
  // here.
  ASSERT_EQ(zev::g_pParticleFieldQuery.Get(), nullptr);
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);  // nothing bound: nothing happens
  EXPECT_EQ(p.impulse, mth::Vector3());
  EXPECT_EQ(rig.receiver.subRecordCount, 0u);

  FakeFields fields;
  zev::g_pParticleFieldQuery.Set(&fields);
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
  // The field's (1, 2, 3) times the slot's scale of 2, added to the impulse and not to the
  // velocity.
  EXPECT_EQ(p.impulse, (mth::Vector3{2.0f, 4.0f, 6.0f}));
  EXPECT_EQ(fields.lastList, 1u);
  EXPECT_EQ(fields.lastInclude, includeBits);
  EXPECT_EQ(fields.lastExclude, excludeBits);
  // Moving from outside into the sphere: pushed back onto it, bounced, one event.
  const mth::Vector3 reference{0.0f, 0.0f, -8.0f};
  // Half a unit inside the surface, coming from z = -8 outside it. With size 0 the particle has no
  // radius of its own, so it must land on -9 itself.
  p.position = {0.0f, 0.0f, -9.5f};
  rig.g.ApplyForces(reference, p, kIdentity, 0.1f);
  // Unbound before the remaining checks because fields lives on the stack. The checks since the
  // binding are EXPECTs, which carry on after a failure, so this line is reached.
  zev::g_pParticleFieldQuery.Set(nullptr);
  EXPECT_NEAR(p.position.z, -9.0f, 1e-5f);
  EXPECT_EQ(rig.receiver.subRecordCount, 1u);
  EXPECT_EQ(rig.receiver.subRecords[0].normal, (mth::Vector3{0.0f, 0.0f, 1.0f}));
}

// The same slot against the world's own interactor table: a radial field
// pulls the particle towards its centre, a box collider it leaves through a
// face pushes it back onto that face with one event.
TEST(ParticleForces, WorldFieldsFromTheInteractorTable) {
  float include;
  const uint32_t includeBits = 0x4;
  std::memcpy(&include, &includeBits, 4);
  // List 0, the particle kept inside the colliders.
  ForceRig rig(zev::kForceWorldFields, {include, 0.0f, 1.0f, 0.0f, 1.0f});
  auto table = std::make_unique<zev::ParticleInteractors>();
  zev::ParticleInteractor field;
  // Shares its bit with the slot's include mask, as the box's mask does, so the query picks both.
  field.categoryMask = 0x4;
  field.radius = 2.0f;
  field.strength = 8.0f;
  field.center = {1.0f, 0.0f, 0.0f};
  zev::ParticleInteractor box;
  box.flags = 0;
  box.shapeKind = zev::ParticleCollider::kBox;
  box.categoryMask = 0x4;
  box.faceCenters[0] = {3.0f, 0.0f, 0.0f};
  box.faceCenters[1] = {0.0f, 3.0f, 0.0f};
  box.faceCenters[2] = {0.0f, 0.0f, 3.0f};
  ASSERT_TRUE(table->Add(field) && table->Add(box));
  zev::g_pParticleFieldQuery.Set(table.get());
  Particle& p = PlaceParticle(rig.g, {}, {}, 10.0f);
  p.look.sizeX = p.look.sizeY = 0.0f;
  // At the origin the particle is well inside the box, so only the field acts: 0.75 * 8 = 6, and
  // no event is raised.
  rig.g.ApplyForces(p.position, p, kIdentity, 0.1f);
  // sq = 1 of R2 = 4: f = 0.75, towards +x with strength 8.
  EXPECT_NEAR(p.impulse.x, 6.0f, 1e-5f);
  EXPECT_EQ(rig.receiver.subRecordCount, 0u);
  // From inside across the +z face: back just inside it, one event.
  p.position = {0.0f, 0.0f, 3.5f};
  rig.g.ApplyForces({0.0f, 0.0f, 2.5f}, p, kIdentity, 0.1f);
  // The table is freed at the end of the test, so the global must let go of it first.
  zev::g_pParticleFieldQuery.Set(nullptr);
  EXPECT_LT(p.position.z, 3.01f);
  EXPECT_EQ(rig.receiver.subRecordCount, 1u);
}

}  // namespace
