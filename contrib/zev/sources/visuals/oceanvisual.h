#pragma once
// Zev_Ocean: the visual-kind object of the ocean. The water simulation,
// its render targets and its pass belong to the effect visuals, which fill
// the two owned parts and tear the content down (OceanContentInterface);
// this object answers the visual operations with the ocean's constants.
#include <cstdint>

#include "visuals/visual.h"
#include "visuals/visualclass.h"

// One of the two objects an ocean owns (made by the water simulation).
class OceanPart {
 public:
  virtual ~OceanPart() = default;
};

class Zev_Ocean final : public Visual {
 public:
  static constexpr uint32_t kColorBytes = 11;
  static constexpr uint32_t kMaterialFlags = 8;
  static constexpr uint32_t kEffectKind = 13;

  Zev_Ocean();
  // The content is torn down first (when the water simulation is there),
  // then the two parts are destroyed.
  ~Zev_Ocean() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return vertexFormat = 1; }
  uint32_t IsAnimated() override { return 0; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kMaterialFlags; }
  uint32_t GetEffectKind() override { return kEffectKind; }

  uint8_t m_Colors[kColorBytes];
  OceanPart* mp_Parts[2] = {};
};

class OceanVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_Ocean"; }
  const char* GetDisplayName() const override { return "Ocean visual"; }
  Visual* Create() const override;
  static OceanVisualClass s_Class;
};
