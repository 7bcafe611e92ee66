#pragma once
// A light source placed in the world: point, spot, box-shaped directional
// light, the three environment lights, the sun, and the volumes that carry
// light probes. It is a view owner (matrix, bounding volume, place in the
// visibility manager) and answers the render lists' light queries. Lights
// look along their local +Y axis.
//
// Game-side code changes a light through the Post senders, which queue
// commands for the render thread; the render thread applies them through
// the light's message handler (AccessProperty).
#include <cstdint>
#include <vector>

#include "core/base/lightingstages.h"
#include "core/base/viewowner.h"
#include "kernel/color/color32.h"
#include "lighting/lightprobeset.h"
#include "lighting/lighttypes.h"

class StreamReader;

namespace zev {

class LightingStages;
class RenderContext;
class ShadowMapEntry;
class TextureSourceInterface;

struct LightInitialState {
  uint32_t mu32_Flags = 0;
  Color32 mt_Color;
  uint8_t mu8_ChannelMask = 0;
  uint8_t mu8_ShadowBiasScale = 0;
  float mf_Intensity = 0.0f;
  float mf_NormalFactor = 0.0f;
  LightTypeRecord* mpt_TypeData = nullptr;
};

struct LightParams {
  float m_normalAttFactor = 1.0f;
};

class Light final : public ViewOwner, public LightView {
 public:
  // Request word: field number, index, initial-state selector.
  static constexpr uint32_t kRequestFieldMask = 0xFFFF;
  static constexpr uint32_t kRequestIndexShift = 16;
  static constexpr uint32_t kRequestInitial = 0x10000000;
  static constexpr uint32_t kFirstLightField = 137;
  static constexpr uint32_t kCubeVolumeRenderMask = 0x40000000;
  // Bit of the owner word that marks a sun.
  static constexpr uint32_t kOwnerSunBit = 0x800;
  // The queued command: header, then an 8-byte value.
  static constexpr uint16_t kCommandSize = sizeof(DeferredCall) + 8;

  Light();
  ~Light() override;

  // ---- the render lists' view of the light
  uint8_t GetLightType() const override { return mu8_Type; }
  uint8_t GetChannel() const override { return mu8_ChannelMask; }
  uint32_t GetColour() const override { return mt_Color.mu32_Value; }
  float GetIntensity() const override { return mf_Intensity; }
  uint32_t GetLightFlags() const override { return mu32_Flags; }
  mth::Vector3 GetBoxHalfSize() const override;
  const Parameters& GetParameters() const override;
  const LightView* AsLight() const override { return this; }
  const ViewOwner* GetOwner() const override { return this; }
  uint8_t GetKey() const override { return mu8_Key; }
  // A sun is prepared once per view, every other light once per frame.
  void UpdateNeedsUpdate() override { UpdateSunFlag(); }
  // The base's preparation; a sun prepared for a frame offers itself as
  // the current sun of the deferred lighting.
  void PrepareFrame(uint32_t stamp, uint32_t secondWord, RenderContext* context) override;

  // ---- messages (lightmessages.cpp): the light's own numbers 137-254,
  // the base's below; 1 when answered or applied.
  uint32_t AccessProperty(PropertyRequest* request) override;
  uint32_t HandleMessage(PropertyRequest* request) { return AccessProperty(request); }
  // Game-thread senders: one set command each (bit 28 with initial),
  // queued on the command list of the renderer whose context is given, the
  // one that shows the light.
  bool PostColor(RenderContext* context, uint32_t colour, bool initial);
  bool PostChannelMask(RenderContext* context, uint8_t mask, bool initial);
  bool PostSpotNear(RenderContext* context, float value, bool initial);
  bool PostSpotFar(RenderContext* context, float value, bool initial);
  bool PostSpotInner(RenderContext* context, float value, bool initial);
  bool PostSpotOuter(RenderContext* context, float value, bool initial);
  bool PostShaftScale(RenderContext* context, float value, bool initial);
  bool PostShaftSpeed(RenderContext* context, float value, bool initial);
  bool PostShaftIntensity(RenderContext* context, float value, bool initial);
  // Queues one set request with a 32-bit value; applied at once when
  // there is no command list to carry it.
  bool PostWord(RenderContext* context, uint32_t request, uint32_t value);

  // ---- loading (lightload.cpp). False when the body is short or damaged:
  // the light then keeps what it held before. The textures the body names
  // come from the source given (the loader's build target's).
  bool Load(StreamReader& reader, TextureSourceInterface* textures);

