#pragma once
// Zev_material_AnimLayers ("Animated Layers Material"): a blended material
// of up to four texture layers, each playing its own looping track of keys
// (colour, texture-coordinate transform, flip-book phase, a free value).
// Layers may flip through a grid of tiles and project their coordinates on
// a plane, optionally in the frame of the drawn object. The tracks advance
// once per rendered frame and the constants are rewritten in place.
#include <cstdint>
#include <vector>

#include "materials/material.h"

class Texture;
namespace zev {
struct ProjectionCommand;
}

class AnimLayersTemplate final : public MaterialTemplate {
 public:
  static constexpr uint32_t kLayers = 4;
  enum Define : uint32_t { kDepthBiased, kBasicNearFade, kSphericNearFade, kAngularNearFade, kEnvMap, kDefineCount };

  void Reset() override;
  void InitShaders(const zev::ShaderManager* shaders) override;
  const char* GetClassName() const override { return "Zev_material_AnimLayers"; }
  const char* GetDescription() const override { return "Animated Layers Material"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x20000002; }
  static const char* GetEffectFile() { return "material/matAnimLayers.fx"; }

  uint64_t defines[kDefineCount] = {};
  // Per layer: colour operations 0-3, alpha operations 0-1, the tile
  // animation and the planar projection (0 where a layer has none).
  uint64_t colourOps[kLayers][4] = {};
  uint64_t alphaOps[kLayers][2] = {};
  uint64_t tileAnim[kLayers] = {};
  uint64_t planar[kLayers] = {};
  uint8_t technique = kTechniqueAbsent;
};
extern AnimLayersTemplate g_AnimLayersTemplate;

// One key of a layer's track (16 floats, as stored).
struct AnimLayerKey {
  float time = 0.0f;
  float param = 1.0f;
  float tilePhase = 0.0f;
  float colour[4] = {1, 1, 1, 1};
  float translation[2] = {0, 0};
  float scale[2] = {1, 1};
  float pivot[2] = {0.5f, 0.5f};
  float rotation = 0.0f;  // in turns
  float centre[2] = {0.5f, 0.5f};
};
static_assert(sizeof(AnimLayerKey) == 64, "a key is 16 floats");

struct AnimLayer {
  static constexpr uint32_t kMaxPlanarKind = 6;

  Texture* texture = nullptr;
  uint32_t colourOps = 1;
  uint32_t alphaOps = 2;
  uint16_t currentKey = 0;
  std::vector<AnimLayerKey> keys = std::vector<AnimLayerKey>(1);
  float time = 0.0f;
  uint32_t enabled = 0;
  uint32_t tileAnim = 0;
  uint32_t tileAnimDefine = 1;
  int32_t tileColumns = 1;
  int32_t tileRows = 1;
  uint32_t planarKind = 0;
  float colour[4] = {1, 1, 1, 1};
  float intensity = 1.0f;

  // Moves the clock to x, looping with the last key's time.
  void AdvanceTo(float x);
  // The key at the current time (the current key, or it blended with the
  // next one).
  AnimLayerKey Evaluate() const;
  // The texture-coordinate matrix of a key (rows; points multiply on the
  // left) and the flip-book blend.
  void Matrix(const AnimLayerKey& key, float out[4][4], float* blend) const;
  bool ObjectRelative() const { return planarKind >= 4 && planarKind <= kMaxPlanarKind; }
};

class AnimLayers final : public Material {
 public:
  static constexpr uint32_t kNewestVersion = 5;
  static constexpr uint32_t kLayers = AnimLayersTemplate::kLayers;
  static constexpr uint32_t kEnvStage = 4;
  static constexpr uint32_t kFirstVertexRegister = 17;
  static constexpr uint32_t kVertexRegisters = 17;  // 4 per layer, then the depth bias
  static constexpr uint32_t kFirstPixelRegister = 4;
  static constexpr uint32_t kPixelRegisters = 9;  // colours, key values, environment
  static constexpr uint32_t kNearFadeRecordSize = 20;

  struct Params {
    uint32_t fog = 1;
    uint32_t latePass = 0;
    uint32_t blendMode = 1;
    uint32_t depthBiased = 0;
    uint32_t nearFadeOn[3] = {};  // basic, sphere-based, angular
    float depthBias = 0.01f;
    float nearFade[3] = {0.0f, 1.0f, 0.0f};
    uint32_t envMapOn = 1;
    Texture* envMap = nullptr;
    float envColour[4] = {1, 1, 1, 1};
    float envIntensity = 1.0f;
  };

  AnimLayers();
  void Reset() override;
  void Destroy(bool releaseTextures) override;
  // Advances the tracks on the first call of a renderer frame and rewrites
  // the constants of a current program.
  uint32_t EnsurePrograms(const zev::FrameClock& frame) override;
  void BuildPrograms(zev::RenderContext* context) override;
  uint32_t ComputeRenderFlags() override;
  void Prepare() override;
  void Update(const zev::FrameClock& frame) override;
  uint32_t CopyFrom(const Material& source, bool addReferences) override;
  uint32_t GetObjectSize() const override { return sizeof(AnimLayers); }
  const MaterialTemplate& GetTemplate() const override { return g_AnimLayersTemplate; }
  void CollectResources(MaterialResourceList* list) const override;
  // Versions 0 to 5; key counts are checked against the bytes left before
  // anything is allocated, and a damaged block leaves the material as it was.
  bool Load(StreamReader& reader) override;

  // Every layer's clock moved on by step.
  void AdvanceLayers(float step);
  // Vertex registers 17-33 and pixel registers 4-12, and the object-relative
  // projection entries.
  void ComputeConstants(float vertex[kVertexRegisters][4], float pixel[kPixelRegisters][4],
                        zev::ProjectionCommand* projection) const;

  Params p;
  AnimLayer layers[kLayers];
  uint32_t lastFrame = 0xFFFFFFFF;

 private:
  // Whether a layer takes part in the build (layer 0 always).
  bool LayerDrawn(uint32_t n) const { return n == 0 || layers[n].enabled; }
  void WriteConstants();
};
