#pragma once
// Zev_LensFlare: a chain of screen-space sprites drawn for one light. Per
// view an occlusion query tells whether the light's box is seen; the
// visibility is smoothed over frames, faded with the camera distance, and
// every element is placed on the line from the light's screen position
// through the screen centre.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

class ColorCurve;
class Texture;

namespace zev {

class CommandSink;
class GraphicsDevice;
class RenderContext;
class ShaderManager;
class TextureSourceInterface;

struct LensFlareElement {
  static constexpr uint32_t kAlignToAxis = 0x1;
  static constexpr uint32_t kLerpSize = 0x2;
  static constexpr uint32_t kLerpAspect = 0x4;
  static constexpr uint32_t kLerpAlpha = 0x8;
  static constexpr uint32_t kWorldSize = 0x20;

  Texture* texture = nullptr;
  Texture* dirt = nullptr;
  uint32_t flags = 0;
  uint32_t blendState = 1;
  float sizeCentre = 0.5f, sizeEdge = 0.5f;
  float axisPosition = 0.0f;  // 0 centre, -1 on the light, 1 its mirror image
  float edgeFade = 1.0f;
  float colorScale = 1.0f;
  Color32 color{0xFFFFFFFFu};
  float alphaCentre = 1.0f, alphaEdge = 1.0f;
  float aspectCentre = 1.0f, aspectEdge = 1.0f;
  float offsetX = 0.0f, offsetY = 0.0f;
  float rotation = 0.0f;  // degrees
};

// What the drawing pass needs of the renderer's current view.
struct LensFlareView {
  uint32_t index = 0;
  mth::Matrix44 viewProjection = mth::Matrix44::Identity();  // row vectors
  mth::Vector3 cameraPosition;
  float tanHalfFov = 1.0f;
  float screenAspect = 1.0f;
  bool reducedFlare = false;
};

// One element as the drawing pass hands it to the device.
struct LensFlareDraw {
  uint32_t element;
  float transform[4][4];  // transposed, for vertex constants 16 to 19
  float pixel[4];         // colour and intensity, pixel constant 0
  float rect[4];          // first u, first v, last u, last v
  uint32_t blendState;
  Texture* texture;
  Texture* dirt;
};

// The shader handles of lens flares: "lighting/lensFlare.fx", its
// techniques and the dirt-texture define, as one shader system numbers
// them.
struct LensFlareShaders {
  enum Technique : uint32_t { kRender, kOcclusion, kWireFrame, kPicking, kPickingZ, kTechniqueCount };
  uint8_t mu8_Effect = 255;
  uint8_t mu8_Techniques[kTechniqueCount] = {143, 143, 143, 143, 143};
  uint64_t mu64_DirtDefine = 0;

  // Looks them up (all 255 and 0 without a shader system or the effect).
  void LookUp(const ShaderManager* shaders);
};

class Zev_LensFlare final : public Visual {
 public:
  static constexpr uint32_t kFlagNearFade = 0x2;
  static constexpr uint32_t kFlagFarFade = 0x4;
  static constexpr uint32_t kFlagReset = 0x40;
  static constexpr uint32_t kViews = 10;
  static constexpr uint32_t kParamIntensity = 255;
  static constexpr uint32_t kCommandKind = 0x100C01;

  Zev_LensFlare();
  ~Zev_LensFlare() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return 0; }
  // On the last reference: the elements' textures and the curve go.
  void Release() override;
  void CopyFrom(const Visual& other) override;
  void Update(VisualInstance* instance, float dt, uint32_t rendererState) override;
  // Registers the element textures (RegisterTextures).
  void Prepare() override { RegisterTextures(); }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return 32; }
  uint32_t GetEffectKind() override { return kKindLensFlare; }
  // In the frame's lens-flare pass: the occlusion query or the sprites of
  // the renderer's current view, as the pass's switch says. In any other
  // pass (the scene being drawn) the flare joins the view's lens-flare
  // list and draws nothing.
  void RenderDirect(VisualInstance* instance, RenderContext* context) override;

  // Queues the intensity on the renderer's list for its render thread,
  // where Execute applies it between frames; false without a renderer.
  bool PostIntensity(CommandSink* commands, float value);
  uint32_t Execute(DeferredCall* record) override;
  // Parameter 255 in set mode: the intensity, clamped to [0, 1]. False for
  // other ids.
  bool SetParameter(uint32_t id, float value);
  void Reset();
  void RegisterTextures();

  // Removed elements release their textures; added ones take the defaults.
  // False when the array cannot grow.
  bool SetElementCount(uint32_t n);
  // The elements' textures come from the source given from now on; those
  // held from another one go back to it first.
  void UseTextureSource(TextureSourceInterface* source);
  TextureSourceInterface* GetTextureSource() const { return textureSource; }
  // Null past the end.
  LensFlareElement* GetFlareElement(uint32_t i);
  void* GetElement(uint32_t i) override { return GetFlareElement(i); }
  uint32_t GetElementCount() override { return elementCount; }
  float* NearFadeEnd() { return &nearEnd; }
  float* FarFadeStart() { return &farStart; }
  float* FarFadeEnd() { return &farEnd; }

  // The occlusion step of a view: takes a query for it (-1 when none can be
  // had, and the flare counts as hidden there) and begins it; the caller
  // draws the light's box and calls EndOcclusion.
  int32_t BeginOcclusion(GraphicsDevice& device, uint32_t view);
  void EndOcclusion(GraphicsDevice& device, uint32_t view);
  // The visibility target of a view from its query: 0 without one, 1 when
  // the result is not 0 (pixels seen, not ready yet, or an error).
  float QueryTarget(GraphicsDevice* device, uint32_t view) const;
  // The drawing step of a view at the flare's world matrix with the
  // view's query target; writes the elements to draw (at most the element
  // count) and returns how many.
  uint32_t ComputeDraws(const LensFlareView& view, const mth::Matrix44& world, float target, LensFlareDraw* out);

  uint32_t flags = 0;
  float nearStart = 1.0f, nearEnd = 5.0f;
  float farStart = 100.0f, farEnd = 200.0f;
  float smoothing = 0.1f;
  ColorCurve* curve = nullptr;
  float baseIntensity = 1.0f;
  float curveTime = 0.0f;
  float intensity = 1.0f;
  LensFlareElement* elements = nullptr;
  uint32_t elementCount = 0, elementCapacity = 0;
  int32_t queryIds[kViews] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  float visibility[kViews] = {};

 private:
  TextureSourceInterface* textureSource = nullptr;
  // The handles in the shader system of the renderer drawing the flare,
  // looked up again when another system draws it.
  const LensFlareShaders& ShadersFor(const ShaderManager* shaders);
  const ShaderManager* mp_ShadersOf = nullptr;
  LensFlareShaders m_Shaders;
  void ReleaseElementTextures(uint32_t from, uint32_t to);
  void RenderOcclusion(VisualInstance& instance, RenderContext& context);
  void RenderSprites(VisualInstance& instance, RenderContext& context);
};

class LensFlareClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_LensFlare"; }
  const char* GetDisplayName() const override { return "LensFlare"; }
  Visual* Create() const override;
  static LensFlareClass s_Class;
};

// The fade of a flare at camera distance d: 1, times the near fade-in and
// the far fade-out when their flags are set. Equal start and end distances
// give 0 below the distance and 1 from it on.
float LensFlareFade(uint32_t flags, float d, float nearStart, float nearEnd, float farStart, float farEnd);

}  // namespace zev
