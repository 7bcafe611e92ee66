#pragma once
// Turns one prepared draw instance into device calls: the geometry pass with
// every material's own shaders, textures, constants and commands; the depth
// pass with the depth-only techniques (leading ranges drawn in one call or
// in as few merged calls as the enabled ranges allow); and the shadow-map
// pass with its techniques, depth-bias states and bias constants.
#include <cstdint>

#include "device/shaderbinding.h"

namespace zev {

class GraphicsDevice;
class ShaderManager;

struct DrawInstance;
struct DrawMaterial;
struct DrawMaterialBinding;
struct DrawPacket;
struct SamplerState;
struct ViewConstants;

// Element and primitive counts of a primitive kind (0 triangle list, 1 line
// list, 3 point list, 4 triangle strip, 5 line strip, 7 triangle fan).
uint32_t ElementsFromPrimitives(uint32_t kind, uint32_t primitives);
uint32_t PrimitivesFromElements(uint32_t kind, uint32_t elements);

class InstanceDrawer {
 public:
  enum Slot : uint32_t { kFast, kMask, kShadowMap, kShadowMapDB, kShadowMapVSM, kSlotCount };
  struct TechniqueSlot {
    uint8_t mu8_Effect = 255;
    uint8_t mu8_Technique = 143;
    ShaderBinding m_Binding;
  };

  InstanceDrawer() = default;
  ~InstanceDrawer();
  InstanceDrawer(const InstanceDrawer&) = delete;
  InstanceDrawer& operator=(const InstanceDrawer&) = delete;

  // The block-texture sampler state from the device's state cache.
  void CreateSamplerStates();
  // The device the drawer draws on, whose state cache it takes its sampler
  // state from and whose shader system it looks its techniques up in and
  // binds its draws through (null: none, nothing is drawn).
  void SetShaderDevice(GraphicsDevice* device) { mp_ShaderDevice = device; }
  // Looks up the depth and shadow effects, their techniques and defines;
  // an effect not found yet is looked up again on the next call.
  void FindTechniques();

  void Draw(ViewConstants& view, DrawInstance& instance);
  void DrawDepth(ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration);
  void DrawShadow(ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration);

  uint8_t mu8_DepthEffect = 255;
  uint8_t mu8_ShadowEffect = 255;
  TechniqueSlot m_Slots[kSlotCount];
  uint64_t mu64_ShadowUseMask = 0;
  uint64_t mu64_DepthAtlas = 0;
  uint64_t mu64_DepthUVTransform = 0;
  uint64_t mu64_ShadowAtlas = 0;
  uint64_t mu64_ShadowUVTransform = 0;
  SamplerState* mp_BlockSampler = nullptr;
  // The device the drawer draws on and binds its bindings through.
  GraphicsDevice* mp_ShaderDevice = nullptr;

 private:
  enum class Pass { kGeometry, kDepth, kShadow };
  ShaderManager* Shaders() const;

  bool Setup(Pass pass, ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration);
  void UploadTransforms(const ViewConstants& view, const DrawInstance& instance);
  void UploadDepthTransforms(const ViewConstants& view, const DrawInstance& instance);
  void UploadShadowTransforms(const ViewConstants& view, const DrawInstance& instance);
  void UploadObjectBlock(DrawInstance& instance);
  void DrawRanges(Pass pass, ViewConstants& view, DrawInstance& instance);
  void DrawMergedRanges(const DrawPacket& packet, const DrawInstance& instance, uint32_t count);
  void SetCullMode(uint32_t passFlags, uint32_t noCulling, uint32_t invert);
  bool BindMaterial(DrawMaterial& material, const uint32_t words[4], ViewConstants& view, DrawInstance& instance,
                    uint32_t argsForm);
  bool BindDepthMaterial(ViewConstants& view, const DrawMaterialBinding& binding, DrawInstance& instance,
                         const uint32_t words[4]);
  bool BindShadowMaterial(ViewConstants& view, const DrawMaterialBinding& binding, DrawInstance& instance,
                          float scale, const uint32_t words[4]);
  void BindDepthTechnique(const uint32_t words[4]);
  void BindShadowTechnique(const ViewConstants& view, float scale, const uint32_t words[4]);
  void BindShadowSlot(const ViewConstants& view, const uint32_t words[4], bool alphaTested);
  void ApplyShadowBias(const ViewConstants& view, float scale);
};

// A drawer in the engine allocator's aligned memory (null when it runs
// out), made and destroyed with the renderer that draws with it.
InstanceDrawer* InstanceDrawer_Create();
void InstanceDrawer_Destroy(InstanceDrawer* drawer);

}  // namespace zev
