#pragma once
// The texture-projection pass: after the G-buffer decals, each visible
// texture projector of the view is drawn into the albedo and light-
// parameter targets as a screen rectangle limited by the stencil to the
// pixels inside its volume, with the cone of the spot light it belongs to.
#include <cstdint>

#include "core/frame/renderpass.h"
#include "visuals/textureprojector.h"

namespace zev {

class LightView;
class RenderList;
struct BlendState;

class TextureProjectionPass final : public RenderPass {
 public:
  static constexpr uint32_t kSpotRegister = 30;
  static constexpr uint32_t kDepthStage = 15;
  static constexpr uint32_t kDrawBlend = 29;

  explicit TextureProjectionPass(Renderer* renderer);
  ~TextureProjectionPass() override;
  uint32_t Init() override;
  uint32_t LoadShaders() override;
  void Release() override;
  void Begin() override;
  void End() override {}

  void BeginProjection();
  // Draws the projectors of the list; one whose fade ran out leaves the
  // list and is released through the projector manager.
  void DrawProjectors(RenderList& projectors, const RenderList* lights);
  void EndProjection();

  // The first spot light of the list with that key.
  static ViewOwner* FindSpotLight(const RenderList* lights, uint8_t key);
  // The three spot registers for a light at view position p, shining along
  // view direction d.
  static void SpotConstants(const LightView& light, const mth::Vector3& p, const mth::Vector3& d, float out[3][4]);

  uint8_t GetTechnique() const { return mu8_Techniques[0]; }
  uint8_t GetEffect() const { return mu8_Effect; }
  const ProjectorDefines& GetDefines() const { return m_Defines; }
  uint64_t GetSpotDefine() const { return mu64_SpotDefine; }

 private:
  void DrawOne(TextureProjector& projector, ViewOwner* light, const mth::Matrix44& viewToWorld);

  BlendState* mp_BlendA = nullptr;
  BlendState* mp_BlendB = nullptr;
  ProjectorDefines m_Defines;
  uint64_t mu64_SpotDefine = 0;
};

}  // namespace zev
