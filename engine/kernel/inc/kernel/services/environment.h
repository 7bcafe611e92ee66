#pragma once
// The renderer's side of the world's environment blending: the world keeps
// render-settings records (the world's, the render-parameters modifiers',
// one live record per view) and decides which record each sub-block of a
// view comes from; the layout of a record and the rule by which each
// sub-block is copied, blended, accumulated or addressed by parameter id
// are the renderer's. Bound from the implementation
// "renderer::Environment"; null while absent, and the world then keeps no
// environment.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

class RenderSettings;
class StreamReader;

namespace renderer {

// The header fields of a record that the blending reads and writes.
struct SettingsHeader {
  static constexpr uint32_t kBitCount = 30;
  static constexpr uint32_t kAllBits = 0x3FFFFFFF;

  uint8_t mu8_Priority = 0;
  // Bit v selects view v; read only when presence bit 0x1 is set.
  uint8_t mu8_ViewMask = 0;
  uint8_t mu8_ZoneOrder = 0;
  float mf_FadeIn = 0.0f;
  float mf_FadeOut = 0.0f;
  uint32_t mu32_Presence = 0;
  // Per view: bits whose transition restarts although the record is current.
  uint32_t mau32_Restart[4] = {};
  float maf_Coverage[kBitCount] = {};
};

// The fog and HDR blocks of a record as scripts copy them whole: ten and
// forty-six 32-bit words, no pointers.
struct FogBlock {
  uint32_t mau32_Words[10];
};
static_assert(sizeof(FogBlock) == 40);
struct HdrBlock {
  uint32_t mau32_Words[46];
};
static_assert(sizeof(HdrBlock) == 184);

// The colours of a record that scripts read and set.
enum class EnvironmentColour : uint32_t { kBack, kAmbient, kAmbient2 };

// Kinds of a parameter field addressed by id.
enum class SettingsParam : uint32_t { kInt, kByte, kSignedInt, kFloat, kVector };

class EnvironmentInterface : public com::Component {
 public:
  // A record at the standard values (forModifier: the form a
  // render-parameters modifier makes); null when none can be made.
  virtual RenderSettings* Create(bool forModifier) = 0;
  virtual void Release(RenderSettings* settings) = 0;
  // The whole record, references taken again.
  virtual void Copy(RenderSettings* destination, const RenderSettings* source) = 0;
  // Reads a stored record at the reader's position; false when it is
  // damaged or ends early.
  virtual bool Load(RenderSettings* settings, StreamReader& reader) = 0;
  virtual void ResolveReferences(RenderSettings* settings) = 0;
  // Back to the standard values, with the background colour word given.
  virtual void SetDefaults(RenderSettings* settings, uint32_t backColor) = 0;

  virtual void GetHeader(const RenderSettings* settings, SettingsHeader* out) = 0;
  virtual void SetHeader(RenderSettings* settings, const SettingsHeader& header) = 0;
  // The lighting-group bit that goes with a sub-block bit (0 for the
  // sub-blocks outside the lighting group): read, set or cleared.
  virtual bool HasLightingBit(const RenderSettings* settings, uint32_t bit) = 0;
  virtual void SetLightingBit(RenderSettings* settings, uint32_t bit, bool on) = 0;

  // The sub-block of one bit copied, with that bit of the presence mask
  // (and its lighting bit) as the source has them.
  virtual void CopyBit(RenderSettings* destination, const RenderSettings* source, uint32_t bit) = 0;
  // The sub-block's blend rule from a to b with the factor into out;
  // finished marks the step that completes the transition.
  virtual void BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit,
                        float factor, bool finished, float now) = 0;
  // Adds weight x the record's sub-block into a zone mix.
  virtual void AccumulateBit(RenderSettings* sum, const RenderSettings* record, uint32_t bit, float weight,
                             float now) = 0;
  // Ends a zone mix; several marks that more than one zone covers the
  // lighting sub-block that is normalised after the sum.
  virtual void FinishZoneMix(RenderSettings* sum, bool severalLightZones) = 0;
  // Marks the record changed for the renderer (and refreshes what the
  // renderer derives from it).
  virtual void MarkChanged(RenderSettings* settings) = 0;

  // The field a parameter id names, with its kind; null for an id the
  // record does not have.
  virtual void* FindParameter(RenderSettings* settings, uint32_t id, SettingsParam* kind) = 0;
  // The feature word and the four change words the feature switches use.
  virtual uint32_t* GetFeatureWord(RenderSettings* settings) = 0;
  virtual uint32_t* GetChangeWords(RenderSettings* settings) = 0;
  // The switch word and its companion float of the parameter 1550.
  virtual uint32_t* GetSwitchWord(RenderSettings* settings) = 0;
  virtual float* GetSwitchValue(RenderSettings* settings) = 0;
  // A new value of the curve parameter 1504 was set: the renderer clears
  // the word that goes with it and sets its curve up again.
  virtual void OnCurveParameterSet(RenderSettings* settings) = 0;

  // What scripts read and write of a record. The fog block's last word
  // stands for its texture, which scripts neither see nor replace.
  virtual uint32_t GetColour(const RenderSettings* settings, EnvironmentColour which) = 0;
  virtual void SetColour(RenderSettings* settings, EnvironmentColour which, uint32_t colour) = 0;
  virtual FogBlock GetFogBlock(const RenderSettings* settings) = 0;
  virtual void SetFogBlock(RenderSettings* settings, const FogBlock& block) = 0;
  virtual HdrBlock GetHdrBlock(const RenderSettings* settings) = 0;
  virtual void SetHdrBlock(RenderSettings* settings, const HdrBlock& block) = 0;
};
extern com::InterfacePointer<EnvironmentInterface> g_pEnvironment;

}  // namespace renderer
