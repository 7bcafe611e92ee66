#pragma once
// Texture projectors: a texture cast along a box-shaped volume onto what
// the G-buffer holds (slide projectors, decals). The manager component
// turns game requests into render commands; the projectors live on the
// render thread in its id map, each a view owner placed in the visibility
// manager's cells, so the view's projector list holds the visible ones and
// the texture-projection pass draws them.
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "core/base/viewowner.h"
#include "device/drawrecords.h"
#include "kernel/services/textureprojectors.h"

class Texture;

namespace zev {

class RenderContext;
class TextureRegistry;

// The define masks a projector's shader key takes (both masks get them):
// the projection itself, the colour matrix and the probe lighting. Looked
// up by the pass in its effect.
struct ProjectorDefines {
  uint64_t mu64_Projector = 0;
  uint64_t mu64_ColorMatrix = 0;
  uint64_t mu64_Sh = 0;
};

class alignas(16) TextureProjector final : public ViewOwner {
 public:
  static constexpr uint32_t kViewFlags = 0x8000000;
  static constexpr uint8_t kKindTextureProjector = 4;
  // Pixel registers of the constants.
  static constexpr uint32_t kIntensityRegister = 6;
  static constexpr uint32_t kAxisRegister = 7;
  static constexpr uint32_t kTextureRowsRegister = 8;
  static constexpr uint32_t kShadeRegister = 12;
  static constexpr uint32_t kProbeRegister = 13;
  static constexpr uint32_t kColorMatrixRegister = 19;
  static constexpr uint32_t kSampler = 8;

  // registry: the one its textures are registered with and released to
  // (that of the renderer it is made for; none: they are only held).
  explicit TextureProjector(TextureRegistry* registry = nullptr);
  ~TextureProjector() override;

  void Apply(const textureprojector::Params& params);
  void SetTexture(Texture* texture);
  // Bounds, texture matrix, ready.
  void Refresh();
  void UpdateBounds();
  void UpdateTextureMatrix();

  // Adds the projector's defines to masks[0] (vertex) and masks[1]
  // (pixel), binds its texture to stage 0 and uploads its constants for a
  // view of that view matrix.
  void BindConstants(const zev::RenderContext* context, uint64_t masks[2], const mth::Matrix44& view,
                     const ProjectorDefines& defines);
  // The volume's screen rectangle (x0, y0, x1, y1 in [0, 1], y down); the
  // whole screen when a corner lies behind the eye.
  void GetScreenRect(const mth::Matrix44& viewProjection, float rect[4]) const;
  // The unit cube [-1, 1]^3 to the volume enlarged by 5 percent.
  void GetVolumeMatrix(mth::Matrix44& out) const;

  Texture* mp_Texture = nullptr;
  TextureRegistry* mp_Registry = nullptr;
  mth::Matrix44 m_TextureMatrix = mth::Matrix44::Identity();
  float mf_HalfWidth = 0.5f;
  float mf_HalfHeight = 0.5f;
  float mf_NearDistance = 0.0f;
  float mf_FarDistance = 10.0f;
  float mf_Intensity = 1.0f;
  float mf_Fade = 0.0f;
  float mf_ReservedA = 0.0f;
  float mf_ReservedB = 0.0f;
  uint32_t mu32_CreationStamp = 0;
  float mf_Shade[3] = {0.0f, 40.0f, 0.0f};
  uint8_t mu8_ReservedFlags[2] = {0, 0};
  uint8_t mu8_UseColorMatrix = 0;
  uint8_t mu8_Ready = 0;
  mth::Vector4 m_ColorMatrix[4] = {};
  int32_t mi32_LightFactorIndex = 0;

  // What the projection pass reads and writes: the spot light the
  // projector belongs to (by key), its probe look-up, its timed fade and
  // its id with the manager.
  uint8_t mu8_LightAttached = 0;
  uint8_t mu8_LightKey = 0;
  uint8_t mu8_ProbeDirty = 1;
  uint8_t mu8_ProbeFound = 0;
  float mf_FadeLength = 0.0f;
  float mf_FadeDuration = 1.0f;
  float mf_EndStamp = 0.0f;
  float mf_FadeFactor = 1.0f;
  int32_t mi32_Id = -1;
  DrawInstanceBlock80 m_Probe{};
};

class Zev_TextureProjectorManager final : public textureprojector::Interface, public DeferredCallTarget {
 public:
  static constexpr const char* kImplementationName = "Zev_TextureProjectorManager";
  enum Command : uint32_t {
    kCreate = 0,
    kDestroy = 1,
    kSetParams = 2,
    kSetSize = 3,
    kSetMatrix = 4,
    kSetFarDistance = 5,
    kSetIntensity = 6,
  };
  // The kind byte of the manager's render commands.
  static constexpr uint8_t kCommandKind = 9;

  // The manager posts its requests to the renderer that makes it (through
  // its context), which outlives it.
  explicit Zev_TextureProjectorManager(RenderContext& context) : mp_Context(&context) {}
  ~Zev_TextureProjectorManager() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<textureprojector::Interface>(this, id); }

  int32_t Create(const textureprojector::Params& params) override;
  void Destroy(int32_t id, bool immediate) override;
  void SetParams(int32_t id, const textureprojector::Params& params) override;
  void SetSize(int32_t id, float width, float height) override;
  void SetMatrix(int32_t id, const float matrix[16]) override;
  void SetFarDistance(int32_t id, float value) override;
  void SetIntensity(int32_t id, float value) override;

  // The render thread's side: one command.
  uint32_t Execute(DeferredCall* record) override;

  // Render thread only.
  TextureProjector* Find(int32_t id) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(m_Projectors.size()); }
  // The next id (tests restore it).
  static std::atomic<int32_t> s_NextId;

 private:
  bool Post(Command command, int32_t id, const void* payload, uint32_t bytes);
  void RemoveNow(int32_t id);

  RenderContext* mp_Context;
  std::unordered_map<int32_t, TextureProjector*> m_Projectors;
};

extern com::ClassDescriptor g_TextureProjectorManagerDescriptor;

}  // namespace zev
