#pragma once
// Zev_Ocean: the visual kind of a wide water surface. This object holds the
// ocean's settings, the wave simulation it reads and the device objects of
// its grid; the effect visuals simulate and draw it and tear down what they
// built (OceanContentInterface). Without that service nothing is drawn.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

class Texture;
namespace zev {
class DeviceIndexBuffer;
class GfxVertexBuffer;
class OceanSimulation;
class VertexDeclaration;
}  // namespace zev

class Zev_Ocean final : public Visual {
 public:
  static constexpr uint32_t kColorBytes = 11;
  static constexpr uint32_t kMaterialFlags = 8;
  static constexpr uint32_t kEffectKind = 13;
  static constexpr uint8_t kNoEffect = 255;
  static constexpr uint8_t kNoTechnique = 143;

  enum Target : uint32_t { kPositionAndFoam, kDryPosition, kUVs, kNormalsAndColor, kTempForBlur, kGroundZ, kTargetCount };
  // The six GPU passes, two spare slots, then the two grid draws.
  enum Technique : uint32_t {
    kTechPositionAndFoam, kTechDryPosition, kTechUVs, kTechNormalsAndColor, kTechPositionPost, kTechBlur,
    kTechSpare0, kTechSpare1, kTechGpuGrid, kTechCpuGrid, kTechniqueCount
  };
  static constexpr uint32_t kParams = 22;
  static constexpr uint32_t kPassRegisters = 14;
  static constexpr uint32_t kDrawRegisters = 8;

  Zev_Ocean();
  // The content is torn down first (when the effect visuals are there),
  // then the buffers still held and both declarations go.
  ~Zev_Ocean() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return vertexFormat = 1; }
  uint32_t IsAnimated() override { return 0; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kMaterialFlags; }
  uint32_t GetEffectKind() override { return kEffectKind; }
  // Simulates and draws the water through the effect visuals' service.
  void RenderDirect(VisualInstance* instance, zev::RenderContext* context) override;

  // Give the device objects back; safe to repeat.
  void ReleaseIndexStream();
  void ReleaseBuffers();
  void ReleaseDeclarations();

  uint8_t m_Colors[kColorBytes];
  uint32_t gpuPath = 0;
  uint32_t blurNormals = 0;
  uint32_t simulate = 0;
  uint8_t effect = kNoEffect;
  uint8_t techniques[kTechniqueCount];
  uint16_t passConstRegister = 0;
  uint16_t drawConstRegister = 0;
  // Held only within one RenderDirect.
  Texture* targets[kTargetCount] = {};
  // The numeric settings; the texture words live apart (pointers do not
  // fit a 32-bit word here): words 0-2 and 17-21.
  float params[kParams] = {};
  Texture* displacementTextures[3] = {};
  Texture* gridTextures[5] = {};
  float passConstants[kPassRegisters][4] = {};
  float drawConstants[kDrawRegisters][4] = {};
  zev::OceanSimulation* simulation = nullptr;  // not owned
  const float* levelSource = nullptr;          // the water level, not owned
  uint32_t displacementSlot = 0;
  float time = 0.0f;
  float timeExtra[3] = {};
  uint32_t gridSize = 0;
  uint32_t stripPrimitives = 0;
  uint32_t cpuChunk = 0;
  zev::GfxVertexBuffer* gpuVertices = nullptr;
  zev::GfxVertexBuffer* cpuVertices[2] = {};
  zev::DeviceIndexBuffer* indexStream = nullptr;
  mth::Matrix44 cameraMatrix = mth::Matrix44::Identity();
  mth::Matrix44 projector = mth::Matrix44::Identity();
  zev::VertexDeclaration* gpuDeclaration = nullptr;
  zev::VertexDeclaration* cpuDeclaration = nullptr;
};

class OceanVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_Ocean"; }
  const char* GetDisplayName() const override { return "Ocean visual"; }
  Visual* Create() const override;
  static OceanVisualClass s_Class;
};
