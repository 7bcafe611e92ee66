// Water volumes: bodies that enter a volume are immersed (dampings and
// limits parked and given back), buoyancy by depth, and what gets none.
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "physicsfixture.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motiondynamicbody.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/emissioncontrol.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/worldmanager.h"

namespace physics_int_test {
namespace {

using physics::PhysicsBody;
using physics::PhysicsObject;

class WaterTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    world = component->GetWorldByIndex(0);
    world->SetMaxSubSteps(1);
    poolObject = component->CreateObject("pool");
    pool = component->CreateVolumeBody("pool", poolObject);
    const float half[3] = {10, 10, 2};
    component->CreateBoxShape("pool", half, nullptr, pool);
    const float at[3] = {0, 0, -2};  // surface at z = 0
    pool->SetPosition(at);
    SetFrameStep(1.0f / 60.0f);
  }
  void TearDown() override {
    component->SetCameraPosition(nullptr);
    for (PhysicsObject* o : objects) component->DestroyObject(o);
    component->DestroyObject(poolObject);
    ComponentTest::TearDown();
  }
  PhysicsBody* Crate(float z, bool isStatic = false) {
    PhysicsObject* object = component->CreateObject("crate");
    objects.push_back(object);
    PhysicsBody* body = isStatic ? component->CreateStaticBody("crate", object) : component->CreateBody("crate", object);
    const float half[3] = {0.5f, 0.5f, 0.5f};
    component->CreateBoxShape("crate", half, nullptr, body);
    if (!isStatic) body->SetMass(100.0f);
    const float at[3] = {0, 0, z};
    body->SetPosition(at);
    return body;
  }
  // The upward speed one buoyancy step gives a crate held at rest.
  float BuoyancyKick(PhysicsBody* body) {
    const float rest[3] = {0, 0, 0};
    body->SetLinearVelocity(rest, true);
    body->ApplyBuoyancy(0.1f);
    float v[3];
    body->GetLinearVelocity(v);
    return v[2];
  }

  physics::PhysicsWorld* world = nullptr;
  PhysicsObject* poolObject = nullptr;
  PhysicsBody* pool = nullptr;
  std::vector<PhysicsObject*> objects;
};

TEST_F(WaterTest, EnteringAndLeavingParksAndRestoresDampingsAndLimits) {
  PhysicsBody* crate = Crate(-1.0f);
  crate->SetAngularDamping(0.3f);
  crate->SetLinearDamping(0.1f);
  crate->SetLimit(0, 0.25f);
  crate->SetLimit(1, -1.0f);  // unset
  PhysicsBody* rock = Crate(-3.0f, true);
  component->FrameStep(true, frameStep);
  EXPECT_EQ(crate->GetWaterVolume(), pool);
  EXPECT_NE(crate->GetFlags() & PhysicsBody::kImmersed, 0u);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kImmersed, crate));
  EXPECT_EQ(rock->GetWaterVolume(), nullptr);  // static bodies are ignored
  // The library body runs on the water's values; the body answers the
  // parked ones, and what is set now is parked too.
  auto* engine = static_cast<motion::DynamicRigidBody*>(crate->GetEngineBody());
  ASSERT_NE(engine->m_damping, nullptr);
  EXPECT_NEAR(engine->m_damping->values[0], PhysicsBody::EngineDamping(0.2f), 1e-6f);
  EXPECT_FLOAT_EQ(MotionBodyGetLinearSleepThreshold(engine), 0.05f);
  EXPECT_FLOAT_EQ(MotionBodyGetSleepTime(engine), 0.5f);
  EXPECT_FLOAT_EQ(crate->GetAngularDamping(), 0.3f);
  EXPECT_FLOAT_EQ(crate->GetLinearDamping(), 0.1f);
  EXPECT_FLOAT_EQ(crate->GetLimit(0), 0.25f);
  EXPECT_FLOAT_EQ(crate->GetParkedLimit(1), -1.0f);
  crate->SetLinearDamping(0.15f);
  crate->SetLimit(2, 2.0f);
  EXPECT_NEAR(engine->m_damping->values[0], PhysicsBody::EngineDamping(0.2f), 1e-6f);
  EXPECT_FLOAT_EQ(MotionBodyGetSleepTime(engine), 0.5f);
  EXPECT_FLOAT_EQ(crate->GetLinearDamping(), 0.15f);

  const float away[3] = {50, 0, 10};
  crate->SetPosition(away);
  component->FrameStep(true, frameStep);
  component->FrameStep(true, frameStep);
  EXPECT_EQ(crate->GetWaterVolume(), nullptr);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kImmersed, crate));
  EXPECT_FLOAT_EQ(crate->GetAngularDamping(), 0.3f);
  EXPECT_FLOAT_EQ(crate->GetLinearDamping(), 0.15f);
  EXPECT_NEAR(engine->m_damping->values[0], PhysicsBody::EngineDamping(0.15f), 1e-6f);
  EXPECT_FLOAT_EQ(crate->GetLimit(0), 0.25f);
  EXPECT_FLOAT_EQ(crate->GetLimit(1), -1.0f);  // unset again
  EXPECT_FLOAT_EQ(crate->GetLimit(2), 2.0f);
  EXPECT_FLOAT_EQ(crate->GetParkedLimit(0), -1.0f);
}

