#include "effects/particlevisual.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/renderer.h"
#include "core/viewowner.h"
#include "effects/particlegenerator.h"

namespace zev {

ParticleVisualClass ParticleVisualClass::s_Class;

Visual* ParticleVisualClass::Create() const { return new (std::nothrow) Zev_PARticule(); }

Zev_PARticule::Zev_PARticule() {
  particleInstance.mu32_DisplayFlags = kDisplayFlags;
  particleInstance.m_LightChannels = 1;
  particleInstance.m_SortLayer = 3;
  ResetInstance();
}

Zev_PARticule::~Zev_PARticule() { ParticleFree(emitters); }

VisualClass* Zev_PARticule::GetClass() { return &ParticleVisualClass::s_Class; }

uint32_t Zev_PARticule::UpdateVertexFormat() {
  vertexFormat = kVertexFormat;
  return 1;
}

uint32_t Zev_PARticule::GetMaterialFlags(MaterialList*, VisualInstance*) {
  // Generators hold no material list of their own yet: each active one
  // counts as drawing without materials.
  uint32_t flags = 0;
  for (uint32_t i = 0; i < emitterCount; ++i)
    if (emitters[i] && emitters[i]->model && (emitters[i]->flags & ParticleGenerator::kDrawn))
      flags |= kNoMaterialFlags;
  return flags ? flags : kNoMaterialFlags;
}

void Zev_PARticule::Invalidate(void* context) {
  Visual::Invalidate(context);
  particleInstance.UpdateRenderFlags();
}

void Zev_PARticule::CopyFrom(const Visual& other) {
  Visual::CopyFrom(other);
  ResetInstance();
  if (const Zev_PARticule* o = dynamic_cast<const Zev_PARticule*>(&other)) {
    particleInstance.m_SortLayer = o->particleInstance.m_SortLayer;
    useOrigin = o->useOrigin;
  }
}

void Zev_PARticule::ResetInstance() { particleInstance.m_Matrix = mth::Matrix44::Identity(); }

bool Zev_PARticule::ResizeEmitters(uint32_t count) {
  if (count == emitterCount && emitters) return true;
  ParticleGenerator** array = nullptr;
  if (count) {
    array = static_cast<ParticleGenerator**>(ParticleAlloc(sizeof(ParticleGenerator*) * count));
    if (!array) return false;
    std::memset(static_cast<void*>(array), 0, sizeof(ParticleGenerator*) * count);
  }
  ParticleFree(emitters);
  emitters = array;
  emitterCount = count;
  return true;
}

void Zev_PARticule::TakeOriginFromInstance() {
  spawnOrigin = particleInstance.m_Matrix.GetTranslation();
  useOrigin = 1;
}

bool Zev_PARticule::QueueSetOrigin(const mth::Vector3& origin) {
  uint8_t record[kOriginRecordBytes] = {};
  DeferredCall header{this, kOriginId, kOriginClass, PropertyRequest::kPayloadOffset, kOriginRecordBytes};
  std::memcpy(record, &header, sizeof(header));
  std::memcpy(record + PropertyRequest::kPayloadOffset, &origin, sizeof(origin));
  Renderer* renderer = Renderer::s_pInstance;
  return renderer && renderer->PushCommand(reinterpret_cast<const DeferredCall*>(record));
}

uint32_t Zev_PARticule::Execute(DeferredCall* record) {
  if (record->m_Kind == PropertyRequest::kClassSet && record->m_Operation == kOriginId) {
    if (record->m_Size < record->m_ArgOffset + sizeof(mth::Vector3)) return 0;
    std::memcpy(static_cast<void*>(&spawnOrigin), reinterpret_cast<const uint8_t*>(record) + record->m_ArgOffset,
                sizeof(spawnOrigin));
    return 1;
  }
  if (record->m_Kind == PropertyRequest::kClassSet || record->m_Kind == PropertyRequest::kClassGet) return 0;
  return 1;
}

void Zev_PARticule::Update(VisualInstance*, float dt) {
  if (emitterCount == 0) return;
  Step(dt);
}

void Zev_PARticule::StepGenerators(void*, float dt) { Step(dt); }

void Zev_PARticule::Step(float dt) {
  const mth::Matrix44& matrix = particleInstance.m_Matrix;
  const mth::Vector3 P = matrix.GetTranslation();
  const mth::Vector3 P0 = previousPosition;
  bool allDone = true;
  for (uint32_t i = 0; i < emitterCount; ++i) {
    ParticleGenerator* g = emitters[i];
    if (!g || !g->model) continue;
    ParticleSystem& model = *g->model;
    bool stepped = true;
    if (dt > 0.0f) {
      // Warming up: fixed sub-steps until the model's start-up time is
      // simulated (the first step only, as a rule).
      while (model.mf32_SimTimeInit > g->warmupTime) {
        float c = model.mf32_SimTimeInit - g->warmupTime;
        if (c > kWarmupStep) c = kWarmupStep;
        g->warmupTime += c;
        g->EmitParticles(nullptr, P, P0, c);
        g->UpdateParticles(matrix, P0, c);
      }
      const float e = timeScaleTenths ? dt * static_cast<float>(timeScaleTenths) * 0.1f : dt;
      g->Emit(P, P0, e);
      if (g->slotCount == 0) {
        if (g->emitState != ParticleGenerator::kFinished) allDone = false;
        stepped = false;
      } else {
        allDone = false;
        g->UpdateParticles(matrix, P0, e);
      }
    }
    if (!stepped) continue;
    if (model.mu32_RenderKind == ParticleSystem::kSprites || model.mu32_RenderKind == ParticleSystem::kTiledSprites)
      g->SetDrawParameters(particleScale, particleTint);
    else if (model.mu32_RenderKind == ParticleSystem::kTrails && model.mu32_TrailNumOlds && model.GetTypeCount())
      g->sizeScale = particleScale;
  }
  if (allDone) dirty = 0;
  if (dt > 0.0f && (std::fabs(P.x - P0.x) > 1e-6f || std::fabs(P.y - P0.y) > 1e-6f || std::fabs(P.z - P0.z) > 1e-6f)) {
    moved = 1;
    previousPosition = P;
  }
}

}  // namespace zev
