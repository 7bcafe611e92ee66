// The renderer's environment service as the world's environment manager
// uses it: found and bound by name, records made and released, headers,
// per-bit copies, blends and zone sums over the slot rules, and the fields
// the render-parameters modifiers address by id.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kernel/com/registry.h"
#include "lighting/environmentservice.h"
#include "lighting/rendersettings.h"
#include "lighting/rendersettingsslots.h"

namespace {

// Drives the environment service on records it creates: header round trips, whole and single-slot
// copies, blends, weighted zone sums and lookups of fields by id. A slot is addressed by one bit,
// 1u << slot, and that bit also marks the slot's presence in m_slotMask, while the lighting
// effects carry a second bit in effectEnableBits. Tests write record fields directly, call the
// service, then read the fields or a header back. The binding test goes through the global
// renderer::g_pEnvironment and has to restore it, whereas the fixture tests use a service of their
// own.
struct EnvTestRelease {
  void operator()(RenderSettings* s) const { delete s; }
};
using EnvRecord = std::unique_ptr<RenderSettings, EnvTestRelease>;

// gtest builds a new fixture for each test, so no service state passes from one test to the next.
// Make puts the record from Create straight into an owning pointer, which deletes it even when an
// assertion leaves the test early.
class EnvironmentServiceTest : public ::testing::Test {
 protected:
  EnvRecord Make(bool forModifier = false) { return EnvRecord(service.Create(forModifier)); }
  zev::EnvironmentService service;
};

TEST(EnvironmentServiceBinding, TheRendererRegistersTheServiceUnderTheNameTheShellBinds) {
  com::ClassDescriptor* d = com::FindDescriptor("renderer::Environment");
  ASSERT_NE(d, nullptr) << "the renderer's components do not register the environment service";
  // The binding is process-wide state shared with other tests, so the previous component is
  // remembered here and put back at the end.
  com::Component* previous = renderer::g_pEnvironment.GetComponent();
  // Read before BindByName, because afterwards it could no longer be told whether the instance
  // existed already; only a binding made by this test is undone.
  const bool wasBound = d->m_Instance != nullptr;
  ASSERT_NE(com::BindByName("renderer::Environment", "renderer::EnvironmentInterface"), nullptr);
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  ASSERT_NE(env, nullptr);
  RenderSettings* s = env->Create(true);
  ASSERT_NE(s, nullptr);
  renderer::SettingsHeader h;
  env->GetHeader(s, &h);
  EXPECT_EQ(h.mu8_Priority, 16) << "a modifier's record starts at priority 16";
  env->Release(s);
  if (!wasBound) com::Unbind(*d);
  renderer::g_pEnvironment.Set(previous);
}

TEST_F(EnvironmentServiceTest, RecordsStartAtTheStandardValuesAndHeadersRoundTrip) {
  EnvRecord plain = Make();
  EnvRecord modifier = Make(true);
  renderer::SettingsHeader h;
  service.GetHeader(plain.get(), &h);
  EXPECT_EQ(h.mu8_Priority, 0);
  EXPECT_EQ(h.mu32_Presence, 0u);
  // Index 29 is the last of the 30 slots, so this shows that the default coverage of 1 reaches the
  // end of the array.
  EXPECT_FLOAT_EQ(h.maf_Coverage[29], 1.0f);

  service.SetDefaults(plain.get(), 0x11223344u);
  EXPECT_EQ(plain->m_backColor.mu32_Value, 0x11223344u);

  renderer::SettingsHeader in;
  in.mu8_Priority = 7;
  in.mu8_ViewMask = 0x5;
  in.mu8_ZoneOrder = 3;
  in.mf_FadeIn = 0.25f;
  in.mf_FadeOut = 4.0f;
  in.mu32_Presence = 0xFFFFFFFFu;  // the two bits above the 30 slots are not kept
  // The four views get 0x100, 0x200, 0x400 and 0x800, all different, so a swapped or repeated view
  // index would show.
  for (uint32_t v = 0; v < 4; ++v) in.mau32_Restart[v] = 0x100u << v;
  // Coverage runs from 0.5 to 29.5: each slot has its own value, and values above 1 have to come
  // back without clamping.
  for (uint32_t i = 0; i < renderer::SettingsHeader::kBitCount; ++i) in.maf_Coverage[i] = 0.5f + i;
  service.SetHeader(modifier.get(), in);
  renderer::SettingsHeader out;
  service.GetHeader(modifier.get(), &out);
  EXPECT_EQ(out.mu8_Priority, 7);
  EXPECT_EQ(out.mu8_ViewMask, 0x5);
  EXPECT_EQ(out.mu8_ZoneOrder, 3);
  EXPECT_FLOAT_EQ(out.mf_FadeIn, 0.25f);
  EXPECT_FLOAT_EQ(out.mf_FadeOut, 4.0f);
  EXPECT_EQ(out.mu32_Presence, renderer::SettingsHeader::kAllBits);
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(out.mau32_Restart[v], 0x100u << v);
  for (uint32_t i = 0; i < renderer::SettingsHeader::kBitCount; ++i) EXPECT_FLOAT_EQ(out.maf_Coverage[i], 0.5f + i);

  // The whole-record copy takes the header and every slot.
  EnvRecord copy = Make();
  modifier->m_fog.m_density = 0.75f;
  modifier->m_hdr.m_value3 = 9.0f;
  // The copy target is a plain record with priority 0, so the matching header below can only have
  // come from the modifier.
  service.Copy(copy.get(), modifier.get());
  renderer::SettingsHeader copied;
  service.GetHeader(copy.get(), &copied);
  EXPECT_EQ(std::memcmp(&copied, &out, sizeof(copied)), 0);
  EXPECT_FLOAT_EQ(copy->m_fog.m_density, 0.75f);
  EXPECT_FLOAT_EQ(copy->m_hdr.m_value3, 9.0f);
}

TEST_F(EnvironmentServiceTest, CopyBitMovesOneSlotWithItsPresenceAndLightingBits) {
  EnvRecord src = Make();
  EnvRecord dst = Make();
  src->m_fog.m_density = 3.0f;
  src->m_view.farClip = 55.0f;
  src->m_slotMask = 1u << kSlotFog;
  src->m_postProcess.effectEnableBits = 1u << PostProcessSettings::kNoiseBit;
  // The destination starts with two slots that are not being copied, which shows that CopyBit
  // merges its bit into the mask rather than replacing the mask.
  dst->m_slotMask = (1u << kSlotView) | (1u << kSlotNoise);

  service.CopyBit(dst.get(), src.get(), 1u << kSlotFog);
  EXPECT_FLOAT_EQ(dst->m_fog.m_density, 3.0f);
  EXPECT_NE(dst->m_view.farClip, 55.0f) << "only the slot of the bit moves";
  // Fog is added, while view and noise stay although the source's mask has neither: only the named
  // bit is touched.
  EXPECT_EQ(dst->m_slotMask, (1u << kSlotFog) | (1u << kSlotView) | (1u << kSlotNoise));

  // A bit the source lacks is cleared in the destination, its lighting bit too.
  service.SetLightingBit(dst.get(), 1u << kSlotNoise, true);
  // The source now lacks noise in both places, its slot mask and its enable word, while the
  // destination has both set.
  src->m_postProcess.effectEnableBits = 0;
  service.CopyBit(dst.get(), src.get(), 1u << kSlotNoise);
  EXPECT_EQ(dst->m_slotMask & (1u << kSlotNoise), 0u);
  EXPECT_FALSE(service.HasLightingBit(dst.get(), 1u << kSlotNoise));

  // Not a single slot bit: nothing changes.
  const uint32_t before = dst->m_slotMask;
  // The rejected values are no bit, two bits at once, and the two single bits just above the last
  // slot, 29. Both CopyBit and BlendBit have to refuse them.
  for (uint32_t bad : {0u, (1u << kSlotFog) | (1u << kSlotView), 1u << 30, 1u << 31}) {
    service.CopyBit(dst.get(), src.get(), bad);
    service.BlendBit(dst.get(), src.get(), src.get(), bad, 0.5f, false, 0.0f);
    EXPECT_EQ(dst->m_slotMask, before) << std::hex << bad;
  }
}

TEST_F(EnvironmentServiceTest, LightingBitsAreTheEnableBitsTheSlotsCarry) {
  EnvRecord s = Make();
  s->m_postProcess.effectEnableBits = 0;
  service.SetLightingBit(s.get(), 1u << kSlotDepthOfField, true);
  // The caller passes the slot's bit, but the bit set in the word is kDepthOfFieldBit: the service
  // translates between the two numberings, so a slot mask can't be stored into effectEnableBits
  // directly.
  EXPECT_EQ(s->m_postProcess.effectEnableBits, 1u << PostProcessSettings::kDepthOfFieldBit);
  EXPECT_TRUE(service.HasLightingBit(s.get(), 1u << kSlotDepthOfField));
  EXPECT_FALSE(service.HasLightingBit(s.get(), 1u << kSlotNoise));
  // A slot outside the lighting group has no lighting bit.
  service.SetLightingBit(s.get(), 1u << kSlotGeneral, true);
  EXPECT_FALSE(service.HasLightingBit(s.get(), 1u << kSlotGeneral));
  service.SetLightingBit(s.get(), 1u << kSlotDepthOfField, false);
  EXPECT_EQ(s->m_postProcess.effectEnableBits, 0u);
  // The feature word of the modifiers is that enable word, the change
  // words the per-view restart masks.
  EXPECT_EQ(service.GetFeatureWord(s.get()), &s->m_postProcess.effectEnableBits);
  EXPECT_EQ(service.GetChangeWords(s.get()), s->m_slotMaskSets);
}

// The arguments are result, source, target, slot bit, factor, a flag for the step that finishes
// the transition, and a last value that is 0 throughout this test. One result record is reused, so
// what an earlier blend left in it is still there for the next.
TEST_F(EnvironmentServiceTest, BlendBitFollowsEachSlotsRule) {
  EnvRecord a = Make();
  EnvRecord b = Make();
  EnvRecord out = Make();
  a->m_backColor = Color32(0x10F00080u);
  b->m_backColor = Color32(0xF0100080u);
  // Colour channels stay within 0..255 whatever the factor.
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotGeneral, 2.0f, false, 0.0f);
  // At factor 2 the top byte goes from 0x10 to 16 + 2 * 224 = 464, cut to 0xFF, and the next from
  // 0xF0 to 240 - 448 = -208, cut to 0. The two low bytes are equal in both colours and stay.
  // Without the clamp a channel would spill into its neighbour.
  EXPECT_EQ(out->m_backColor.mu32_Value, 0xFF000080u);
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotGeneral, -1.0f, false, 0.0f);
  // Factor -1 mirrors this: 16 - 224 is cut to 0 and 240 + 224 to 0xFF.
  EXPECT_EQ(out->m_backColor.mu32_Value, 0x00FF0080u);
  EXPECT_NE(out->m_slotMask & (1u << kSlotGeneral), 0u) << "a blended bit is present in the result";

  // Noise: a factor above 1 gives the target exactly.
  a->m_postProcess.noise = {0.1f, 2.0f, 3.0f};
  b->m_postProcess.noise = {0.7f, 5.0f, 11.0f};
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotNoise, 1.7f, false, 0.0f);
  // Compared exactly, since the target's own values are expected. Extrapolating at 1.7 would give
  // a tiling X of 2 + 1.7 * 3 = 7.1 instead of 5.
  EXPECT_EQ(out->m_postProcess.noise.noiseIntensity, 0.7f);
  EXPECT_EQ(out->m_postProcess.noise.noiseTilingX, 5.0f);
  EXPECT_EQ(out->m_postProcess.noise.noiseTilingY, 11.0f);

  // Vignetting: the source's floats at 0, the target's at 1, modes ORed.
  a->m_postProcess.vignetting.vignettingMode = 1;
  b->m_postProcess.vignetting.vignettingMode = 2;
  a->m_postProcess.vignetting.vignettingRadius = 0.2f;
  b->m_postProcess.vignetting.vignettingRadius = 0.9f;
  struct {
    float t;
    float radius;
  } const vignetteCases[] = {{0.0f, 0.2f}, {1.0f, 0.9f}};
  for (const auto& c : vignetteCases) {
    service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotVignetting, c.t, false, 0.0f);
    EXPECT_FLOAT_EQ(out->m_postProcess.vignetting.vignettingRadius, c.radius) << c.t;
    // The mode is 1 | 2 = 3 at both ends, so even at factor 0 or 1 it is not the mode of one side
    // alone.
    EXPECT_EQ(out->m_postProcess.vignetting.vignettingMode, 3u);
  }

  // Fog: both enable words while the transition runs, the target's on the
  // step that finishes it.
  a->m_fog.m_flags = FogSettings::kFogOn;
  b->m_fog.m_flags = 0;
  // Halfway, the source's kFogOn is ORed with the target's 0, which keeps the fog on while it
  // fades out.
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotFog, 0.5f, false, 0.0f);
  EXPECT_EQ(out->m_fog.m_flags, FogSettings::kFogOn);
  // The finishing flag is what drops the source's word, leaving the target's 0.
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotFog, 1.0f, true, 0.0f);
  EXPECT_EQ(out->m_fog.m_flags, 0u);

  // Colour remap: the finished step copies the target's block in but keeps
  // the live record's own flags 0x108.
  out->m_postProcess.colorRemap.remapFlags = 0x108;
  // The result is 0x108 | 0x4 = 0x10C: the bits already in the destination survive and the
  // target's bit joins them, while the saturation is simply the target's.
  b->m_postProcess.colorRemap.remapFlags = 0x4;
  b->m_postProcess.colorRemap.saturation = 0.25f;
  service.BlendBit(out.get(), a.get(), b.get(), 1u << kSlotColorRemap, 1.0f, true, 0.0f);
  EXPECT_EQ(out->m_postProcess.colorRemap.remapFlags, 0x10Cu);
  EXPECT_FLOAT_EQ(out->m_postProcess.colorRemap.saturation, 0.25f);
}