TEST_F(WaterTest, BuoyancyGrowsWithTheSquareOfTheSubmergedFraction) {
  PhysicsBody* deep = Crate(-1.0f);
  PhysicsBody* half = Crate(0.0f);  // from -0.5 to 0.5: half under
  half->SetPosition(std::vector<float>{5, 0, 0}.data());
  component->FrameStep(true, frameStep);
  ASSERT_EQ(deep->GetWaterVolume(), pool);
  ASSERT_EQ(half->GetWaterVolume(), pool);
  world->SetEnabled(false);  // hold them where they are
  half->SetPosition(std::vector<float>{5, 0, 0}.data());
  const float full = BuoyancyKick(deep);
  EXPECT_FLOAT_EQ(deep->GetSubmergedFraction(), 1.0f);
  // Volume 1, density 0.4 x 1000, gravity 20, 0.1 s, scale 0.4, mass 100.
  EXPECT_NEAR(full, 1.0f * 400.0f * 20.0f * 0.1f * 0.4f / 100.0f, 1e-3f);
  const float quarter = BuoyancyKick(half);
  EXPECT_NEAR(half->GetSubmergedFraction(), 0.5f, 1e-5f);
  EXPECT_NEAR(quarter, full * 0.25f, 1e-3f);
  EXPECT_LT(half->GetBuoyancyPoint()[2], 0.0f + 1e-6f);  // below the centre

  // Rising faster than the limit, or kinematic: none.
  const float rising[3] = {0, 0, 0.5f};
  deep->SetLinearVelocity(rising, true);
  deep->ApplyBuoyancy(0.1f);
  float v[3];
  deep->GetLinearVelocity(v);
  EXPECT_FLOAT_EQ(v[2], 0.5f);
  deep->SetKinematic(true);
  EXPECT_EQ(BuoyancyKick(deep), 0.0f);
  world->SetEnabled(true);
}

TEST_F(WaterTest, TheSurfaceWavesOnlyNearTheCamera) {
  PhysicsBody* half = Crate(0.0f);
  component->FrameStep(true, frameStep);
  ASSERT_EQ(half->GetWaterVolume(), pool);
  world->SetEnabled(false);
  half->SetPosition(std::vector<float>{0, 0, 0}.data());
  const float far[3] = {25, 0, 0};
  component->SetCameraPosition(far);
  BuoyancyKick(half);
  EXPECT_NEAR(half->GetSubmergedFraction(), 0.5f, 1e-5f);  // flat at the top
  const float near[3] = {1, 0, 0};
  component->SetCameraPosition(near);
  BuoyancyKick(half);
  // The wave lifts or lowers the surface by at most its amplitude.
  EXPECT_NEAR(half->GetSubmergedFraction(), 0.5f, 0.02f + 1e-5f);
  EXPECT_GT(std::fabs(half->GetSubmergedFraction() - 0.5f), 1e-4f);
  world->SetEnabled(true);
}

