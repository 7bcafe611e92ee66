#pragma once
// The renderer's environment service for the world's tests, over the
// renderer library's own render-settings records and slot rules. The
// parameter ids it knows are a few the tests use; the feature, change and
// switch words are kept beside each record.
#include <gtest/gtest.h>

#include <map>

#include "kernel/services/environment.h"
#include "lighting/rendersettings.h"
#include "lighting/rendersettingsslots.h"

namespace envtest {

inline uint32_t SlotOf(uint32_t bit) { return static_cast<uint32_t>(__builtin_ctz(bit)); }

class ZevEnvironment final : public renderer::EnvironmentInterface {
 public:
  struct Extra {
    uint32_t feature = 0;
    uint32_t changes[4] = {};
    uint32_t switchWord = 0;
    float switchValue = 0.0f;
    int curveSetups = 0;
    int changed = 0;
  };

  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }

  RenderSettings* Create(bool forModifier) override {
    auto* s = new RenderSettings(false);
    if (forModifier) s->m_priority = 16;
    extra[s] = {};
    ++created;
    return s;
  }
  void Release(RenderSettings* s) override {
    extra.erase(s);
    delete s;
    ++released;
  }
  void Copy(RenderSettings* d, const RenderSettings* s) override {
    rsslots::CopySlots(*d, *s, RenderSettings::kAllSlots);
    renderer::SettingsHeader h;
    GetHeader(s, &h);
    SetHeader(d, h);
    extra[d] = extra[const_cast<RenderSettings*>(s)];
  }
  bool Load(RenderSettings* s, StreamReader& reader) override {
    uint32_t version = 0;
    return s->Load(reader, &version);
  }
  void ResolveReferences(RenderSettings*) override { ++resolved; }
  void SetDefaults(RenderSettings* s, uint32_t back) override {
    s->SetDefaults();
    s->m_backColor = Color32(back);
  }
  void GetHeader(const RenderSettings* s, renderer::SettingsHeader* h) override {
    h->mu8_Priority = s->m_priority;
    h->mu8_ViewMask = s->m_viewMask;
    h->mu8_ZoneOrder = static_cast<uint8_t>(s->m_rank);
    h->mf_FadeIn = s->m_blendInTime;
    h->mf_FadeOut = s->m_blendOutTime;
    h->mu32_Presence = s->m_slotMask;
    for (int i = 0; i < 4; ++i) h->mau32_Restart[i] = s->m_slotMaskSets[i];
    for (uint32_t i = 0; i < RenderSettings::kSlotCount; ++i) h->maf_Coverage[i] = s->m_slotFactors[i];
  }
  void SetHeader(RenderSettings* s, const renderer::SettingsHeader& h) override {
    s->m_priority = h.mu8_Priority;
    s->m_viewMask = h.mu8_ViewMask;
    s->m_rank = h.mu8_ZoneOrder;
    s->m_blendInTime = h.mf_FadeIn;
    s->m_blendOutTime = h.mf_FadeOut;
    s->m_slotMask = h.mu32_Presence;
    for (int i = 0; i < 4; ++i) s->m_slotMaskSets[i] = h.mau32_Restart[i];
    for (uint32_t i = 0; i < RenderSettings::kSlotCount; ++i) s->m_slotFactors[i] = h.maf_Coverage[i];
  }
  bool HasLightingBit(const RenderSettings* s, uint32_t bit) override { return (s->m_slotMask & bit) != 0; }
  void SetLightingBit(RenderSettings*, uint32_t, bool) override {}
  void CopyBit(RenderSettings* d, const RenderSettings* s, uint32_t bit) override {
    rsslots::CopySlot(*d, *s, SlotOf(bit));
  }
  void BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit, float x,
                bool finished, float now) override {
    rsslots::BlendSlot(*out, *a, *b, SlotOf(bit), x, SettingsClock{now, 0.0f});
    if (finished) ++finishedSteps;
  }
  void AccumulateBit(RenderSettings* sum, const RenderSettings* r, uint32_t bit, float w, float now) override {
    rsslots::AccumulateSlot(*sum, *r, SlotOf(bit), w, SettingsClock{now, 0.0f});
  }
  void FinishZoneMix(RenderSettings* sum, bool) override { rsslots::FinishAccumulation(*sum); }
  void MarkChanged(RenderSettings* s) override { ++extra[s].changed; }
  void* FindParameter(RenderSettings* s, uint32_t id, renderer::SettingsParam* kind) override {
    using P = renderer::SettingsParam;
    switch (id) {
      case 1: *kind = P::kByte; return &s->m_viewMask;
      case 100: *kind = P::kInt; return &s->m_materialOption;
      case 110: *kind = P::kFloat; return &s->m_lightScale;
      case 901: *kind = P::kFloat; return &s->m_hdr.m_value3;
      case 902: *kind = P::kFloat; return &s->m_hdr.m_value4;
      case 1504: *kind = P::kFloat; return &s->m_hdr.m_value5;
      case 540: *kind = P::kVector; return &s->m_shadow.m_boxMin;
      default: return nullptr;
    }
  }
  uint32_t* GetFeatureWord(RenderSettings* s) override { return &extra[s].feature; }
  uint32_t* GetChangeWords(RenderSettings* s) override { return extra[s].changes; }
  uint32_t* GetSwitchWord(RenderSettings* s) override { return &extra[s].switchWord; }
  float* GetSwitchValue(RenderSettings* s) override { return &extra[s].switchValue; }
  void OnCurveParameterSet(RenderSettings* s) override { ++extra[s].curveSetups; }
  // The script-facing colours and blocks are not kept by this double.
  uint32_t GetColour(const RenderSettings*, renderer::EnvironmentColour) override { return 0; }
  void SetColour(RenderSettings*, renderer::EnvironmentColour, uint32_t) override {}
  renderer::FogBlock GetFogBlock(const RenderSettings*) override { return {}; }
  void SetFogBlock(RenderSettings*, const renderer::FogBlock&) override {}
  renderer::HdrBlock GetHdrBlock(const RenderSettings*) override { return {}; }
  void SetHdrBlock(RenderSettings*, const renderer::HdrBlock&) override {}

  std::map<RenderSettings*, Extra> extra;
  int created = 0, released = 0, resolved = 0, finishedSteps = 0;
};

// Binds the service for one test and unbinds it after.
class ScopedEnvironment {
 public:
  ScopedEnvironment() : previous_(renderer::g_pEnvironment.GetComponent()) { renderer::g_pEnvironment.Set(&env); }
  ~ScopedEnvironment() { renderer::g_pEnvironment.Set(previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ZevEnvironment env;

 private:
  com::Component* previous_;
};

}  // namespace envtest