TEST_F(EnvironmentServiceTest, ZoneMixSumsWeightedSlotsAndTheirCoverage) {
  // The sum record is built directly with the constructor's true argument instead of through
  // Create, unlike the two zone records.
  EnvRecord sum(new RenderSettings(true));
  EnvRecord near = Make();
  EnvRecord far = Make();
  near->m_fog.m_density = 1.0f;
  near->m_fog.m_flags = FogSettings::kFogOn;
  far->m_fog.m_density = 3.0f;
  far->m_fog.m_flags = FogSettings::kFogOn;
  // Each call adds the slot scaled by its weight and adds the weight itself to the slot's
  // coverage: density 0.25 * 1 + 0.75 * 3 = 2.5, coverage 0.25 + 0.75 = 1.
  service.AccumulateBit(sum.get(), near.get(), 1u << kSlotFog, 0.25f, 0.0f);
  service.AccumulateBit(sum.get(), far.get(), 1u << kSlotFog, 0.75f, 0.0f);
  service.AccumulateBit(sum.get(), far.get(), 1u << kSlotFog, 0.0f, 0.0f);  // no weight adds nothing
  // Called once, after the last contribution and before the sums are read.
  service.FinishZoneMix(sum.get(), true);
  EXPECT_FLOAT_EQ(sum->m_fog.m_density, 0.25f * 1.0f + 0.75f * 3.0f);
  renderer::SettingsHeader h;
  service.GetHeader(sum.get(), &h);
  EXPECT_FLOAT_EQ(h.maf_Coverage[kSlotFog], 1.0f);
  // Fog is the only slot accumulated, so no other presence bit may be set in the sum.
  EXPECT_EQ(h.mu32_Presence, 1u << kSlotFog);
}