TEST_F(WaterTest, AVolumeGoingAwayReleasesItsBodies) {
  PhysicsBody* crate = Crate(-1.0f);
  crate->SetLinearDamping(0.1f);
  component->FrameStep(true, frameStep);
  ASSERT_EQ(crate->GetWaterVolume(), pool);
  component->DestroyObject(poolObject);
  poolObject = nullptr;
  EXPECT_EQ(crate->GetWaterVolume(), nullptr);
  EXPECT_FLOAT_EQ(crate->GetLinearDamping(), 0.1f);
  component->FrameStep(true, frameStep);
}

// A preloader whose registry finds objects by key and counts references.
class RegistryPreloader : public restest::FakePreloader {
 public:
  void Register(big::Key key, void* object) override {
    FakePreloader::Register(key, object);
    objects[key] = object;
  }
  void* GetObject(big::Key key) override {
    auto it = objects.find(key);
    return it != objects.end() ? it->second : nullptr;
  }
  std::map<big::Key, void*> objects;
};

TEST_F(WaterTest, SettledBodiesSplashWithACopyOfTheVolumesTemplate) {
  // The volume's descriptor holds its splash template through the
  // preloader by key; another resource under the wake's key is not taken.
  RegistryPreloader preloader;
  WorldManager worlds;
  Gao* splash = new Gao();
  splash->m_Key = 0x0D000700u;
  preloader.Register(splash->m_Key, splash);
  int notAnObject = 0;
  preloader.Register(0x0D000701u, &notAnObject);
  physics::BodyDescriptor* volume = physics::BodyDescriptor::Create(3);
  ASSERT_NE(volume, nullptr);
  volume->m_LinkedObjectKeys[0] = splash->m_Key;
  volume->m_LinkedObjectKeys[1] = 0x0D000701u;
  volume->ReloadLinkedObjects();
  EXPECT_EQ(volume->GetLinkedObject(0), splash);
  EXPECT_EQ(volume->GetLinkedObject(1), nullptr);
  EXPECT_EQ(preloader.GetRefCount(splash), 2);
  volume->ReloadLinkedObjects();  // the held one is given back first
  EXPECT_EQ(preloader.GetRefCount(splash), 2);
  volume->AttachBody(pool);

  // An object activated 20 steps ago or more splashes once as it enters;
  // one activated later enters quietly.
  struct Case {
    const char* name;
    uint32_t activatedStepsAgo;
    bool splashes;
  };
  for (const Case& c : {Case{"settled", 20, true}, Case{"fresh", 19, false}}) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 25; ++i) component->FrameStep(true, frameStep);
    PhysicsBody* crate = Crate(-1.0f);
    const float moved[3] = {3, 4, -1};
    crate->SetPosition(moved);
    crate->GetObject()->SetActivationStep(component->GetStepCount() - c.activatedStepsAgo);
    const uint32_t before = worlds.GetObjectCount();
    component->FrameStep(true, frameStep);
    ASSERT_EQ(crate->GetWaterVolume(), pool);
    ASSERT_EQ(worlds.GetObjectCount(), before + (c.splashes ? 1u : 0u));
    component->FrameStep(true, frameStep);
    EXPECT_EQ(worlds.GetObjectCount(), before + (c.splashes ? 1u : 0u)) << "once, as it enters";
    if (!c.splashes) continue;
    Gao* copy = static_cast<Gao*>(worlds.GetObject(worlds.GetObjectCount() - 1));
    EXPECT_NE(copy, splash);
    EXPECT_EQ(copy->m_SourceKey, splash->m_Key);
    EXPECT_NEAR(copy->GetGlobalPos().x, 3.0f, 0.05f);
    EXPECT_NEAR(copy->GetGlobalPos().y, 4.0f, 0.05f);
    EXPECT_NEAR(copy->GetGlobalPos().z, 0.0f, 1e-4f) << "at the surface";
  }
  volume->AttachBody(nullptr);
  delete volume;  // gives the template back
  EXPECT_EQ(preloader.GetRefCount(splash), 1);
  worlds.Shutdown();
  delete splash;
}

