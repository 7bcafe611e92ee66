#pragma once
// Auxiliary buses: every voice sends to the four buses (and the optional
// fifth on the mastering voice, index 5); each carries one environment
// effect. The platform-independent part below collects the environments
// the playing mixes offer each frame, keeps the highest priority, blends
// equal priorities, falls back to the scene mix, and moves between
// environments by cross-fading parameters (same effect type) or by fading
// the bus out, switching the effect and fading back in (another type). The
// platform bus (AuxBusXAudio2) owns the voice and the effects.
#include <cstdint>

class ColorCurve;

namespace xaudio2 {
class IXAudio2Voice;
}

namespace slib {

class Engine;
class EffectParamSet;
class MixDescriptor;

class AuxBus {
 public:
  static constexpr uint32_t kTypeCount = 14;
  static constexpr uint32_t kDirtyType = 0x1;
  static constexpr uint32_t kDirtyParameters = 0x2;
  static constexpr uint32_t kDirtyLevel = 0x4;
  static constexpr int32_t kSilence = -10000;
  static constexpr int32_t kMutedFadeLevel = -20000;
  // The gain and the cross-fade position move by this much a frame when no
  // transition curve is held.
  static constexpr float kStepWithoutCurve = 0.1f;

  enum class Step : uint8_t { None, FadeIn, FadeOut, Swap, CrossFade };

  AuxBus() = default;
  virtual ~AuxBus();
  AuxBus(const AuxBus&) = delete;
  AuxBus& operator=(const AuxBus&) = delete;

  // Creates the voice and the effects; 1 done, 0 failed.
  virtual uint32_t Init(Engine* engine, int32_t index) = 0;
  virtual void Release() = 0;
  // After the mix pass: the frame's target environment, the transition
  // step, the level and the effect parameters.
  virtual void Update(Engine* engine);
  virtual void SetLevel(int32_t millibels) = 0;
  virtual void SetEffectKind(int32_t effectType) = 0;
  virtual uint32_t ApplyEffectParameters(const EffectParamSet& a, const EffectParamSet& b, float weight) = 0;
  // The voice that sources send to; null without one.
  virtual xaudio2::IXAudio2Voice* GetVoice() const { return nullptr; }

  // Called by the mixer's early step: the offers of the previous frame go.
  void BeginFrame();
  // A playing mix offers its environment record for this bus with its
  // weight this frame.
  void Offer(const MixDescriptor& mix, const EffectParamSet& record, float weight);
  void SetMuted(bool on);

  int32_t GetIndex() const { return m_Index; }
  bool IsMuted() const { return m_Muted; }
  int32_t GetFadeLevel() const { return m_FadeLevel; }
  int32_t GetEffectLevel() const { return m_EffectLevel; }
  // clamp(effect level + fade level) to [-10000, 0].
  int32_t GetBusLevel() const;
  float GetGain() const { return m_Gain; }
  float GetPosition() const { return m_Position; }
  Step GetStep() const { return m_Step; }
  const EffectParamSet* GetCurrent() const { return m_pCurrent; }
  const EffectParamSet* GetNext() const { return m_pNext; }
  const ColorCurve* GetCurve() const { return m_pCurve; }
  float GetCurveRate() const { return m_CurveRate; }

 protected:
  // The platform's Init and Release run these first.
  void InitBase(Engine* engine, int32_t index);
  void ReleaseBase();

 private:
  void ResetOffers();
  // The curve of the offering mix, else of the scene mix, when it differs
  // from the held one; the rate from the matching transition time.
  void TakeCurve(const MixDescriptor* source, const MixDescriptor* sceneMix);
  void HoldCurve(const ColorCurve* curve, float transitionTime);
  void StartTransition(const EffectParamSet& target, const MixDescriptor* source, const MixDescriptor* sceneMix);
  void RunStep(float frameTime);
  void UpdateLevel();
  void PromoteNext();

  int32_t m_Index = -1;
  uint32_t m_Dirty = 0;
  int32_t m_FadeLevel = kSilence;
  int32_t m_EffectLevel = kSilence;
  ColorCurve* m_pCurve = nullptr;
  float m_CurveRate = 0.0f;
  // The transition time the held curve came with: the rate is recomputed
  // from it when a later transition keeps the curve.
  float m_CurveTime = 0.0f;
  float m_Position = 1.0f;
  float m_Gain = 0.0f;
  float m_Elapsed = 0.0f;
  EffectParamSet* m_pCurrent = nullptr;
  EffectParamSet* m_pNext = nullptr;
  bool m_Muted = false;
  int32_t m_SavedFadeLevel = kSilence;
  uint32_t m_BestPriority = 0;
  int32_t m_WinningType = -1;
  uint32_t m_OfferCount[kTypeCount] = {};
  float m_OfferWeight[kTypeCount] = {};
  const MixDescriptor* m_pOfferSource[kTypeCount] = {};
  EffectParamSet* m_pTypeSets[kTypeCount] = {};
  Step m_Step = Step::None;
};

// Equal shapes and ranges: the bus keeps its own copy of a curve, so
// curves are compared by content.
bool SameCurve(const ColorCurve* a, const ColorCurve* b);

}  // namespace slib
