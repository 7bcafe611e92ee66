// The world's particle interactors: which records a query collects, the
// force of sphere and capsule fields, box crossings by mode, and a box
// collider reaching the particle forces through the one field interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "effects/oceandraw.h"
#include "effects/particleinteractors.h"
#include "effects/textprojector.h"
#include "kernel/app/services.h"
#include "kernel/com/registry.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

using mth::Vector3;
using zev::ParticleInteractor;
using zev::ParticleInteractors;

// Makes a field centred on (1, 1, 1) with its axis along z. The flags keep their default, which
// the collect test finds as kind 1; setting them to 0 turns the record into a collider.
ParticleInteractor Field(uint32_t shape, uint32_t mode, float radius = 2.0f, float halfLength = 0.0f) {
  ParticleInteractor f;
  f.shapeKind = shape;
  f.forceMode = mode;
  f.radius = radius;
  f.halfLength = halfLength;
  f.strength = 4.0f;
  f.center = {1.0f, 1.0f, 1.0f};
  f.axis = {0.0f, 0.0f, 1.0f};
  f.categoryMask = 1;
  return f;
}

using zevtest::ExpectNear;

// The expected forces fit strength * (1 - sq / radius^2), where sq is the squared distance to the
// centre or segment: at distance 1 that is 4 * (1 - 1/4) = 3, and at distance 2 it is 0. Radial
// mode points the force at the centre, axial mode along the field's axis whatever side the
// particle is on.
TEST(ParticleInteractors, ForceOfSphereAndCapsuleFields) {
  using F = ParticleInteractor;
  struct Case {
    const char* name;
    ParticleInteractor field;
    Vector3 at, force;
  };
  // The capsule's segment runs from z = -2 to z = 4, its centre at z = 1 plus and minus 3. The
  // point at z = 6.5 is therefore 2.5 past the end and out of reach, while the one at z = -3 is 1
  // past the other end and is pushed back with 3.
  const Case cases[] = {
      {"on the sphere's surface: none", Field(F::kFieldSphere, F::kRadial), {3, 1, 1}, {0, 0, 0}},
      {"outside the sphere: none", Field(F::kFieldSphere, F::kRadial), {1, 4, 1}, {0, 0, 0}},
      // sq = 1, f = 0.75: a push of 3 towards the centre.
      {"radial inside", Field(F::kFieldSphere, F::kRadial), {2, 1, 1}, {-3, 0, 0}},
      {"at the centre the offset itself", Field(F::kFieldSphere, F::kRadial), {1.0005f, 1, 0.9995f}, {-0.0005f, 0, 0.0005f}},
      {"axial inside", Field(F::kFieldSphere, F::kAxial), {1, 2, 1}, {0, 0, 3}},
      {"unknown mode: none", Field(F::kFieldSphere, 7), {1, 2, 1}, {0, 0, 0}},
      {"unknown shape: none", Field(9, F::kRadial), {1, 1.5f, 1}, {0, 0, 0}},
      // Capsule along z with half length 3: the nearest point of the segment.
      {"capsule beside the segment", Field(F::kFieldCapsule, F::kRadial, 2, 3), {2, 1, 3}, {-3, 0, 0}},
      {"capsule beyond the end by more than R: none", Field(F::kFieldCapsule, F::kRadial, 2, 3), {1, 1, 6.5f}, {0, 0, 0}},
      // Below the lower end by 1: measured to the end point (f = 0.75).
      {"capsule past the lower end", Field(F::kFieldCapsule, F::kRadial, 2, 3), {1, 1, -3}, {0, 0, 3}},
      {"capsule past the lower end by more than R", Field(F::kFieldCapsule, F::kRadial, 2, 3), {1, 1, -4.5f}, {0, 0, 0}},
      {"capsule axial", Field(F::kFieldCapsule, F::kAxial, 2, 3), {2, 1, 0}, {0, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(ParticleInteractors::ForceAt(c.field, c.at), c.force);
  }
}

// Collect takes the output array and its size, then the list, the include mask, the exclude mask
// and the kind. A record matches if it shares a bit with the include mask and none with the
// exclude mask, so an include mask of 0 matches nothing.
TEST(ParticleInteractors, CollectMatchesMasksKindAndListAndCountsWhatDoesNotFit) {
  auto table = std::make_unique<ParticleInteractors>();
  ParticleInteractor a = Field(0, 0), b = Field(0, 0), collider = Field(0, 0);
  a.categoryMask = 0x3;
  b.categoryMask = 0x4;
  collider.categoryMask = 0x1;
  // Kind 0 is a collider, which keeps this record out of the queries for kind 1 although its mask
  // bit is included.
  collider.flags = 0;
  ASSERT_TRUE(table->Add(a) && table->Add(b) && table->Add(collider));
  const ParticleInteractor* out[4] = {};
  EXPECT_EQ(table->Collect(out, 4, 0, 0, 0, 1), 0u);  // include mask 0
  EXPECT_EQ(table->Collect(out, 4, 0, 0x7, 0, 1), 2u);
  // The exclude mask wins over the include mask: 0x2 removes the record with 0x3, leaving the one
  // with 0x4.
  EXPECT_EQ(table->Collect(out, 4, 0, 0x7, 0x2, 1), 1u);
  EXPECT_EQ(out[0]->categoryMask, 0x4u);
  EXPECT_EQ(table->Collect(out, 4, 0, 0x1, 0, 0), 1u);
  EXPECT_EQ(out[0]->flags, 0);
  EXPECT_EQ(table->Collect(out, 4, 1, 0x7, 0, 1), 0u);  // only list 0
  // Records rejected by mask, kind or list do not count as dropped; so far each match had room.
  EXPECT_EQ(table->GetDropped(), 0u);
  // Two records match but the array holds one, so the second is counted as dropped instead of
  // being written past the end.
  EXPECT_EQ(table->Collect(out, 1, 0, 0x7, 0, 1), 1u);
  EXPECT_EQ(table->GetDropped(), 1u);
  // The field query sums the matching fields.
  ExpectNear(table->FieldForce(0, 0x7, 0, {2, 1, 1}), {-6, 0, 0});
  ExpectNear(table->FieldForce(0, 0, 0, {2, 1, 1}), {0, 0, 0});
}

TEST(ParticleInteractors, BoxCrossingsByMode) {
  // A box at (0, 0, 0) with half extents 1, 2 and 1, turned a quarter about z.
  const Vector3 C{0, 0, 0};
  // Each vector runs from the box's centre to the middle of a face, so it carries both the
  // direction and the half extent. After the turn the box spans -2 to 2 in x and -1 to 1 in y and
  // z; the opposite faces are the negated vectors.
  const Vector3 faces[3] = {{0, 1, 0}, {-2, 0, 0}, {0, 0, 1}};
  struct Case {
    const char* name;
    // A is the start of the motion and D the whole displacement, not a direction. Mode 1 reports
    // crossings both into and out of the box, mode 2 just those out of it.
    Vector3 A, D;
    uint32_t mode, result;
    Vector3 point, normal;
  };
  // A reported point lies 0.001 outside the face along its outward normal, whether the motion
  // enters or leaves: a start at y = 3 moving by -3 meets the face at y = 1 and gives 1.001. In
  // the last case the face at z = 1 is met after about 0.9998 of the motion, which is too late to
  // count.
  const Case cases[] = {
      {"inside to inside", {0, 0, 0}, {0.5f, 0.5f, 0}, 1, 0, {}, {}},
      {"outside to outside", {5, 5, 5}, {1, 0, 0}, 1, 0, {}, {}},
      {"entering, mode 1", {0, 3, 0}, {0, -3, 0}, 1, 1, {0, 1.001f, 0}, {0, 1, 0}},
      {"entering, mode 2", {0, 3, 0}, {0, -3, 0}, 2, 0, {}, {}},
      {"leaving, mode 2", {0, 0, 0}, {3, 0, 0}, 2, 1, {2.001f, 0, 0}, {1, 0, 0}},
      {"leaving through -x", {0, 0, 0}, {-3, 0, 0}, 1, 1, {-2.001f, 0, 0}, {-1, 0, 0}},
      // The face is reached at the very end of the motion: not reported.
      {"crossing at the very end", {0, 0, 0}, {0, 0, 1.0002f}, 1, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3 point, normal;
    ASSERT_EQ(ParticleInteractors::CrossBox(C, faces, c.A, c.D, &point, &normal, c.mode), c.result);
    // Point and normal are compared only for a hit; a miss promises nothing about them.
    if (c.result) {
      ExpectNear(point, c.point);
      ExpectNear(normal, c.normal);
    }
  }
}

// Follows a box from the table to a hit as the particle forces do, with calls through the
// ParticleFieldQuery base, so the record's conversion to a collider is covered too.
TEST(ParticleInteractors, BoxCollidersReachTheForcesThroughTheFieldQuery) {
  auto table = std::make_unique<ParticleInteractors>();
  ParticleInteractor box;
  // Marks the record as a collider; with the default flags it would be a force field.
  box.flags = 0;
  box.shapeKind = zev::ParticleCollider::kBox;
  box.categoryMask = 2;
  box.center = {0, 0, 0};
  box.faceCenters[0] = {1, 0, 0};
  box.faceCenters[1] = {0, 1, 0};
  box.faceCenters[2] = {0, 0, 1};
  ASSERT_TRUE(table->Add(box));
  zev::ParticleFieldQuery* query = table.get();
  const zev::ParticleCollider* colliders = nullptr;
  ASSERT_EQ(query->GetColliders(0, 2, 0, &colliders), 1u);
  EXPECT_EQ(colliders[0].kind, uint32_t{zev::ParticleCollider::kBox});
  Vector3 hit, normal;
  // Here the motion is a direction and a length, unlike the displacement CrossBox takes: from z =
  // 3 down by 3 to z = 0, entering through the face at z = 1.
  ASSERT_TRUE(query->SweepShape(colliders[0], {0, 0, 3}, {0, 0, -1}, 3.0f, 1, &hit, &normal));
  ExpectNear(hit, {0, 0, 1.001f});
  ExpectNear(normal, {0, 0, 1});
  // The same motion enters the box, and mode 2 reports leaving only.
  EXPECT_FALSE(query->SweepShape(colliders[0], {0, 0, 3}, {0, 0, -1}, 3.0f, 2, &hit, &normal));
}

}  // namespace

namespace {

// For each service, checks that the boot table lists the pair of names, that binding by those
// names fills the global interface pointer, and that unbinding empties it again.
TEST(EffectServiceBindings, TheShellBindsTheFieldQueryTheTextProjectorsAndTheWaterByName) {
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  struct Pair {
    const char* implementation;
    const char* interfaceName;
    com::ClassDescriptor* descriptor;
    // A function rather than a stored pointer, because the global has to be read afresh before
    // binding, after it and after unbinding.
    void* (*bound)();
  };
  const Pair pairs[] = {
      {"renderer::ParticleInteractors", "zev::ParticleFieldQuery", &zev::g_ParticleInteractorsDescriptor,
       [] { return static_cast<void*>(zev::g_pParticleFieldQuery.Get()); }},
      {"renderer::TextProjectorManager", "textProjector::Interface", &zev::g_TextProjectorManagerDescriptor,
       [] { return static_cast<void*>(textProjector::g_pInterface.Get()); }},
      {"renderer::OceanContent", "zev::OceanContentInterface", &zev::g_OceanContentDescriptor,
       [] { return static_cast<void*>(zev::g_pOceanContent.Get()); }},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.implementation);
    bool listed = false;
    // Compares the names as strings, since equal names need not share an address.
    for (uint32_t i = 0; i < count; ++i)
      listed = listed || (std::string(bindings[i].m_ImplementationName) == p.implementation &&
                          std::string(bindings[i].m_InterfaceName) == p.interfaceName);
    EXPECT_TRUE(listed);
    // The pointer must start out null, or the check after BindByName could pass on an earlier
    // binding.
    ASSERT_EQ(p.bound(), nullptr);
    ASSERT_NE(com::BindByName(p.implementation, p.interfaceName), nullptr);
    EXPECT_NE(p.bound(), nullptr);
    // Also leaves the global pointer empty for tests that run later in the same process.
    com::Unbind(*p.descriptor);
    EXPECT_EQ(p.bound(), nullptr);
  }
}

}  // namespace
