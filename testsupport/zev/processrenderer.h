#pragma once
// The renderer a program started (the game's, in its start-up test) seen
// from outside: what a test checks of its device, its shader system, its
// registered kinds and the visuals it made, handed back as plain records.
// A test is handed the renderer by its owner (the renderer services'
// GetRendererHandle) and makes a ProcessRenderer of it; every call reads
// that renderer as the call finds it, and a record's flags say what was
// absent.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/matrix44.h"

class RenderSettings;
class Texture;

namespace renderer {
struct EmitterHandle;
struct InstanceHandle;
struct RendererHandle;
}  // namespace renderer

namespace zev {
class Renderer;
}

namespace zevsupport {

// A texture's device texture and size (all zero for none).
struct TextureFace {
  d3d9::IDirect3DBaseTexture9* texture = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};
TextureFace DescribeTexture(const Texture* texture);

// The material classes and visual kinds registered, each name asked for
// looked up: a material class is found, is the template at the name's
// index and makes a material (destroyed again) of the class named; a
// visual kind is found, with the name it gives, at the index it reports.
struct MaterialClassFace {
  bool found = false;
  bool atItsIndex = false;
  bool made = false;
  std::string madeClass;
};
struct VisualKindFace {
  bool found = false;
  std::string name;
  bool atItsIndex = false;
};
struct RegisteredKinds {
  bool hasMaterials = false;
  uint32_t materialTemplates = 0;
  std::vector<MaterialClassFace> materials;
  bool hasVisuals = false;
  uint32_t visualClasses = 0;
  std::vector<VisualKindFace> visuals;
};
RegisteredKinds DescribeRegisteredKinds(std::span<const char* const> materialClasses,
                                        std::span<const char* const> visualKinds);

// The renderer's instance drawer: the depth and shadow effects it found
// (255: none) and whether it made its block sampler.
struct InstanceDrawerFace {
  bool present = false;
  uint8_t depthEffect = 255;
  uint8_t shadowEffect = 255;
  bool hasBlockSampler = false;
};

// The renderer's screen text and the material list its text draws from.
struct ScreenTextFace {
  bool present = false;
  const void* textBank = nullptr;
};

// Render settings: the enabled post effects, the screen border and whether
// the vignetting's first texture is there.
struct RenderSettingsFace {
  uint32_t postEffectBits = 0;
  uint32_t borderFlags = 0;
  float borderHeight = 0.0f;
  bool hasVignettingTextureA = false;
};
RenderSettingsFace DescribeRenderSettings(const RenderSettings& settings);

// A visual instance of a geometric visual with a skin: whether its visual
// is there and geometric, whether it has a skin modifier and the renderer a
// palette store, and the instance's bone map (its pose and the inverse
// bind poses it reads).
struct SkinnedVisualFace {
  bool hasVisual = false;
  bool geometric = false;
  bool hasSkin = false;
  bool hasPaletteStore = false;
  const void* boneMap = nullptr;
  const mth::Matrix44* inverseBindPoses = nullptr;
  const mth::Matrix44* pose = nullptr;
};

// The skin's palette prepared for the frame number into the renderer's
// palette store, as a draw prepares it: the bone map the preparation
// returned, the record's size and the size of one entry, the skin's bone
// table, and, for each entry of the table, its three rows as the store
// holds them at the record's place (rows stays empty when the table does
// not lie inside the store).
struct SkinPaletteFace {
  const void* prepared = nullptr;
  uint32_t bytes = 0;
  uint32_t entryBytes = 0;
  std::vector<uint32_t> boneIds;
  std::vector<std::array<std::array<float, 4>, 3>> rows;
};

// A visual instance of the trail visual: whether it is one, the box its
// bounding volume gives at the instance's matrix, and the kind data of a
// profile trail (its model) or of a bone trail (its ribbons).
struct TrailFace {
  bool isTrail = false;
  bool hasVolume = false;
  BoxBounds box{};
  bool hasProfileData = false;
  uint32_t hasProfile = 0;
  uint32_t modelPointCount = 0;
  uint32_t modelSegmentCount = 0;
  uint32_t vPeriod = 0;
  bool hasBoneData = false;
  uint32_t boneTrails = 0;
};
TrailFace DescribeTrail(renderer::InstanceHandle* instance);

// A particle emitter's clock and the particles it has emitted.
struct EmitterFace {
  float clock = 0.0f;
  uint32_t emitted = 0;
};
EmitterFace DescribeEmitter(const renderer::EmitterHandle* emitter);

// The renderer handed (an empty view for a null handle, which answers
// "none" to everything).
class ProcessRenderer {
 public:
  explicit ProcessRenderer(renderer::RendererHandle* renderer);
  explicit operator bool() const { return mp_Renderer != nullptr; }

  // The device the renderer draws on (null without one).
  d3d9::IDirect3DDevice9* DrawingDevice() const;
  // The shaders the effect's technique binds without any permutation
  // define, as the renderer's shader system answers for them; false while
  // the effect or the technique is unknown to it, or a shader is missing.
  bool TechniqueShaders(const char* effect, const char* technique, d3d9::IDirect3DVertexShader9** vertex,
                        d3d9::IDirect3DPixelShader9** pixel) const;
  // The two buffers of the particle vertex ring (null where one is not
  // made); false while the renderer has no particle drawing.
  bool ParticleRingBuffers(std::array<d3d9::IDirect3DVertexBuffer9*, 2>* buffers) const;
  InstanceDrawerFace DescribeInstanceDrawer() const;
  ScreenTextFace DescribeScreenText() const;
  SkinnedVisualFace DescribeSkinnedVisual(renderer::InstanceHandle* instance) const;
  SkinPaletteFace PrepareSkinPalette(renderer::InstanceHandle* instance, uint32_t frame) const;

 private:
  friend class RenderFrames;
  zev::Renderer* mp_Renderer;
};

// Told of every frame the renderer it is made for renders and of the end of
// every view (on the render thread).
class RenderFrames {
 public:
  explicit RenderFrames(const ProcessRenderer& renderer);
  virtual ~RenderFrames();
  RenderFrames(const RenderFrames&) = delete;
  RenderFrames& operator=(const RenderFrames&) = delete;
  virtual void OnRenderFrame(uint32_t frame) = 0;
  virtual void OnRenderView(uint32_t view) = 0;
  // Added to the renderer's callbacks; false without a renderer or when it
  // refuses. The object must outlive the renderer.
  bool Attach();

 protected:
  const ProcessRenderer& Renderer() const { return m_Renderer; }

 private:
  class Relay;
  ProcessRenderer m_Renderer;
  std::unique_ptr<Relay> mp_Relay;
};

}  // namespace zevsupport
