#pragma once
// The base of every render pass: the stage of the frame pipeline that draws
// one render list of the current view (depth, G-buffer, decals, smog,
// transparency, shadow maps ...). A pass owns its per-pass constant block
// (the context the draw dispatcher reads), resolves its effect and
// techniques, and walks its list, handing each owner's draw records to the
// dispatcher, optionally each inside an occlusion query.
#include <cstdint>

#include "device/graphicsdevice.h"
#include "device/shaderkey.h"
#include "device/viewconstants.h"

class ViewOwner;
class RenderStateTables;

namespace zev {

class RenderList;
class Renderer;
struct DrawInstance;

// Define filters of a context: every bit set but those of the named
// global defines (see shaderkeys.h) of the renderer's shader system. The two sets passes filter most.
// One of them (0 without a renderer).
uint64_t DefineOf(const Renderer* renderer, uint32_t index);
uint64_t DefinesOf(const Renderer* renderer, const uint32_t* indices, uint32_t count);
uint64_t LightingDefineSet(const Renderer* renderer);
uint64_t PixelLightingDefineSet(const Renderer* renderer);

// Shared by the passes and the pipeline, on the renderer given: its state
// tables (null without a renderer), constant uploads of one vector to its
// device, and whether its scene is drawn into the high-precision RGB10A2
// target of the deferred path.
class ShaderManager;
RenderStateTables* PassTables(const Renderer* renderer);
// The shader system of the pass's renderer (null without).
ShaderManager* PassShaders(const Renderer* renderer);
void UploadVertexVector(const Renderer* renderer, uint32_t reg, float x, float y, float z, float w);
void UploadPixelVector(const Renderer* renderer, uint32_t reg, float x, float y, float z, float w);
bool IsRgb10A2Scene(const Renderer* renderer);

class RenderPass {
 public:
  // The draw dispatcher's kind for the records of a pass.
  enum class DrawKind : uint8_t { kGeometry, kDepth, kShadow };
  // A draw record asks for an occlusion query with this bit of its flags.
  static constexpr uint32_t kRecordQuery = 0x20;

  // A pass draws for one renderer (null: none, as in tests of the pass
  // alone).
  RenderPass(uint32_t argument, Renderer* renderer);
  virtual ~RenderPass();
  RenderPass(const RenderPass&) = delete;
  RenderPass& operator=(const RenderPass&) = delete;

  virtual uint32_t Init() = 0;
  virtual uint32_t LoadShaders() { return 1; }
  virtual void Release() {}
  virtual void Render(RenderList& list);
  // True when any listed owner gives the pass a draw record.
  virtual bool HasWork(RenderList& list) const;
  virtual void Begin();
  virtual void End();

  // The owner's record `index` (its only record when it has one).
  static DrawInstance* GetDrawRecord(DrawInstance* const* records, uint32_t count, uint32_t index);
  // The context's colour constant: the fog block's first colour, opaque.
  void SetContextColour(ViewConstants* context) const;

  // The context, made by derived passes (16-byte aligned, engine allocator)
  // with the pass bit copied into it.
  ViewConstants* CreateContext();
  ViewConstants* GetContext() const { return mp_Context; }
  void SetPassBit(uint32_t bit);
  uint32_t GetPassBit() const { return mu32_PassBit; }
  // The pass's identifier word.
  uint32_t GetIdentifier() const { return mu32_Words[2]; }
  uint32_t IsInitialised() const { return mu32_Initialised; }
  Renderer* GetRenderer() const { return mp_Renderer; }
  // Init when not initialised yet, then LoadShaders.
  void Prepare();

  // Context settings (define filters, depth-stencil entries of the
  // renderer's table) shared by the passes.
  void SetFilters(uint64_t first, uint64_t second);
  void SetContextDepthStencil(uint32_t slot, uint32_t group, uint32_t index);
  void SetContextFlag(uint32_t flag, bool on);
  // The view constants of the current view into the context.
  void FillViewConstants();

  // The render-target set End restores when the context asks for it.
  RenderTargetSet m_SavedTargets{};
  uint8_t mu8_RestoreTargets = 0;

 protected:
  void Dispatch(DrawInstance& record, uint32_t intelAdapter);
  // Resolves the pass's effect by its file name once: 1 when it did now,
  // 0 when it was resolved already.
  uint32_t ResolveEffect(const char* name);

  uint32_t mu32_Initialised = 0;
  uint32_t mu32_Words[3] = {1, 1, 0};
  uint32_t mu32_PassBit = 0xFFFFFFFFu;
  uint32_t mu32_Argument = 0;
  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[3] = {ShaderKey::kNoTechnique, ShaderKey::kNoTechnique, ShaderKey::kNoTechnique};
  uint8_t mu8_Byte = 0;
  DrawKind m_DrawKind = DrawKind::kGeometry;
  ViewConstants* mp_Context = nullptr;
  Renderer* mp_Renderer;
};

// The pass the renderer falls back on: no context, the lightmap techniques
// of the basic rendering effect.
class DefaultPass final : public RenderPass {
 public:
  explicit DefaultPass(Renderer* renderer);
  uint32_t Init() override { return 1; }
  // Resolves the lightmap techniques once; 0 when they were resolved.
  uint32_t LoadShaders() override;
  uint8_t GetEffect() const { return mu8_Effect; }
  uint8_t GetTechnique(uint32_t i) const { return i < 3 ? mu8_Techniques[i] : ShaderKey::kNoTechnique; }

  uint32_t mu32_LightmapWords[2] = {};
};

}  // namespace zev
