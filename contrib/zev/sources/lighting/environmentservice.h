#pragma once
// The renderer's side of the world's environment blending
// ("renderer::Environment"): render-settings records made, copied, loaded
// and released here, and each slot of a record copied, blended and summed
// by the slot rules of rendersettingsslots.h. The lighting bits that go
// with a slot are the post-process enable bits the slot carries; the
// feature word of the render-parameters modifiers is that same enable word
// and their change words are the record's per-view restart masks.
#include "kernel/services/environment.h"

namespace zev {

class RenderContext;

class EnvironmentService final : public renderer::EnvironmentInterface {
 public:
  // The renderer makes and binds the service with its context: the records
  // read here take their textures from that context's build target. One
  // the registry makes by name serves no renderer, and its records name no
  // texture they can reach.
  EnvironmentService() = default;
  explicit EnvironmentService(RenderContext& context) : mp_Context(&context) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::EnvironmentInterface>(this, id); }

  RenderSettings* Create(bool forModifier) override;
  void Release(RenderSettings* settings) override;
  void Copy(RenderSettings* destination, const RenderSettings* source) override;
  bool Load(RenderSettings* settings, StreamReader& reader) override;
  void ResolveReferences(RenderSettings* settings) override;
  void SetDefaults(RenderSettings* settings, uint32_t backColor) override;

  void GetHeader(const RenderSettings* settings, renderer::SettingsHeader* out) override;
  void SetHeader(RenderSettings* settings, const renderer::SettingsHeader& header) override;
  bool HasLightingBit(const RenderSettings* settings, uint32_t bit) override;
  void SetLightingBit(RenderSettings* settings, uint32_t bit, bool on) override;

  void CopyBit(RenderSettings* destination, const RenderSettings* source, uint32_t bit) override;
  void BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit, float factor,
                bool finished, float now) override;
  void AccumulateBit(RenderSettings* sum, const RenderSettings* record, uint32_t bit, float weight,
                     float now) override;
  void FinishZoneMix(RenderSettings* sum, bool severalLightZones) override;
  void MarkChanged(RenderSettings* settings) override;
  uint32_t GetColour(const RenderSettings* settings, renderer::EnvironmentColour which) override;
  void SetColour(RenderSettings* settings, renderer::EnvironmentColour which, uint32_t colour) override;
  renderer::FogBlock GetFogBlock(const RenderSettings* settings) override;
  void SetFogBlock(RenderSettings* settings, const renderer::FogBlock& block) override;
  renderer::HdrBlock GetHdrBlock(const RenderSettings* settings) override;
  void SetHdrBlock(RenderSettings* settings, const renderer::HdrBlock& block) override;

  void* FindParameter(RenderSettings* settings, uint32_t id, renderer::SettingsParam* kind) override;
  uint32_t* GetFeatureWord(RenderSettings* settings) override;
  uint32_t* GetChangeWords(RenderSettings* settings) override;
  uint32_t* GetSwitchWord(RenderSettings* settings) override;
  float* GetSwitchValue(RenderSettings* settings) override;
  void OnCurveParameterSet(RenderSettings* settings) override;

 private:
  RenderContext* mp_Context = nullptr;
};

extern com::ClassDescriptor g_EnvironmentServiceDescriptor;

}  // namespace zev
