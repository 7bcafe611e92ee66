#pragma once
// Zev_PARticule: the visual through which particle generators are shown.
// It keeps the generators of one particles modifier (not owned), an
// embedded visual instance whose matrix places them, and steps every
// generator each frame (directly or from the generator step job).
#include <cstdint>

#include "device/rendererjobs.h"
#include "kernel/color/color32.h"
#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "visuals/visualinstance.h"

namespace zev {

class ParticleGenerator;

class Zev_PARticule final : public Visual, public JobParticleSystem {
 public:
  static constexpr uint32_t kVertexFormat = 59;
  static constexpr uint32_t kEffectKindValue = 7;
  static constexpr uint32_t kDisplayFlags = 0x14E4231;
  // The property request that sets the spawn origin.
  static constexpr uint8_t kOriginClass = 1;
  static constexpr uint32_t kOriginId = 0;
  static constexpr uint16_t kOriginRecordBytes = 32;
  // Warm-up sub-steps.
  static constexpr float kWarmupStep = 0.033333335f;

  Zev_PARticule();
  ~Zev_PARticule() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override;
  uint32_t IsAnimated() override { return 1; }
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetEffectKind() override { return kEffectKindValue; }
  void Invalidate(void* context) override;
  void CopyFrom(const Visual& other) override;
  void Update(VisualInstance* instance, float dt) override;
  // Property requests: class 1 id 0 sets the spawn origin (1); other set
  // and get requests are not handled (0); other classes are ignored (1).
  uint32_t Execute(DeferredCall* record) override;
  // The generator step job's entry.
  void StepGenerators(void* argument, float dt) override;

  // Emission, warm-up and the particle update of every generator.
  void Step(float dt);
  void ResetInstance();
  // Keeps the emitters when the count is unchanged; otherwise a new array
  // of count empty entries. False when it cannot be allocated.
  bool ResizeEmitters(uint32_t count);
  void TakeOriginFromInstance();
  // Queues the spawn-origin request for the render thread (false without
  // a renderer taking commands).
  bool QueueSetOrigin(const mth::Vector3& origin);

  VisualInstance particleInstance;
  ParticleGenerator** emitters = nullptr;
  uint32_t emitterCount = 0;
  mth::Vector3 spawnOrigin;
  uint32_t useOrigin = 1;
  uint32_t moved = 1;
  float particleScale = 1.0f;
  Color32 particleTint = Color32(0xFFFFFFFFu);
  uint32_t timeScaleTenths = 0;
  mth::Vector3 previousPosition;
};

class ParticleVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_PARticule"; }
  const char* GetDisplayName() const override { return "Particule visual"; }
  Visual* Create() const override;
  static ParticleVisualClass s_Class;
};

}  // namespace zev