// Particles of an effect template: copied with their object, and
// recording how the water scales and switches them.
class ParticlesDouble final : public Modifier, public world::EmissionControl {
 public:
  ParticlesDouble() { mu32_Kind = world::EmissionControl::kParticlesKind; }
  Modifier* Duplicate(void*, uint32_t, Modifier*) override { return new ParticlesDouble(*this); }
  void ScaleSize(float factor) override { size *= factor; }
  void SetEmitting(bool on) override { emitting = on; }
  float size = 1.0f;
  std::optional<bool> emitting;

 private:
  ParticlesDouble(const ParticlesDouble& other) : Modifier(), size(other.size), emitting(other.emitting) {
    mu32_Kind = other.mu32_Kind;
  }
};

TEST_F(WaterTest, EnteringBodiesGetAWakeThatFollowsThemAndSettledOnesASplash) {
  RegistryPreloader preloader;
  WorldManager worlds;
  Gao* templates[2] = {new Gao(), new Gao()};  // splash, wake
  physics::BodyDescriptor* volume = physics::BodyDescriptor::Create(3);
  ASSERT_NE(volume, nullptr);
  for (uint32_t i = 0; i < 2; ++i) {
    templates[i]->m_Key = 0x0D000710u + i;
    templates[i]->AddModifier(new ParticlesDouble());
    preloader.Register(templates[i]->m_Key, templates[i]);
    volume->m_LinkedObjectKeys[i] = templates[i]->m_Key;
  }
  volume->ReloadLinkedObjects();
  volume->AttachBody(pool);
  // The copy of a template made since the count was `before`, if any.
  const auto copyOf = [&](const Gao* source, uint32_t before) -> Gao* {
    for (uint32_t i = before; i < worlds.GetObjectCount(); ++i)
      if (Gao* o = static_cast<Gao*>(worlds.GetObject(i)); o->m_SourceKey == source->m_Key) return o;
    return nullptr;
  };
  const auto particlesOf = [](Gao* o) {
    return static_cast<ParticlesDouble*>(o->FindFirstModifierOfKind(world::EmissionControl::kParticlesKind));
  };

  // Every entering object gets a wake; only one activated 20 steps ago or
  // more splashes (scaled by its diagonal, the wake by its width).
  struct Case {
    const char* name;
    uint32_t activatedStepsAgo;
    bool splashes;
  };
  for (const Case& c : {Case{"settled", 20, true}, Case{"fresh", 19, false}}) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < 25; ++i) component->FrameStep(true, frameStep);
    PhysicsBody* crate = Crate(-2.0f);  // wholly under the surface
    crate->SetPosition(std::vector<float>{3, 4, -2}.data());
    crate->GetObject()->SetActivationStep(component->GetStepCount() - c.activatedStepsAgo);
    const uint32_t before = worlds.GetObjectCount();
    component->FrameStep(true, frameStep);
    ASSERT_EQ(crate->GetWaterVolume(), pool);
    Gao* splash = copyOf(templates[0], before);
    Gao* wake = copyOf(templates[1], before);
    ASSERT_EQ(splash != nullptr, c.splashes);
    ASSERT_NE(wake, nullptr);
    EXPECT_EQ(pool->GetWakeCount(), 1u);
    if (splash) {
      EXPECT_NEAR(particlesOf(splash)->size, std::sqrt(3.0f), 1e-4f);
      EXPECT_EQ(particlesOf(splash)->emitting, std::optional<bool>(true));
    }
    EXPECT_NEAR(particlesOf(wake)->size, std::sqrt(2.0f), 1e-4f);
    EXPECT_EQ(particlesOf(wake)->emitting, std::optional<bool>(true));
    for (Gao* effect : {splash, wake})
      if (effect) {
        EXPECT_NEAR(effect->GetGlobalPos().x, 3.0f, 0.05f);
        EXPECT_NEAR(effect->GetGlobalPos().y, 4.0f, 0.05f);
        EXPECT_NEAR(effect->GetGlobalPos().z, 0.0f, 1e-4f) << "at the surface";
      }
    EXPECT_EQ(particlesOf(templates[1])->size, 1.0f) << "the template keeps its own";

    // The wake stays at the surface above the body and emits only while
    // the body breaks the surface.
    struct Place {
      float x, y, z;
      bool stirs;
    };
    for (const Place& p : {Place{3, 4, -2, false}, Place{6, -2, 0, true}, Place{-1, 5, -2, false}}) {
      crate->SetPosition(std::vector<float>{p.x, p.y, p.z}.data());
      crate->SetLinearVelocity(std::vector<float>{0, 0, 0}.data(), true);
      component->FrameStep(true, frameStep);
      EXPECT_NEAR(wake->GetGlobalPos().x, p.x, 0.05f) << p.x;
      EXPECT_NEAR(wake->GetGlobalPos().y, p.y, 0.05f) << p.y;
      EXPECT_NEAR(wake->GetGlobalPos().z, 0.0f, 1e-4f);
      EXPECT_EQ(particlesOf(wake)->emitting, std::optional<bool>(p.stirs)) << p.x;
    }
    EXPECT_EQ(worlds.GetObjectCount(), before + (c.splashes ? 2u : 1u)) << "one splash and one wake per entry";

    // Leaving takes the wake away; the splash stays.
    crate->SetPosition(std::vector<float>{50, 0, 10}.data());
    component->FrameStep(true, frameStep);
    component->FrameStep(true, frameStep);
    EXPECT_EQ(pool->GetWakeCount(), 0u);
    EXPECT_EQ(copyOf(templates[1], before), nullptr);
    EXPECT_EQ(copyOf(templates[0], before) != nullptr, c.splashes);
  }

  // A body destroyed in the water, and a wake object destroyed by someone
  // else: the volume drops the wake and follows nothing that is gone.
  for (bool destroyBody : {true, false}) {
    SCOPED_TRACE(destroyBody ? "body destroyed" : "wake destroyed");
    PhysicsObject* object = component->CreateObject("swimmer");
    PhysicsBody* swimmer = component->CreateBody("swimmer", object);
    component->CreateBoxShape("swimmer", std::vector<float>{0.5f, 0.5f, 0.5f}.data(), nullptr, swimmer);
    swimmer->SetMass(100.0f);
    swimmer->SetPosition(std::vector<float>{0, 0, -2}.data());
    const uint32_t before = worlds.GetObjectCount();
    component->FrameStep(true, frameStep);
    ASSERT_EQ(pool->GetWakeCount(), 1u);
    Gao* wake = copyOf(templates[1], before);
    ASSERT_NE(wake, nullptr);
    if (destroyBody) {
      component->DestroyObject(object);
      EXPECT_EQ(pool->GetWakeCount(), 0u);
      EXPECT_EQ(copyOf(templates[1], before), nullptr);
    } else {
      objects.push_back(object);
      wake->Destroy(false, false);
      component->FrameStep(true, frameStep);
      EXPECT_EQ(pool->GetWakeCount(), 0u);
    }
    component->FrameStep(true, frameStep);
  }

  volume->AttachBody(nullptr);
  delete volume;
  worlds.Shutdown();
  for (Gao* t : templates) {
    t->DestroyAllModifiers();
    delete t;
  }
}

}  // namespace
}  // namespace physics_int_test