TEST_F(EnvironmentServiceTest, ParameterIdsNameTheirFieldsAndUnknownIdsNone) {
  EnvRecord s = Make(true);
  using P = renderer::SettingsParam;
  PostProcessSettings& pp = s->m_postProcess;
  struct {
    uint32_t id;
    P kind;
    void* field;
  } const cases[] = {
      {1, P::kByte, &s->m_viewMask},
      {2, P::kByte, &s->m_priority},
      {100, P::kInt, &s->m_backColor},
      {110, P::kFloat, &s->m_lightScale},
      {114, P::kFloat, &s->m_lightFactors[3]},
      {540, P::kVector, &s->m_shadow.m_boxMin},
      {541, P::kVector, &s->m_shadow.m_boxMax},
      {901, P::kFloat, &s->m_hdr.m_value3},
      {908, P::kFloat, &s->m_hdr.m_value10},
      {1001, P::kFloat, &pp.dof.dofScale1},
      {1008, P::kFloat, &pp.dof.dofBorderRadius},
      {1104, P::kFloat, &pp.boxBlur.boxBlurOpacity},
      {1504, P::kFloat, &pp.blurRadius},
      {1505, P::kVector, &pp.sunDirection},
      {1604, P::kFloat, &pp.zoomBlur.zoomAmount},
  };
  for (const auto& c : cases) {
    P kind = P::kVector;
    // The address itself must match: the returned pointer leads into the record, and the kind
    // tells the caller what type to read or write there. A wrong kind would access the field with
    // the wrong type or size.
    EXPECT_EQ(service.FindParameter(s.get(), c.id, &kind), c.field) << c.id;
    EXPECT_EQ(kind, c.kind) << c.id;
  }
  // Apart from 0 and the largest value, these ids sit just outside valid ones, 99 below 100, and
  // 115, 909, 1009, 1105 and 1605 directly after 114, 908, 1008, 1104 and 1604. An id without a
  // field gives null, which a caller has to check before writing.
  for (uint32_t unknown : {0u, 99u, 115u, 909u, 1009u, 1105u, 1605u, 0xFFFFFFFFu}) {
    P kind = P::kInt;
    EXPECT_EQ(service.FindParameter(s.get(), unknown, &kind), nullptr) << unknown;
  }
  // The switch pair lives in the record and travels with a whole copy.
  *service.GetSwitchWord(s.get()) = 1;
  *service.GetSwitchValue(s.get()) = 1.0f;
  EnvRecord copy = Make();
  service.Copy(copy.get(), s.get());
  EXPECT_EQ(*service.GetSwitchWord(copy.get()), 1u);
  EXPECT_FLOAT_EQ(*service.GetSwitchValue(copy.get()), 1.0f);
  // Marking a record changed is visible to the renderer's comparison.
  const uint32_t before = copy->m_changeCount;
  service.MarkChanged(copy.get());
  // Only a difference is required, not an increase, so the count may wrap round.
  EXPECT_NE(copy->m_changeCount, before);
}

}  // namespace
