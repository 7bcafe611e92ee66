// Water volumes: immersion of the bodies that touch a volume body, their
// buoyancy before every step, their splashes and wakes, and their release.
#include <algorithm>
#include <cmath>

#include "enginephysics/component.h"
#include "enginephysics/contactpair.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsshape.h"
#include "runtime/motiondynamicbody.h"
#include "slib/ai.h"
#include "world/emissioncontrol.h"
#include "world/gao.h"
#include "world/gaohandle.h"
#include "world/worldmanager.h"

namespace physics {

namespace {

// Within this distance of the camera the surface carries its wave.
constexpr float kWaveDistance = 20.0f;
// An object activated fewer steps ago enters the water without a splash.
constexpr uint32_t kSplashQuietSteps = 20;
// The splash sound's strength parameter.
constexpr uint32_t kSplashStrengthParam = slib::kInstanceParamFirst + 15;
// The volume descriptor's linked effect templates.
constexpr uint32_t kSplashTemplate = 0;
// SpawnEffect also tests for this index: a copy made from it is recorded in m_Wakes and followed
// from pass to pass, while a splash copy is left to itself once it has been placed.
constexpr uint32_t kWakeTemplate = 1;

// World axis-aligned bounds in the order GetBounds fills them, the three minima first and then the
// three maxima.
struct Box {
  float min[3];
  float max[3];
  float Centre(int i) const { return 0.5f * (min[i] + max[i]); }
};

Box BoundsOf(const PhysicsBody& body) {
  float b[6];
  body.GetBounds(b);
  return {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
}

float Length(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

// ApplyAngularDamping receives only the xy value, so the z value has to be stored before the call.
void PhysicsBody::SetAngularDampingAxes(float xy, float z) {
  mf_AngularDampingZ = z;
  ApplyAngularDamping(xy);
}

// Leaves the old volume completely before entering the new one. A body passing straight from one
// pool to another therefore parks its own dry values, not those the first pool gave it. Null means
// out of the water, and naming the current volume again changes nothing.
void PhysicsBody::SetWaterVolume(PhysicsBody* volume) {
  if (volume == mp_WaterVolume) return;
  const bool movable = !IsStatic();
  if (mp_WaterVolume) {
    // What was set while immersed was parked: it is what the body keeps.
    mu32_Flags &= ~kImmersed;
    // Only one angular value was parked on entry, so both axes come back to it. The -1 written
    // afterwards marks the slot as empty.
    SetAngularDampingAxes(mf_ParkedAngularDamping, mf_ParkedAngularDamping);
    mf_ParkedAngularDamping = -1.0f;
    ApplyLinearDamping(mf_ParkedLinearDamping);
    mf_ParkedLinearDamping = -1.0f;
    for (uint32_t i = 0; i < 3; ++i) {
      // A static body is never given limits, but its parked slots are still emptied.
      if (movable) ApplyLimit(i, mf_ParkedLimits[i]);
      mf_ParkedLimits[i] = -1.0f;
    }
    mp_WaterVolume = nullptr;
  }
  if (volume) {
    const float* p = volume->mf_VolumeParams;
    // The limits are parked before the loop below overwrites them with the volume's.
    for (uint32_t i = 0; i < 3; ++i) mf_ParkedLimits[i] = GetLimit(i);
    mu32_Flags |= kImmersed;
    mf_ParkedAngularDamping = mf_AngularDamping;
    SetAngularDampingAxes(p[kImmersedAngularDampingXY], p[kImmersedAngularDampingZ]);
    mf_ParkedLinearDamping = mf_LinearDamping;
    ApplyLinearDamping(p[kImmersedLinearDamping]);
    // The three immersed limits are addressed as an offset from the first, so their parameter
    // indices must stay adjacent and in order.
    for (uint32_t i = 0; i < 3; ++i)
      if (movable) ApplyLimit(i, p[kImmersedLimit1 + i]);
  }
  mp_WaterVolume = volume;
  UpdateWorldLists(false);
}

// Pushes the body up by the weight of the water it displaces over dt, at a point that sinks
// towards its submerged part. The submerged fraction and the point are kept in the body, where
// UpdateVolumeContacts reads them for the wake. An early return leaves the values of the previous
// step in place.
void PhysicsBody::ApplyBuoyancy(float dt) {
  const PhysicsBody* volume = mp_WaterVolume;
  if (!volume || IsKinematic() || IsStatic()) return;
  const float* p = volume->mf_VolumeParams;
  float velocity[3];
  GetLinearVelocity(velocity);
  // Written as a negated comparison so that a NaN velocity also ends here. A body already rising
  // this fast gets no further push.
  if (!(velocity[2] < p[kMaxBuoyantRiseSpeed])) return;
  PhysicsWorld* world = mp_Object->GetWorld();
  Component* component = mp_Object->GetComponent();
  if (!world || !component) return;
  float gravity[3];
  world->GetGravity(gravity);
  const Box b = BoundsOf(*this);
  const Box w = BoundsOf(*volume);
  const float c[3] = {b.Centre(0), b.Centre(1), b.Centre(2)};
  float camera[3];
  const bool near = component->GetCameraPosition(camera) &&
                    Length(camera[0] - c[0], camera[1] - c[1], camera[2] - c[2]) < kWaveDistance;
  float surface = w.max[2];
  if (near) {
    const double period = double{p[kWavePeriod]} * p[kWaveSpeed];
    // The wave runs outward from the volume's centre, and its period is held as a length, time
    // period times speed. With a period of 2 and a speed of 3 that is 6; a body 9 away at time 0
    // leaves a remainder of 3, half a wave, so the surface there is lowered by the full amplitude.
    const double along = Length(w.Centre(0) - c[0], w.Centre(1) - c[1], w.Centre(2) - c[2]) -
                         double{p[kWaveSpeed]} * component->GetPhysicsTime();
    // A zero period would make fmod return NaN; the phase then stays 0 and the surface is raised
    // by the full amplitude.
    const double phase = period != 0.0 ? 2.0 * 3.14159265358979323846 * std::fmod(along, period) / period : 0.0;
    surface += static_cast<float>(p[kWaveAmplitude] * std::cos(phase));
  }
  float f = 1.0f;
  // A body reaching from 1 to 3 with the surface at 1.5 gives 0.25. A surface below the body gives
  // a negative value, which is stored and then ends the method.
  if (surface < b.max[2]) f = (surface - b.min[2]) / (b.max[2] - b.min[2]);
  mf_SubmergedFraction = f;
  if (f <= 0.0f) return;
  // The fraction counts twice, so a half submerged body gets a quarter of the full push. Gravity's
  // z is negative downwards, hence the minus sign.
  const float impulse = GetVolume() * f * f * p[kFluidDensity] * 1000.0f * -gravity[2] * dt * mf_BuoyancyScale;
  float point[3] = {c[0], c[1], c[2]};
  if (f < 1.0f) {
    // The point goes down towards the submerged part as the body rises:
    // the equivalent box's half extents along the body's axes.
    const float m = GetMass();
    float inertia[9];
    MotionBodyGetInertiaTensor(mp_EngineBody, inertia);
    const float ixx = inertia[0], iyy = inertia[4], izz = inertia[8];
    // For a solid box, iyy - ixx + izz is 2/3 of the mass times the squared half extent along x,
    // and this solves for that extent. Mass 8 with inertias 13.33, 11.33 and 3.33 gives 1.33 x 1.5
    // / 8 = 0.25, so 0.5. Zero mass or a negative term yields 0 instead of NaN.
    const auto half = [m](float v) { return m > 0.0f && v > 0.0f ? std::sqrt(v * 1.5f / m) : 0.0f; };
    const float extents[3] = {half(iyy - ixx + izz), half(ixx - iyy + izz), half(ixx + iyy - izz)};
    float t[12];
    GetTransform(t);
    for (int axis = 0; axis < 3; ++axis) {
      const float* row = t + axis * 3;
      // The axis enters twice, so its sign cancels and the shift never goes upwards. An upright
      // box of half height 2 that is a quarter submerged has its point lowered by 0.75 x 2 = 1.5.
      for (int k = 0; k < 3; ++k) point[k] -= (1.0f - f) * extents[axis] * row[2] * row[k];
    }
  }
  for (int k = 0; k < 3; ++k) mf_BuoyancyPoint[k] = point[k];
  const float up[3] = {0.0f, 0.0f, impulse};
  ApplyImpulseAtPoint(up, point, false, false, near);
}

// Only body 0 of an object gets past this check, so an object of many bodies splashes once, sized
// by the joint bounds of them all.
void PhysicsBody::Splash(PhysicsBody* partner) {
  PhysicsObject* object = partner->GetObject();
  Component* component = object ? object->GetComponent() : nullptr;
  if (!object || !component || partner->GetIndexInObject() != 0) return;
  Box b = BoundsOf(*partner);
  for (uint32_t i = 1; i < object->GetBodyCount(); ++i)
    if (const PhysicsBody* other = object->GetBody(i)) {
      const Box o = BoundsOf(*other);
      for (int k = 0; k < 3; ++k) {
        b.min[k] = std::fmin(b.min[k], o.min[k]);
        b.max[k] = std::fmax(b.max[k], o.max[k]);
      }
    }
  const float at[3] = {b.Centre(0), b.Centre(1), BoundsOf(*this).max[2]};
  const float d[3] = {b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
  const float size = Length(d[0], d[1], d[2]);
  const float width = Length(d[0], d[1], 0.0f);
  // A freshly placed object enters quietly, but still leaves a wake.
  if (object->GetActivationStep() + kSplashQuietSteps <= component->GetStepCount()) {
    float v[3];
    partner->GetLinearVelocity(v);
    const float speed = Length(v[0], v[1], v[2]);
    // The two clamps make the strength climb from 1 for a speed of 0.25 or less, through 4 at
    // speed 1, to 18 from speed 6 on. Between 1.5 and 2 it rests at 6.
    const float strength = 2.0f * std::clamp(speed, 0.25f, 1.5f) * std::clamp(speed, 2.0f, 6.0f);
    SpawnEffect(kSplashTemplate, partner, at, size);
    PlaySplashSound(partner, strength);
  }
  SpawnEffect(kWakeTemplate, partner, at, width);
}

void PhysicsBody::SpawnEffect(uint32_t index, PhysicsBody* partner, const float position[3], float size) {
  const BodyDescriptor* descriptor = mp_Descriptor;
  Gao* effect = descriptor ? descriptor->GetLinkedObject(index) : nullptr;
  WorldManager* worlds = WorldManager::Get();
  Gao* copy = effect && worlds ? worlds->DuplicateGao(effect, nullptr, big::InvalidKey) : nullptr;
  if (!copy) return;
  copy->SetGlobalPos(mth::Vector3(position[0], position[1], position[2]), true, true);
  copy->SetApplyWanted(true);
  copy->SetRenderWanted(true);
  world::SetEffectEmission(copy, true, size);
  // A handle that could not be made is dropped by the next pass; the copy
  // then lives on as a plain object.
  if (index == kWakeTemplate) m_Wakes.push_back({partner, copy->GetHandle(), true});
}

// Fills the gap with the last entry, so the order is not kept. Callers must walk from the end
// down: the entry moved into the gap is then one they have already visited.
void PhysicsBody::RemoveWake(size_t index) {
  if (index >= m_Wakes.size()) return;
  if (GaoHandle* handle = m_Wakes[index].handle) {
    // Deferred: the world may be walking its lists while volumes step.
    if (handle->IsAlive()) handle->GetObject()->Destroy(true, false);
    handle->ReleaseWeak();
  }
  m_Wakes[index] = m_Wakes.back();
  m_Wakes.pop_back();
}

// A null partner stops every wake of this volume.
void PhysicsBody::StopWakes(const PhysicsBody* partner) {
  for (size_t i = m_Wakes.size(); i-- > 0;)
    if (!partner || m_Wakes[i].partner == partner) RemoveWake(i);
}

// The partner's first shape alone decides the surface, and a partner without shapes counts as
// surface 0.
void PhysicsBody::PlaySplashSound(PhysicsBody* partner, float strength) {
  const BodyDescriptor* descriptor = mp_Descriptor;
  PhysicsObject* object = mp_Object;
  slib::ai* ai = slib::g_pAi.Get();
  if (!descriptor || !object || !ai) return;
  const PhysicsShape* shape = partner->GetShapeCount() ? partner->GetShape(0) : nullptr;
  const uint32_t surface = shape ? shape->GetSurface() : 0;
  const uint32_t handle = object->PlayContactSound(descriptor->m_SoundKey, surface);
  if (handle) ai->InstanceSetParam(handle, kSplashStrengthParam, strength);
}

// State 0 is handled as entry and state 2 as leaving. The contacts come first, so a wake whose
// body has just left is gone before the second loop would move it.
void PhysicsBody::UpdateVolumeContacts() {
  for (const ContactPair& pair : m_ContactPairs) {
    PhysicsBody* partner = pair.mp_BodyB;
    if (!partner || partner->IsStatic()) continue;
    if (pair.mi32_State == 0) {
      partner->SetWaterVolume(this);
      Splash(partner);
    } else if (pair.mi32_State == 2) {
      // Another volume may have taken the body over in the meantime; its hold must not be undone
      // from here.
      if (partner->mp_WaterVolume == this) partner->SetWaterVolume(nullptr);
      StopWakes(partner);
    }
  }
  const float surface = BoundsOf(*this).max[2];
  for (size_t i = m_Wakes.size(); i-- > 0;) {
    // This is a copy, so the fresh mark below has to be cleared in the vector itself.
    const Wake wake = m_Wakes[i];
    if (!wake.handle || !wake.handle->IsAlive()) {
      RemoveWake(i);
      continue;
    }
    // The body's buoyancy point and submerged share are from before it
    // entered: the new wake keeps its place and emits until the next pass.
    if (wake.fresh) {
      m_Wakes[i].fresh = false;
      continue;
    }
    Gao* effect = wake.handle->GetObject();
    const float* p = wake.partner->mf_BuoyancyPoint;
    effect->SetGlobalPos(mth::Vector3(p[0], p[1], surface), true, true);
    // Only a body breaking the surface stirs it.
    if (world::EmissionControl* particles = world::FindEmissionControl(effect))
      particles->SetEmitting(wake.partner->mf_SubmergedFraction != 1.0f);
  }
}

void PhysicsBody::ReleaseImmersedBodies() {
  for (const ContactPair& pair : m_ContactPairs) {
    PhysicsBody* partner = pair.mp_BodyB;
    // The state is tested before the partner is read through, so a removed partner's pointer is
    // not followed. Bodies now held by another volume stay there.
    if (pair.mi32_State != ContactPair::kPartnerRemoved && partner && partner->mp_WaterVolume == this)
      partner->SetWaterVolume(nullptr);
  }
  StopWakes(nullptr);
}

}  // namespace physics