  // ---- life cycle
  // Frees the record of the live light (or of the initial state) and
  // allocates a zeroed one of the current kind; the kind's record size.
  uint32_t AllocateTypeData(bool initial);
  bool CopyFrom(const Light& other);
  void UpdateInitialStorage();
  void SaveInitialState();
  void ResetToInitialState();
  void ReleaseShadowMaps();
  void RegisterTextures();
  void UpdateBoundingVolume();
  void ApplyRenderMask();
  void UpdateSunFlag();
  // The base's viewport mask; a sun offers itself as the current sun of
  // the lighting given (the lighting of the renderer drawing the view).
  void SetViewport(LightingStages* lighting, uint32_t mask);
  void SetTransform(const Transform& transform);
  bool IsDynamic() const;
  void UpdateShadowLod(const mth::Vector3& cameraPosition);
  Texture* GetEnvTexture() const;
  // |intensity| x the colour's luminance (0.299 R + 0.587 G + 0.114 B).
  float GetLuminance() const;

  // ---- matrices
  void GetOmniVolumeMatrix(mth::Matrix44& out) const;
  void GetSpotVolumeMatrix(mth::Matrix44& out) const;
  void GetBoxDirVolumeMatrix(mth::Matrix44& out) const;
  void GetBoxEnvVolumeMatrix(mth::Matrix44& out) const;
  void GetSphereEnvVolumeMatrix(mth::Matrix44& out) const;
  void GetViewMatrixSource(mth::Matrix44& out) const;
  void GetViewMatrixSource(float rows[4][4]) const;
  void GetWorldMatrix(mth::Matrix44& out) const { out = m_Matrix; }

  // ---- field access for messages (null selects what is absent)
  void SetFlagBits(uint32_t bits, bool initial);
  void ClearFlagBits(uint32_t bits, bool initial);
  uint32_t* FlagsOf(bool initial);
  LightTypeRecord* GetTypeRecord(bool initial) const;
  Color32* GetColorOf(bool initial);
  float* GetNormalFactorOf(bool initial);
  float* GetEnvParam0(bool initial) const;
  float* GetEnvParam1(bool initial) const;
  float* GetEnvParam4(bool initial) const;
  float* GetEnvParam5(bool initial) const;
  float* GetSpotShaftScale(bool initial) const;
  float* GetSpotShaftSpeed(bool initial) const;
  float* GetSpotShaftIntensity(bool initial) const;
  float* GetSphereEnvNearRadius(bool initial) const;
  float* GetSphereEnvFarRadius(bool initial) const;
  uint32_t* GetEnvParam6(bool initial) const;
  EnvLightCubeSlot** GetEnvCapture(bool initial) const;
  uint32_t* GetEnvCaptureGeneration(bool initial) const;
  LightVector* GetOffsetRendering(bool initial) const;
  LightVector* GetEnvNear(bool initial) const;
  LightVector* GetBoxEnvFar(bool initial) const;
  void SetEnvCapture(EnvLightCubeSlot* slot, bool initial);
  void SetEnvCaptureGeneration(uint32_t generation, bool initial);

  uint8_t mu8_Type = LightType_None;
  uint8_t mu8_Mode = 0;
  uint8_t mu8_ShadowQuality = 0;
  int8_t ms8_ShadowLevel = 0;
  uint8_t mu8_ShadowUpdate = 2;
  float mf_ShadowFade = 1.0f;
  float mf_ShadowParamA = 0.2f;
  float mf_ShadowParamB = 0.33f;
  uint32_t mu32_Flags = 0x800001;
  Color32 mt_Color{0x00FFFFFFu};
  uint8_t mu8_ChannelMask = 1;
  uint8_t mu8_ShadowBiasScale = 64;
  float mf_Intensity = 1.0f;
  LightParams mt_Params;
  LightTypeRecord* mpt_TypeData = nullptr;
  ShadowMapEntry* mpt_ShadowMap = nullptr;
  uint32_t mu32_EditableRenderMask = 0x4000;
  float mf_ShadowLodDist = 25.0f;
  float m_vsmEpsilon = 1e-5f;
  float m_vsmLightBleedingScale = 0.2f;
  ShadowMapEntry* mpt_CachedShadowMap = nullptr;
  Texture* mpt_MaskTexture = nullptr;
  Texture* mpt_ShaftNoiseTexture = nullptr;
  // The source of the textures above (and of the environment texture).
  TextureSourceInterface* mp_TextureSource = nullptr;
  LightInitialState* mpt_Initial = nullptr;
  LightProbeSet* mpt_ProbeSet = nullptr;
  // Texture projectors attached to a spot light find it by this byte.
  uint8_t mu8_Key = 0;

  // A lighting that may keep a reference to this light (it lists it, or it
  // was offered it as the sun): it is told when the light goes.
  void NoteLighting(LightingStages* lighting);

 private:
  uint32_t HandleLightField(PropertyRequest* request);
  // 1 applied, 0 refused, 2 answered as a get (no set form).
  uint32_t SetLightField(PropertyRequest* request, uint32_t field, bool initial, uint32_t index);
  void FreeInitialState();
  void ScaledVolumeMatrix(mth::Matrix44& out, float x, float y, float z) const;

  mutable Parameters m_ViewParameters{};
  // The lightings NoteLighting was told of (expired ones drop out).
  std::vector<LightingLink> m_Lightings;
};

}  // namespace zev
