#pragma once
// Light shafts: the fixed meshes of thin, randomly jittered slices through
// a spot light's pyramid and a box light's volume that shafts are drawn
// with, the visual kind that composites the frame's shaft target over the
// scene, the objects the deferred lighting shares between its shafts and
// their per-frame state (animation time, centres, targets).
#include <cstdint>

#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

class Texture;
class VisualInstance;
namespace zev {
class Light;
}
namespace zev {
class ShaderManager;
}
class Zev_geometric;

namespace zev {

// Slices through the unit pyramid of a spot light (apex at the origin,
// opening along +y to the square of half-size 1 at y = 1): 360 points,
// 200 triangles. And through the box [-1, 1]^3 of a box light: 400
// points, 240 triangles. One element, two UV sets and one colour layer
// whose byte 0 fades the far slices; the jitter reads the engine's random
// table, two values per slice. False when memory runs out.
bool BuildSpotShaftMesh(Zev_geometric& mesh);
bool BuildBoxShaftMesh(Zev_geometric& mesh);

struct LightShafts;

class Zev_ShaftVisual final : public Visual {
 public:
  Zev_ShaftVisual() { kind = kKindShaft; }
  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return 0; }
  // Composites the frame's shaft target of its shafts over the scene.
  void RenderDirect(VisualInstance* instance, Renderer* renderer) override;
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kMaterialFlags; }
  static constexpr uint32_t kMaterialFlags = 8;
  // The shafts that made it; null for one made by kind, which belongs to
  // no lighting and has nothing to composite.
  LightShafts* mp_Shafts = nullptr;
};

class ShaftVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_ShaftVisual"; }
  const char* GetDisplayName() const override { return "Shaft visual"; }
  Visual* Create() const override;
  static ShaftVisualClass s_Class;
};

// What the deferred lighting keeps for its shafts.
struct LightShafts {
  static constexpr float kTimeScale = 0.1f;
  static constexpr float kTimeWrap = 100.0f;
  // The composite's weight of the shaft target.
  static constexpr float kCompositeWeight = 0.25f;

  LightShafts() = default;
  ~LightShafts() { Destroy(); }
  LightShafts(const LightShafts&) = delete;
  LightShafts& operator=(const LightShafts&) = delete;

  // Makes the meshes, the visual and its instance (dropping any made
  // before) for the renderer whose targets the shafts draw into and return
  // (null: none, nothing is drawn); false when one of them could not be
  // made.
  bool Create(Renderer* renderer);
  void Destroy();
  // t_anim moves on by the frame time x 0.1 and wraps past 100.
  void AdvanceTime(float frameTime);
  // The effect "lighting/lightShaft.fx" and its techniques (all 143, the
  // effect 255, without a shader system or the effect).
  void LookUpShaders(const ShaderManager* shaders);
  // Blurs the shaft target across, then down, through a target of its
  // size lent for the two passes; nothing without a shaft target.
  void Blur();
  // Draws the shaft target over the current target (1 - destination
  // colour, one) at a quarter of its value, then releases it; nothing
  // without a target.
  void Composite();

  // What one light's shaft is drawn with, from its kind: the slice mesh,
  // the length along the light and where it starts, the picture scale,
  // speed and intensity. False for kinds without shafts.
  struct Shape {
    Zev_geometric* mp_Mesh = nullptr;
    bool mb_Box = false;
    float mf_Length = 0.0f, mf_Start = 0.0f;
    float mf_Scale = 1.0f, mf_Speed = 1.0f, mf_Intensity = 1.0f;
  };
  bool ShapeOf(const Light& light, Shape& out) const;

  Zev_geometric* mp_SpotMesh = nullptr;
  Zev_geometric* mp_BoxMesh = nullptr;
  Zev_ShaftVisual* mp_Visual = nullptr;
  VisualInstance* mp_Instance = nullptr;
  float mf_Time = 0.0f;
  mth::Vector3 m_CentreSum;
  uint32_t mu32_CentreCount = 0;
  // The renderer the shafts were made for (null once it let the lighting go).
  Renderer* mp_Renderer = nullptr;
  Texture* mp_Target = nullptr;
  Texture* mp_ReducedDepth = nullptr;
  // The shaft target still has to be cleared this frame.
  bool mb_ClearTarget = false;
  enum Technique : uint32_t { kShaft, kZBufResize, kShaftBlur, kTechniqueCount };
  uint8_t mu8_Effect = 255;
  uint8_t mu8_Techniques[kTechniqueCount] = {143, 143, 143};
  enum Define : uint32_t { kNoShape, kNoModul, kBoxLight, kDefineCount };
  uint64_t mu64_Defines[kDefineCount] = {};
};

}  // namespace zev
