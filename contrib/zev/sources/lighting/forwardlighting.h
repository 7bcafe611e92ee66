#pragma once
// Forward lighting of visual instances drawn outside the deferred lighting
// (transparent and forward-lit materials, effects, particles): the lights
// that touch an instance (3 point, 6 spot, 2 box-environment lights) go
// into a constant block of its draw instance, with the shader switches of
// the box lights, the sun and the light probes; the sun constants are
// uploaded per pass; light probes are interpolated over tetrahedra.
// Declared here, beside the lighting, for the lit materials and passes that
// read it; its code lies with the visual instances it lights
// (visuals/forwardlighting.cpp).
#include <cstddef>
#include <cstdint>

#include "kernel/math/matrix44.h"

class RenderSettings;
class ViewOwner;
class VisualInstance;

namespace zev {

class GfxTexture;
class LightView;
class RenderContext;
class Renderer;
struct DrawInstance;
struct DrawInstanceBlock80;
struct ProbeVolume;

struct LightSelection {
  static constexpr uint32_t kMaxPoint = 3, kMaxSpot = 6, kMaxBox = 2;
  uint32_t mu32_PointCount = 0;
  uint32_t mu32_SpotCount = 0;
  uint32_t mu32_Reserved = 0;
  uint32_t mu32_BoxCount = 0;
  ViewOwner* mp_Point[kMaxPoint] = {};
  ViewOwner* mp_Spot[kMaxSpot] = {};
  ViewOwner* mp_Box[kMaxBox] = {};
};

struct BoxLightRecord {
  float mf_Position[4];
  float mf_Factors[3];
  uint32_t mu32_Untouched;
  float mf_Rows[3][4];
};
static_assert(sizeof(BoxLightRecord) == 80, "80-byte box records");

// The shader's constant block. The two texture pointers sit 8-aligned
// after the counts, so the block is 720 bytes on 64-bit builds.
struct ForwardLightingBlock {
  float mf_PointPositions[3][4];
  float mf_PointAttenuation[3][4];  // (a, b) in the first two components
  float mf_PointColors[3][4];
  float mf_SpotPositions[6][4];
  float mf_SpotDirections[6][4];
  float mf_SpotFactors[6][4];
  float mf_SpotColors[6][4];
  BoxLightRecord m_Boxes[2];
  uint8_t mu8_Counts[4];  // point, spot, 0, box
  uint32_t mu32_Pad;
  GfxTexture* mp_BoxTextures[2];
  uint8_t mu8_Spare[8];
};
static_assert(offsetof(ForwardLightingBlock, m_Boxes) == 528 && offsetof(ForwardLightingBlock, mu8_Counts) == 688,
              "the shader's register layout");
static_assert(offsetof(ForwardLightingBlock, mp_BoxTextures) == 696 && sizeof(ForwardLightingBlock) == 720,
              "texture pointers after the counts");

class ForwardLighting {
 public:
  // Light types handled.
  static constexpr uint8_t kPoint = 0, kSpot = 4, kBox = 6, kExclusiveBox = 8;
  static constexpr uint32_t kBlockRegisters = sizeof(ForwardLightingBlock) / 16;
  // Render-settings misc word bit that switches box lights off.
  static constexpr uint32_t kNoBoxLights = 0x40;

  // A renderer's forward lighting (its frame pipeline makes one; draws,
  // passes and lit materials reach it through that renderer). The lights'
  // scale, the ambient colours, the view and the device come from the
  // renderer whose context is named here; one made without a context
  // lights with neutral settings and the identity view.
  ForwardLighting() = default;
  explicit ForwardLighting(const RenderContext* context) : mp_Context(context) {}
  static ForwardLighting* Create(const RenderContext* context);
  const RenderContext* GetContext() const { return mp_Context; }
  // The renderer of that context (null without one).
  const Renderer* GetRenderer() const;

  // The lighting block of a draw instance: its constant region when it
  // holds the whole block, else null.
  static ForwardLightingBlock* BlockOf(DrawInstance* instance);

  void SelectLights(VisualInstance* instance, LightSelection& selection) const;
  void FillBlock(VisualInstance* instance, ForwardLightingBlock& block, LightSelection& selection) const;
  // FillBlock into the draw instance's block, then the switches; false
  // when the draw instance has no room for the block. The lights chosen go
  // to selection when given (to copy the block to other draw instances).
  bool Apply(VisualInstance* instance, DrawInstance* drawInstance, LightSelection* selectionOut = nullptr) const;
  bool CopyBlock(DrawInstance* to, DrawInstance* from, const LightSelection& selection, uint8_t channels) const;
  bool CopyProbeBlock(DrawInstance* to, DrawInstance* from) const;
  void SetLightSwitches(DrawInstance* drawInstance, const LightSelection& selection, uint8_t channels) const;
  // Sun, ambient, second colour and view rows, uploaded to the device.
  void SetSunConstants(bool onlyEnabled) const;
  // Computes what SetSunConstants uploads: vertex (2 registers) and pixel (7).
  void ComputeSunConstants(bool onlyEnabled, float vertex[2][4], float pixel[7][4]) const;
  bool LookUpProbes(VisualInstance* instance, DrawInstance* drawInstance) const;
  int32_t FindProbe(const mth::Vector3& position, DrawInstanceBlock80& block) const;

  void LightColour(const LightView& light, float out[4]) const;
  static void ConeFactors(float start, float end, float inner, float outer, float out[4]);

  // Non-zero: nothing is to be lit; lit transparent materials choose their
  // unlit technique at their next build.
  uint32_t mu32_NothingLit = 0;

 private:
  const ::RenderSettings* Settings() const;

  const RenderContext* mp_Context = nullptr;

  int32_t FindTetrahedron(const ProbeVolume& volume, const mth::Vector3& p, DrawInstanceBlock80& block,
                          int32_t cached) const;
  static bool InterpolateTetrahedron(const ProbeVolume& volume, const mth::Vector3& p, uint32_t tetrahedron,
                                     DrawInstanceBlock80& block);
};

}  // namespace zev
