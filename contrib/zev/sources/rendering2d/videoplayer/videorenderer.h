#pragma once
// The engine's renderer of video frames: owns the textures a decoder writes
// a video's planes into (two frame-buffer sets) and converts the presented
// set to colour with "core/VideoPlayer.fx", into a viewport of the current
// target (videos on screen) or into a texture (videos on objects).
#include <cstdint>
#include <memory>
#include <mutex>

#include "kernel/math/matrix44.h"
#include "zev/videoframes.h"

class Texture;

namespace zev {

class ShaderManager;
class GraphicsDevice;
struct DeviceLink;

class Renderer_Tarsk final : public VideoFrameDrawer {
 public:
  // Made through the video library's allocator; null when that gives
  // nothing or the techniques cannot be found in the shader system given
  // (without one: that of the game's device).
  static Renderer_Tarsk* Create();
  // Plane textures are made on the device given (none without one).
  static Renderer_Tarsk* Create(const ShaderManager* shaders, GraphicsDevice* device = nullptr);
  static void Destroy(Renderer_Tarsk* renderer);

  Renderer_Tarsk() = default;
  ~Renderer_Tarsk() override;

  void SetColour(float r, float g, float b, float a) override;
  void SetSourceRect(const videoplayer::Rect& rect) override { m_Source = rect; }
  videoplayer::Rect GetSourceRect() override { return m_Source; }
  void SetDestRect(const videoplayer::Rect& rect) override { m_Dest = rect; }
  videoplayer::Rect GetDestRect() override { return m_Dest; }
  bool Refresh() override;
  bool Configure(int32_t width, int32_t height, int32_t format, bool createNow) override;
  bool CreatePlane(void** memory, int32_t* pitch, int32_t set, int32_t plane, int32_t width, int32_t height) override;
  void Release() override;
  void Present(int32_t set) override;
  bool HasFrame() override { return m_HasFrame; }
  int32_t GetFormat() override { return m_Format; }
  videoplayer::PlaneRecord* GetBackPlanes() override;
  void CommitBackPlanes() override;
  void CopyFrame(const videoplayer::PlaneRecord* planes) override;

  bool Draw(RenderContext& context, uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  bool DrawToTexture(RenderContext& context, Texture* texture) override;
  void SetTransform(const mth::Matrix44& transform) { m_Transform = transform; }

  int32_t GetLayout() const { return m_Layout; }
  int32_t GetPresentedSet() const { return m_PresentedSet; }
  bool HasNewFrame() const { return m_NewFrame; }
  Texture* GetPlaneTexture(int32_t set, int32_t plane) const { return m_Sets[set].textures[plane]; }

  // The instances made and not yet destroyed.
  static int32_t GetInstanceCount();

 private:
  std::shared_ptr<DeviceLink> mp_DeviceLink;
  struct PlaneSet {
    videoplayer::PlaneRecord records[videoplayer::kPlaneCount];
    Texture* textures[videoplayer::kPlaneCount] = {};
    // The plane memory the decoder writes (rows a multiple of 16 bytes
    // apart), uploaded into the texture before a draw.
    uint8_t* memory[videoplayer::kPlaneCount] = {};
    int32_t pitch[videoplayer::kPlaneCount] = {};
    bool upload[videoplayer::kPlaneCount] = {};
  };

  bool Init(const ShaderManager* shaders);
  // "core/VideoPlayer.fx" and its six techniques in the shader system
  // given; false at the first one missing.
  bool LoadTechniques(const ShaderManager* shaders);
  bool CreatePlaneTexture(int32_t set, int32_t plane, int32_t width, int32_t height, uint32_t kind);
  void RefreshPlaneRecords(int32_t set);
  void UploadSet(int32_t set);
  bool DrawCore(RenderContext& context, bool flip);
  void NormalisedRect(const videoplayer::Rect& rect, float out[4]) const;

  // Held by a draw (on the render thread of whichever renderer draws) and
  // by a release, so the planes never go while a view reads them.
  std::mutex m_DrawMutex;
  bool m_Counted = false;
  static constexpr uint32_t kTechniqueCount = 6;
  struct VideoShaders {
    uint8_t effect = 255;
    uint8_t techniques[kTechniqueCount] = {143, 143, 143, 143, 143, 143};
  };
  VideoShaders m_Shaders;
  float m_Colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  videoplayer::Rect m_Source;
  videoplayer::Rect m_Dest;
  mth::Matrix44 m_Transform = mth::Matrix44::Identity();
  int32_t m_Format = 1;
  int32_t m_Layout = 0;
  int32_t m_PresentedSet = 0;
  bool m_Configured = false;
  bool m_NewFrame = false;
  bool m_HasFrame = false;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  PlaneSet m_Sets[videoplayer::kSetCount];
};

}  // namespace zev
