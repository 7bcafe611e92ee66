#pragma once
// Zev_SHProbe: the visual that stands for a static lighting probe in the
// world. It draws nothing; it carries its owner object and the probe's
// sixteen floats for the lighting stage, placed by an instance whose box is
// the unit cube around the probe.
#include <cstdint>

#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

class Gao;

namespace zev {

class Zev_SHProbe final : public Visual {
 public:
  Zev_SHProbe() { kind = kKindSHProbe; }
  // Builds a probe in storage the caller owns (Release then only runs the
  // destructor, the storage stays the caller's).
  static Zev_SHProbe* Construct(void* storage);

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return 0; }
  void Release() override;
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }
  uint32_t GetEffectKind() override { return kKindSHProbe; }

  void SetOwner(Gao* object) { owner = object; }

  Gao* owner = nullptr;
  mth::Vector4 probe[4] = {};
  bool ownsStorage = true;
};

class SHProbeClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_SHProbe"; }
  const char* GetDisplayName() const override { return "SHProbe"; }
  Visual* Create() const override;
  static SHProbeClass s_Class;
};

}  // namespace zev
