#pragma once
// The renderer's own environment service for the world's tests, made by
// name and reached through its kernel interface, with what the world asks
// of it counted on the way through. The feature, change and switch words
// are kept beside each record, so that a test reads what the world wrote;
// the record's fields are read through the parameter ids and the header.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kernel/services/environment.h"
#include "worldframetestsupport.h"

namespace envtest {

inline uint32_t SlotOf(uint32_t bit) { return static_cast<uint32_t>(__builtin_ctz(bit)); }

// Parameter ids of the record's fields the tests read and write.
enum : uint32_t { kViewMaskId = 1, kPriorityId = 2, kBackColorId = 100, kLightScaleId = 110 };
// The fog block's range word.
constexpr uint32_t kFogRangeWord = 5;

class ZevEnvironment final : public renderer::EnvironmentInterface {
 public:
  using Colour = renderer::EnvironmentColour;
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
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::EnvironmentInterface>(this, id); }

  RenderSettings* Create(bool forModifier) override {
    RenderSettings* s = zev->Create(forModifier);
    extra[s] = {};
    ++created;
    return s;
  }
  void Release(RenderSettings* s) override {
    extra.erase(s);
    zev->Release(s);
    ++released;
  }
  void Copy(RenderSettings* d, const RenderSettings* s) override {
    zev->Copy(d, s);
    extra[d] = extra[const_cast<RenderSettings*>(s)];
  }
  bool Load(RenderSettings* s, StreamReader& reader) override { return zev->Load(s, reader); }
  void ResolveReferences(RenderSettings* s) override {
    zev->ResolveReferences(s);
    ++resolved;
  }
  void SetDefaults(RenderSettings* s, uint32_t back) override { zev->SetDefaults(s, back); }
  void GetHeader(const RenderSettings* s, renderer::SettingsHeader* h) override { zev->GetHeader(s, h); }
  void SetHeader(RenderSettings* s, const renderer::SettingsHeader& h) override { zev->SetHeader(s, h); }
  bool HasLightingBit(const RenderSettings* s, uint32_t bit) override { return zev->HasLightingBit(s, bit); }
  void SetLightingBit(RenderSettings* s, uint32_t bit, bool on) override { zev->SetLightingBit(s, bit, on); }
  void CopyBit(RenderSettings* d, const RenderSettings* s, uint32_t bit) override { zev->CopyBit(d, s, bit); }
  void BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit, float x,
                bool finished, float now) override {
    zev->BlendBit(out, a, b, bit, x, finished, now);
    if (finished) ++finishedSteps;
  }
  void AccumulateBit(RenderSettings* sum, const RenderSettings* r, uint32_t bit, float w, float now) override {
    zev->AccumulateBit(sum, r, bit, w, now);
  }
  void FinishZoneMix(RenderSettings* sum, bool several) override { zev->FinishZoneMix(sum, several); }
  void MarkChanged(RenderSettings* s) override {
    ++extra[s].changed;
    zev->MarkChanged(s);
  }
  void* FindParameter(RenderSettings* s, uint32_t id, renderer::SettingsParam* kind) override {
    return zev->FindParameter(s, id, kind);
  }
  uint32_t* GetFeatureWord(RenderSettings* s) override { return &extra[s].feature; }
  uint32_t* GetChangeWords(RenderSettings* s) override { return extra[s].changes; }
  uint32_t* GetSwitchWord(RenderSettings* s) override { return &extra[s].switchWord; }
  float* GetSwitchValue(RenderSettings* s) override { return &extra[s].switchValue; }
  void OnCurveParameterSet(RenderSettings* s) override {
    ++extra[s].curveSetups;
    zev->OnCurveParameterSet(s);
  }
  uint32_t GetColour(const RenderSettings* s, Colour which) override { return zev->GetColour(s, which); }
  void SetColour(RenderSettings* s, Colour which, uint32_t colour) override { zev->SetColour(s, which, colour); }
  renderer::FogBlock GetFogBlock(const RenderSettings* s) override { return zev->GetFogBlock(s); }
  void SetFogBlock(RenderSettings* s, const renderer::FogBlock& block) override { zev->SetFogBlock(s, block); }
  renderer::HdrBlock GetHdrBlock(const RenderSettings* s) override { return zev->GetHdrBlock(s); }
  void SetHdrBlock(RenderSettings* s, const renderer::HdrBlock& block) override { zev->SetHdrBlock(s, block); }

  // A field of a record by its parameter id (the test fails on an id the
  // record does not have).
  template <class T>
  T& Field(const RenderSettings* s, uint32_t id) {
    renderer::SettingsParam kind;
    void* field = zev->FindParameter(const_cast<RenderSettings*>(s), id, &kind);
    EXPECT_NE(field, nullptr) << "parameter " << id;
    static T none{};
    return field ? *static_cast<T*>(field) : none;
  }
  float& LightScale(const RenderSettings* s) { return Field<float>(s, kLightScaleId); }
  renderer::SettingsHeader Header(const RenderSettings* s) {
    renderer::SettingsHeader h;
    zev->GetHeader(s, &h);
    return h;
  }
  float FogRange(const RenderSettings* s) {
    const renderer::FogBlock fog = zev->GetFogBlock(s);
    float range;
    std::memcpy(&range, &fog.mau32_Words[kFogRangeWord], sizeof range);
    return range;
  }

  wft::MadeByName<renderer::EnvironmentInterface> zev{"renderer::Environment"};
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
