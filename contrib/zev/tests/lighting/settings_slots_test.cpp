// Slot-wise combining of render-settings records: copies move exactly the
// slots of a mask, blends and accumulations treat each slot as one unit,
// and the block rules give their exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lighting/rendersettings.h"
#include "lighting/rendersettingsslots.h"
#include "settingsfakes.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace {

using settingstest::FakePreloader;
using settingstest::FakeTextureSource;
using settingstest::MakeCurve;
using Bytes = std::vector<uint8_t>;

// Appends the object's raw bytes, so signatures compare bit for bit: 0.0 and -0.0 differ, and a
// pointer counts by its address, not by what it points to. T must be plain data without padding,
// which could hold stray bytes.
template <typename T>
void Add(Bytes& b, const T& v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof(T));
}

// The fields of each slot, as the slot table lists them (padding left out).
Bytes Signature(const RenderSettings& s, uint32_t slot) {
  // Stays empty unless a case fills it. A slot without a case would give the same empty signature
  // for every record and compare equal to anything, so a slot added to the table needs a case here
  // too.
  Bytes b;
  const PostProcessSettings& p = s.m_postProcess;
  switch (slot) {
    case 0: Add(b, s.m_viewMask); break;
    case 1:
      Add(b, s.m_backColor), Add(b, s.m_color1), Add(b, s.m_color2), Add(b, s.m_noLocalLights);
      Add(b, s.m_lightScale), Add(b, s.m_lightFactors), Add(b, s.m_envLightScale), Add(b, s.m_lightTint);
      break;
    case 2:
      Add(b, s.m_fog.m_flags), Add(b, s.m_fog.m_color), Add(b, s.m_fog.m_color2), Add(b, s.m_fog.m_density);
      Add(b, s.m_fog.m_offset), Add(b, s.m_fog.m_range), Add(b, s.m_fog.m_intensity);
      Add(b, s.m_fog.m_smogTexScale), Add(b, s.m_fog.m_smogTexture);
      break;
    case 3:
    // Slots 3 and 6 both stand for the one edge AA block, so copying either changes the signature
    // of both. SameFields tells the copy test about that pair.
    case 6: Add(b, s.m_edgeAA); break;
    case 4: Add(b, s.m_view); break;
    case 5: Add(b, s.m_miscBlock); break;
    case 7:
      Add(b, p.brightPassOn), Add(b, p.starOn), Add(b, p.godRaysOn), Add(b, p.depthFogOn), Add(b, p.bloomScale);
      Add(b, p.downscaleConstant), Add(b, p.starLength), Add(b, p.godRayWeight), Add(b, p.sunDirection);
      Add(b, p.blurRadius), Add(b, p.blurRadiusCurve), Add(b, p.luminanceMax), Add(b, p.depthFogColors);
      Add(b, p.depthFogFar), Add(b, p.depthFogFactorQ);
      break;
    case 8: Add(b, p.dof); break;
    case 9: Add(b, p.refractionFlags); break;
    case 10:
      Add(b, p.colorRemap.saturation), Add(b, p.colorRemap.remapMaskDefault), Add(b, p.colorRemap.crossFadeFactor);
      // Only the low nine flag bits take part; a change in bit 9 or above does not count as a
      // difference of the slot.
      Add(b, p.colorRemap.remapFlags & 0x1FFu), Add(b, p.colorRemap.curveSet1), Add(b, p.colorRemap.curveSet2);
      Add(b, p.colorRemap.accumCurves);
      break;
    case 11: Add(b, p.noise); break;
    case 12: Add(b, p.remanence); break;
    case 13: Add(b, s.m_hdr); break;
    case 14: Add(b, p.zoomBlur); break;
    case 15: Add(b, p.boxBlur); break;
    case 16:
      Add(b, s.m_scroll.texture), Add(b, s.m_scroll.word), Add(b, s.m_scroll.vector1), Add(b, s.m_scroll.vector2);
      Add(b, s.m_scroll.offsets);
      break;
    case 17: Add(b, s.m_envTextures); break;
    case 18: Add(b, s.m_shadow); break;
    // The second value is the array's address, so two signatures match only when both records
    // point at the same array. The entries themselves are not compared.
    case 19: Add(b, s.m_envTextureList.count), Add(b, s.m_envTextureList.textures); break;
    case 20: Add(b, p.glitch); break;
    case 21: Add(b, s.m_skyVersion), Add(b, s.m_sky); break;
    case 22:
      Add(b, p.shake.shakeValueX), Add(b, p.shake.shakeHarmonic), Add(b, p.shake.shakeColor);
      Add(b, p.shake.shakeTexture), Add(b, p.shake.shakeCurves), Add(b, p.shake.shakeFlags);
      break;
    case 23: Add(b, s.m_materialOption); break;
    case 24: Add(b, p.zoomBlurEx); break;
    case 25:
      Add(b, p.vignetting.vignettingMode), Add(b, p.vignetting.vignettingE), Add(b, p.vignetting.vignettingF);
      Add(b, p.vignetting.vignettingRadius), Add(b, p.vignetting.vignettingHalfWidth);
      break;
    // Vignetting is spread over two slots: the mode and shape values in 25, the two textures here.
    // Copying one must leave the other alone.
    case 26: Add(b, p.vignetting.vignettingTextureA), Add(b, p.vignetting.vignettingTextureB); break;
    case 27: Add(b, p.fullscreenColorFlags), Add(b, p.fullscreenColor), Add(b, p.fullscreenColorMaskDefault); break;
    case 28: Add(b, p.chromaticAberration); break;
    case 29: Add(b, s.m_screenBorder); break;
  }
  return b;
}

// True when two slot numbers cover the same fields: equal numbers, or any pairing of 3 and 6. So
// (3, 6) is true and (3, 4) is false.
bool SameFields(uint32_t a, uint32_t b) { return a == b || ((a == 3 || a == 6) && (b == 3 || b == 6)); }

// A record that differs from the standard one in every slot.
struct Other {
  // The load comes first and the direct assignments after it, because both write the same record
  // and a later load could overwrite what was set by hand.
  Other(FakeTextureSource& textures) {
    testsupport::RenderSettingsValues v;
    std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v);
    settingstest::ByteReader r(bytes);
    uint32_t version;
    EXPECT_TRUE(s.Load(r.reader, &version, &textures));
    s.m_hdr.m_value3 = 9.0f;
    // Bits 1, 3, ... 29, the exact complement of the even mask the copy test gives its
    // destination. Source and destination therefore disagree in every slot's bit, and a copy that
    // forgets the bit is noticed whichever slot it moves.
    s.m_slotMask = 0x2AAAAAAAu;  // odd slots
    s.m_scroll.texture = textures.Make();
    s.m_scroll.word = 5;
    s.m_scroll.vector1 = {2.0f, 3.0f, 4.0f, 5.0f};
    s.m_scroll.vector2 = {0.5f, 0.25f, 2.0f, 4.0f};
    for (Texture*& t : s.m_envTextures) t = textures.Make();
    s.m_shadow.m_flags = 7;
    s.m_shadow.m_byte = 9;
    s.m_shadow.m_factors[15] = 0.5f;
    // The record keeps the address of list, not a copy of it, so the entries can be filled in
    // afterwards. It also ties the record to this object: an Other has to stay where it was built.
    s.m_envTextureList = {2, list};
    list[0] = textures.Make();
    list[1] = textures.Make();
    s.m_fog.m_smogTexture = textures.Make();
    s.m_postProcess.shake.shakeTexture = textures.Make();
    s.m_postProcess.vignetting.vignettingTextureA = textures.Make();
    s.m_postProcess.vignetting.vignettingTextureB = textures.Make();
    // MakeCurve returns a curve with one reference. Storing the pointer directly hands that
    // reference to the record, where ColorCurve::Assign would take a further one.
    for (ColorCurve*& c : s.m_postProcess.colorRemap.curveSet1) c = MakeCurve(0.0f, 1.0f);
    s.m_postProcess.shake.shakeCurves[2] = MakeCurve(1.0f, 0.0f);
    s.m_postProcess.blurRadiusCurve = MakeCurve(0.0f, 0.5f);
    // Sets bits 0 to 17 together, so a copy or blend that takes the whole word, not just the bits
    // of its slots, gives a wrong result.
    s.m_postProcess.effectEnableBits = 0x3FFFFu;
  }
  ~Other() {
    // The array outlives the record, as the environment's would.
    s.ReleaseTextures();
  }
  // Declared before s because members are destroyed in reverse order: the record goes first, while
  // the array it points to still exists.
  Texture* list[2] = {};
  RenderSettings s;
};

TEST(RenderSettingsSlots, CopyMovesExactlyTheSlotAndItsBit) {
  // Declared first so that it is destroyed last: the curves held by the records below are
  // registered with it and are given back to it when the records go.
  FakePreloader preloader;
  FakeTextureSource textures;
  Other other(textures);
  const RenderSettings standard;
  for (uint32_t slot = 0; slot < RenderSettings::kSlotCount; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    RenderSettings d;
    d.m_slotMask = 0x15555555u;  // even slots
    // Each slot gets a fresh destination, so an effect on a wrong slot cannot be hidden by an
    // earlier copy. Every slot is then compared, the copied one with the source and the others
    // with a standard record.
    rsslots::CopySlot(d, other.s, slot);
    for (uint32_t t = 0; t < RenderSettings::kSlotCount; ++t) {
      const RenderSettings& expected = SameFields(slot, t) ? other.s : standard;
      EXPECT_EQ(Signature(d, t), Signature(expected, t)) << "slot " << t << " after copying slot " << slot;
    }
    EXPECT_EQ((d.m_slotMask >> slot) & 1u, (other.s.m_slotMask >> slot) & 1u);
    // The copied bit takes the source's value even when that is 0: copying slot 2 clears bit 2 of
    // 0x15555555, copying slot 1 sets bit 1. The other bits keep the even pattern.
    EXPECT_EQ(d.m_slotMask & ~(1u << slot), 0x15555555u & ~(1u << slot));
    // The source has all 18 bits set and the destination started with none, so what arrives is
    // exactly the set of effects that belong to the slot.
    EXPECT_EQ(d.m_postProcess.effectEnableBits, rsslots::EffectBits(slot));
  }
  // References taken by the copies were given back with the records.
  EXPECT_EQ(textures.Count(other.s.m_envTextures[0]), 1);
  // Each d died at the end of its pass through the loop. A count of 1 is the reference from Make
  // or MakeCurve alone; a higher one would be a leak, a lower one a release too many.
  EXPECT_EQ(textures.Count(other.s.m_postProcess.vignetting.vignettingTextureB), 1);
  EXPECT_EQ(preloader.GetRefCount(other.s.m_postProcess.colorRemap.curveSet1[0]), 1);
  EXPECT_EQ(textures.Count(other.list[1]), 1);
  EXPECT_EQ(other.list[1], other.s.m_envTextureList.textures[1]) << "the owner's entries stay";

  // A mask copies its slots and nothing else.
  RenderSettings d;
  // Fog, environment textures and the screen border: slots far apart in the table, two of which
  // hold textures and so involve references as well as values.
  const uint32_t mask = (1u << 2) | (1u << 17) | (1u << 29);
  rsslots::CopySlots(d, other.s, mask);
  for (uint32_t t = 0; t < RenderSettings::kSlotCount; ++t)
    EXPECT_EQ(Signature(d, t), Signature((mask >> t) & 1u ? other.s : standard, t)) << "slot " << t;
  EXPECT_EQ(textures.Count(other.s.m_envTextures[3]), 2) << "the copy holds its own reference";
  rsslots::CopySlot(d, other.s, kSlotTextureList);
  EXPECT_EQ(textures.Count(other.list[0]), 2);
  // Gives back the references of both texture slots and clears d's list pointer. The array belongs
  // to the source, so its entries must survive, as the last check shows.
  d.ReleaseTextures();
  EXPECT_EQ(textures.Count(other.list[0]), 1);
  EXPECT_EQ(textures.Count(other.s.m_envTextures[3]), 1);
  EXPECT_EQ(d.m_envTextureList.textures, nullptr);
  EXPECT_EQ(other.s.m_envTextureList.textures[0], other.list[0]);
}

TEST(RenderSettingsSlots, BlendTouchesOnlyTheMaskedSlotsAndSetsTheirBits) {
  FakePreloader preloader;
  FakeTextureSource textures;
  Other other(textures);
  const RenderSettings standard;
  // General, post-process base, colour remap, sky and fullscreen colour. Bit 10 is not set in the
  // second record's own mask, and that mask has bits such as 3 and 5 that are missing here, so the
  // result's mask can only match if it follows the argument.
  const uint32_t mask = (1u << 1) | (1u << 7) | (1u << 10) | (1u << 21) | (1u << 27);
  RenderSettings out;
  rsslots::BlendSlots(out, standard, other.s, mask, 1.0f, {});
  EXPECT_EQ(out.m_slotMask, mask);
  for (uint32_t t = 0; t < RenderSettings::kSlotCount; ++t) {
    if ((mask >> t) & 1u) continue;
    EXPECT_EQ(Signature(out, t), Signature(standard, t)) << "slot " << t << " is not in the mask";
  }
  // x = 1 gives the second record's values (a + (b - a) 1 up to rounding).
  EXPECT_EQ(out.m_backColor, other.s.m_backColor);
  EXPECT_EQ(out.m_lightFactors[2], other.s.m_lightFactors[2]);
  EXPECT_EQ(out.m_postProcess.bloomScale, other.s.m_postProcess.bloomScale);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.m_sky.zenithColor[i], other.s.m_sky.zenithColor[i], 1e-6f);
  EXPECT_EQ(out.m_postProcess.colorRemap.curveSet1[1], other.s.m_postProcess.colorRemap.curveSet1[1]);
  // The effects of the five masked slots together. The second record has bits 0 to 17 all set, so
  // any further bit would have come from a slot outside the mask.
  EXPECT_EQ(out.m_postProcess.effectEnableBits,
            (1u << 0) | (1u << 7) | (1u << 17) | (1u << 4) | (1u << 15));
}

// One byte pair at one blend factor. The factor may lie outside 0..1, which is how the clamping is
// reached.
struct LerpCase {
  float x;
  uint8_t a, b, expected;
};

TEST(RenderSettingsSlots, GeneralBlockBlendValues) {
  // Colour bytes: a + (b - a) x rounded to nearest and clamped to 0..255.
  const LerpCase cases[] = {{0.0f, 10, 200, 10},    {1.0f, 10, 200, 200},  {0.5f, 0, 255, 128},
                            {0.25f, 0, 255, 64},    {0.5f, 1, 2, 2},       {1.5f, 0, 255, 255},
                            {-0.5f, 0, 255, 0},     {0.3f, 100, 50, 85}};
  // Traced: 0 to 255 at 0.25 is 63.75, so 64; 1 to 2 at 0.5 is 1.5, so 2; 100 to 50 at 0.3 is 100
  // - 15 = 85. At 1.5 the sum is 382.5 and at -0.5 it is -127.5, which clamp to 255 and 0.
  for (const LerpCase& c : cases) {
    RenderSettings a, b, out;
    a.m_backColor = Color32(c.a, c.a, 0, c.b);
    b.m_backColor = Color32(c.b, c.b, 0, c.a);
    a.m_lightScale = 2.0f;
    b.m_lightScale = 4.0f;
    b.m_noLocalLights = true;
    rsslots::BlendSlot(out, a, b, kSlotGeneral, c.x, {});
    EXPECT_EQ(out.m_backColor.Byte(0), c.expected) << c.x << " " << int(c.a) << "->" << int(c.b);
    EXPECT_EQ(out.m_backColor.Byte(1), c.expected);
    // Only the colour bytes are clamped. The scale follows the factor past both ends: 5 at x = 1.5
    // and 1 at x = -0.5.
    EXPECT_EQ(out.m_lightScale, 2.0f + 2.0f * c.x);
    // The flag is not weighted: b sets it, and it holds in the result even at x = 0, where b's
    // numbers have no share.
    EXPECT_TRUE(out.m_noLocalLights);
  }
}

TEST(RenderSettingsSlots, FullscreenColourFadesThroughTransparency) {
  // A side whose effect is off counts as the other side's colour with alpha 0. In the first case
  // a's green is ignored: red goes from alpha 0 to 255, and 127.5 rounds to 0x80. With both off,
  // b's colour remains at alpha 0.
  struct Case {
    bool aOn, bOn;
    uint32_t a, b;
    float x;
    uint32_t expected;
  };
  const Case cases[] = {
      // Off into opaque red at half way: red at about half alpha.
      {false, true, 0xFF00FF00u, 0xFF0000FFu, 0.5f, 0x800000FFu},
      // Opaque red switched off: red fading out.
      {true, false, 0xFF0000FFu, 0xFF00FF00u, 0.5f, 0x800000FFu},
      {true, true, 0xFF0000FFu, 0xFFFF0000u, 0.5f, 0xFF800080u},
      {true, true, 0xFF0000FFu, 0xFFFF0000u, 0.0f, 0xFF0000FFu},
      {false, false, 0xFF0000FFu, 0xFF00FF00u, 0.5f, 0x0000FF00u},
  };
  for (const Case& c : cases) {
    RenderSettings a, b, out;
    // Bit 15 of the enable word says whether the fullscreen colour is on. The blend reads it from
    // both inputs, and the result has it when either input does.
    a.m_postProcess.effectEnableBits = c.aOn ? 1u << 15 : 0;
    b.m_postProcess.effectEnableBits = c.bOn ? 1u << 15 : 0;
    a.m_postProcess.fullscreenColor = Color32(c.a);
    b.m_postProcess.fullscreenColor = Color32(c.b);
    a.m_postProcess.fullscreenColorFlags = 2;
    b.m_postProcess.fullscreenColorMaskDefault = 1.0f;
    rsslots::BlendSlot(out, a, b, kSlotFullscreenColor, c.x, {});
    EXPECT_EQ(out.m_postProcess.fullscreenColor.mu32_Value, c.expected) << std::hex << c.a << " " << c.b;
    // The value is 3 in all five cases, including x = 0 and both sides off, so the flags depend
    // neither on the factor nor on the enable bits.
    EXPECT_EQ(out.m_postProcess.fullscreenColorFlags, 3u);
    EXPECT_EQ(out.m_postProcess.fullscreenColorMaskDefault, c.x);
    EXPECT_EQ((out.m_postProcess.effectEnableBits >> 15) & 1u, (c.aOn || c.bOn) ? 1u : 0u);
  }
}

TEST(RenderSettingsSlots, ColourRemapBlendChoosesTheCurveSets) {
  FakePreloader preloader;
  ColorCurve* red = MakeCurve(0.0f, 1.0f);
  ColorCurve* blue = MakeCurve(1.0f, 0.0f);
  struct Case {
    bool differ;
    float x;
    bool crossFade;
  };
  // With equal sets there is nothing to fade, whatever x is. Different sets fade from x = 0 on,
  // with b's curves in set 1 and a's in set 2; at x = 1 only b is left, so the fade is off and set
  // 2 stays empty.
  const Case cases[] = {{false, 0.0f, false}, {false, 0.5f, false}, {false, 1.0f, false},
                        {true, 0.0f, true},   {true, 0.5f, true},   {true, 1.0f, false}};
  for (const Case& c : cases) {
    RenderSettings a, b, out;
    // Assign takes a reference for the record, so red and blue keep their own through all six
    // cases and are released only at the end.
    ColorCurve::Assign(&a.m_postProcess.colorRemap.curveSet1[0], red);
    ColorCurve::Assign(&b.m_postProcess.colorRemap.curveSet1[0], c.differ ? blue : red);
    a.m_postProcess.colorRemap.saturation = 0.0f;
    b.m_postProcess.colorRemap.saturation = 2.0f;
    b.m_postProcess.colorRemap.remapFlags = 0x3;
    a.m_postProcess.colorRemap.remapFlags = 0x10;  // held accumulated curves
    rsslots::BlendSlot(out, a, b, kSlotColorRemap, c.x, {});
    const ColorRemapSettings& r = out.m_postProcess.colorRemap;
    SCOPED_TRACE(std::string(c.differ ? "different" : "same") + " sets at " + std::to_string(c.x));
    EXPECT_EQ((r.remapFlags >> 2) & 1u, c.crossFade ? 1u : 0u);
    EXPECT_EQ(r.curveSet2[0], c.crossFade ? red : nullptr);
    EXPECT_EQ(r.curveSet1[0], c.differ ? blue : red);
    EXPECT_EQ(r.remapFlags & 0x3u, 0x3u) << "bits 0 and 1 come from b";
    EXPECT_EQ((r.remapFlags >> 3) & 1u, c.crossFade ? 1u : 0u) << "bit 3 marks a change of bit 2";
    // Neither input carries bit 8 (a has 0x10, b has 0x3), so the blend does not get it from them.
    EXPECT_EQ((r.remapFlags >> 8) & 1u, 1u);
    EXPECT_EQ(r.crossFadeFactor, c.x);
    EXPECT_EQ(r.saturation, 2.0f * c.x);
  }
  EXPECT_EQ(preloader.GetRefCount(red), 1) << "every blend's references went with its records";
  ColorCurve::Release(&red);
  ColorCurve::Release(&blue);
  // The two locals held the last references. An entry still present here would mean that some
  // record kept a curve.
  EXPECT_TRUE(preloader.m_Counts.empty());
}

TEST(RenderSettingsSlots, AccumulatedBaseBlockValues) {
  FakePreloader preloader;
  // Weighted sums of two records; colour bytes round after every step and
  // clamp at 255.
  struct Case {
    float wa, wb;
    uint8_t ca, cb;
    uint8_t expectedColor;
  };
  // In the fourth case the weights add up to 1.5: 150 + 150 = 300 clamps to 255. The weights are
  // quarters, so the float sums below are exact and can be compared for equality.
  const Case cases[] = {
      {0.5f, 0.5f, 100, 200, 150},
      {0.25f, 0.75f, 255, 0, 64},   // round(63.75) + 0
      {0.25f, 0.75f, 1, 1, 1},      // round(0.25) = 0, then round(0.75) = 1
      {0.75f, 0.75f, 200, 200, 255},
      {1.0f, 0.0f, 77, 200, 77},    // a zero weight adds nothing
  };
  for (const Case& c : cases) {
    // Constructed with true, the sum starts empty, so the first record added is not mixed with
    // standard values.
    RenderSettings sum(true), a, b;
    a.m_postProcess.bloomScale = {1.0f, 2.0f, 4.0f, 8.0f};
    b.m_postProcess.bloomScale = {3.0f, 6.0f, 12.0f, 24.0f};
    a.m_postProcess.blurRadius = 4.0f;
    b.m_postProcess.blurRadiusCurve = MakeCurve(0.0f, 1.0f);  // shape at time 0.5 is 0.5
    a.m_postProcess.starOn = 1;
    b.m_postProcess.depthFogOn = 1;
    a.m_postProcess.depthFogColors[0] = Color32(c.ca, 0, 0, 0);
    b.m_postProcess.depthFogColors[0] = Color32(c.cb, 0, 0, 0);
    // The first member is the time at which curves are read. At 0.5 b's curve gives radius 0.5,
    // which stands in for its blurRadius, while a has no curve and uses its plain 4.
    const SettingsClock clock{0.5f, 0.0f};
    rsslots::AccumulateSlot(sum, a, kSlotPostProcessBase, c.wa, clock);
    rsslots::AccumulateSlot(sum, b, kSlotPostProcessBase, c.wb, clock);
    const PostProcessSettings& p = sum.m_postProcess;
    SCOPED_TRACE(std::to_string(c.wa) + " / " + std::to_string(c.wb));
    EXPECT_EQ(p.bloomScale.x, 1.0f * c.wa + 3.0f * c.wb);
    EXPECT_EQ(p.bloomScale.w, 8.0f * c.wa + 24.0f * c.wb);
    EXPECT_EQ(p.blurRadius, 4.0f * c.wa + 0.5f * c.wb);
    // On/off values are not weighted: any record with a weight above 0 switches the effect on
    // fully. A weight of 0 does not, as the depth fog check shows.
    EXPECT_EQ(p.starOn, 1u);
    EXPECT_EQ(p.depthFogOn, c.wb > 0.0f ? 1u : 0u);
    EXPECT_EQ(p.depthFogColors[0].Byte(0), c.expectedColor);
    EXPECT_EQ(p.blendFactor, c.wb > 0.0f ? c.wb : c.wa) << "the weight of the last record added";
    // The factor is the plain sum of the weights, not scaled back to 1: two records at 0.75 give
    // 1.5.
    EXPECT_EQ(sum.m_slotFactors[kSlotPostProcessBase], c.wa + c.wb);
    EXPECT_EQ(sum.m_slotMask, 1u << kSlotPostProcessBase);
  }
}

TEST(RenderSettingsSlots, BaseBlendUsesEffectiveRadiiAndDropsTheResultsCurve) {
  FakePreloader preloader;
  RenderSettings a, b;
  ColorCurve* curve = MakeCurve(0.0f, 1.0f);
  ColorCurve::Assign(&a.m_postProcess.blurRadiusCurve, curve);  // shape 0.25 at time 0.25
  b.m_postProcess.blurRadius = 8.0f;
  a.m_postProcess.bloomScale = {1.0f, 1.0f, 1.0f, 1.0f};
  b.m_postProcess.bloomScale = {3.0f, 5.0f, 9.0f, 17.0f};
  a.m_postProcess.depthFogColors[1] = Color32(0, 0, 0, 0);
  b.m_postProcess.depthFogColors[1] = Color32(255, 101, 0, 0);
  // The output is also the first input, so a's radius has to be read from its curve before that
  // curve is dropped. Read afterwards, a would contribute its plain blurRadius.
  rsslots::BlendSlot(a, a, b, kSlotPostProcessBase, 0.5f, {0.25f, 0.0f});
  const PostProcessSettings& p = a.m_postProcess;
  // At time 0.25 the curve gives 0.25, and half way to 8 is 4.125.
  EXPECT_EQ(p.blurRadius, 0.25f + (8.0f - 0.25f) * 0.5f);
  // The blended radius is the result's own: a curve left on it would
  // override it.
  EXPECT_EQ(p.blurRadiusCurve, nullptr);
  EXPECT_EQ(p.EffectiveBlurRadius(0.25f), p.blurRadius);
  // Dropping the curve gave back the record's reference; the one left is the local's.
  EXPECT_EQ(preloader.GetRefCount(curve), 1);
  EXPECT_EQ(p.bloomScale, (mth::Vector4{2.0f, 3.0f, 5.0f, 9.0f}));
  EXPECT_EQ(p.blendFactor, 0.5f);
  EXPECT_EQ(p.depthFogColors[1].mu32_Value, Color32(128, 51, 0, 0).mu32_Value);  // 127.5 and 50.5 round up
  ColorCurve::Release(&curve);
}

TEST(RenderSettingsSlots, AccumulatedColourCurvesAverageTheSamples) {
  FakePreloader preloader;
  RenderSettings sum(true), a, b;
  ColorCurve* rising = MakeCurve(0.0f, 1.0f);
  ColorCurve* flat = MakeCurve(0.5f, 0.5f);
  ColorCurve::Assign(&a.m_postProcess.colorRemap.curveSet1[0], rising);
  ColorCurve::Assign(&b.m_postProcess.colorRemap.curveSet1[0], flat);
  ColorCurve::Assign(&b.m_postProcess.colorRemap.curveSet1[2], flat);
  a.m_postProcess.colorRemap.saturation = 0.5f;
  b.m_postProcess.colorRemap.saturation = 0.9f;

  // Reset for accumulation, the remap is neutral (saturation 1 leaves the
  // image unchanged) until a record is added; the first one replaces it.
  sum.m_postProcess.colorRemap.ResetForAccumulation();
  // The neutral 1 must not leak into the sum: the first record replaces it, so the result below is
  // 0.25 + 0.45 = 0.7.
  EXPECT_EQ(sum.m_postProcess.colorRemap.saturation, 1.0f);
  rsslots::AccumulateSlot(sum, a, kSlotColorRemap, 0.5f, {});
  rsslots::AccumulateSlot(sum, b, kSlotColorRemap, 0.5f, {});
  const ColorRemapSettings& r = sum.m_postProcess.colorRemap;
  EXPECT_EQ(r.saturation, 0.5f * 0.5f + 0.9f * 0.5f);
  // Bit 4 + n marks curve n as accumulated, so curves 0 and 2 give 0x10 + 0x40 = 0x50.
  EXPECT_EQ(r.remapFlags & 0xF0u, 0x50u) << "curves 0 and 2 accumulated";
  ASSERT_NE(r.accumCurves[0], nullptr);
  float position = 0.0f;
  for (uint32_t k = 0; k < 16; ++k) {
    // The accumulated curve has 16 keys a fifteenth apart. The time is built by repeated addition,
    // because k / 15 could round differently and the times are compared exactly; the last key is
    // set to 1 outright.
    const float t = k == 15 ? 1.0f : position;
    position += 1.0f / 15.0f;
    const ColorCurveKey& key = r.accumCurves[0]->mp_Keys[k];
    EXPECT_EQ(key.mf32_Time, t) << k;
    EXPECT_NEAR(key.mf32_Value, 0.5f * t + 0.25f, 1e-6f) << "average of the samples at key " << k;
    EXPECT_EQ(key.mu32_Mode, k == 15 ? 0u : 1u);
  }
  // Only b has curve 2, and a counts as 0 there: 0.5 * 0.5 = 0.25. Curve 1 is in neither record,
  // yet its keys exist and hold 0.
  EXPECT_NEAR(r.accumCurves[2]->mp_Keys[7].mf32_Value, 0.25f, 1e-6f);
  EXPECT_EQ(r.accumCurves[1]->mp_Keys[7].mf32_Value, 0.0f);

  // Points the live curve set at the accumulated curves whose flag is set. r refers to the same
  // record, so it shows the change at once; entry 1 stays null although its buffer exists.
  EXPECT_TRUE(rsslots::FinishAccumulation(sum));
  EXPECT_EQ(r.curveSet1[0], r.accumCurves[0]);
  EXPECT_EQ(r.curveSet1[1], nullptr);
  EXPECT_EQ(r.curveSet1[2], r.accumCurves[2]);
  EXPECT_FALSE(rsslots::FinishAccumulation(sum)) << "nothing left to point";

  ColorCurve::Release(&rising);
  ColorCurve::Release(&flat);
}

TEST(RenderSettingsSlots, AccumulationStartsEachSlotFromTheFirstRecord) {
  FakePreloader preloader;
  FakeTextureSource textures;
  // A sum that did not start empty: the first record into a slot replaces
  // what was there rather than adding to it. The sum takes its references
  // from the records' source.
  RenderSettings sum, a, b;
  a.UseTextureSource(&textures);
  b.UseTextureSource(&textures);
  a.m_edgeAA.mode = 3;
  b.m_edgeAA.mode = 4;
  a.m_lightScale = 2.0f;
  b.m_lightScale = 6.0f;
  a.m_fog.m_flags = 1;
  a.m_fog.m_density = 10.0f;
  b.m_fog.m_flags = 0;  // fog off: its values count as 0
  b.m_fog.m_density = 1000.0f;
  a.m_fog.m_smogTexture = textures.Make();
  b.m_fog.m_smogTexture = textures.Make();
  a.m_screenBorder = {1, 20.0f, Color32(0xFF000000u)};
  b.m_screenBorder = {2, 40.0f, Color32(0xFF000000u)};
  const uint32_t mask = (1u << kSlotGeneral) | (1u << kSlotFog) | (1u << kSlotEdgeAA) | (1u << kSlotScreenBorder);
  // The second pass reuses the sum after SetEmpty. If emptying left values or references behind,
  // the sums or the texture count would differ from the first pass.
  for (int frame = 0; frame < 2; ++frame) {
    sum.SetEmpty();
    rsslots::AccumulateSlots(sum, a, mask, 0.25f, {});
    rsslots::AccumulateSlots(sum, b, mask, 0.75f, {});
    EXPECT_EQ(sum.m_edgeAA.mode, 3u) << "taken from the first record";
    EXPECT_EQ(sum.m_lightScale, 0.5f + 4.5f);
    // 10 * 0.25 = 2.5; b's 1000 is left out because its fog is off. Its weight still counts, which
    // is why the slot factor ends at 1.
    EXPECT_EQ(sum.m_fog.m_density, 2.5f);
    EXPECT_EQ(sum.m_fog.m_flags, 1u);
    EXPECT_EQ(sum.m_fog.m_smogTexture, a.m_fog.m_smogTexture);
    EXPECT_EQ(sum.m_screenBorder.flags, 3u);
    EXPECT_EQ(sum.m_screenBorder.height, 35.0f);
    // Alpha stays at 255 in spite of the rounding: 63.75 becomes 64, and adding 191.25 gives 255
    // again.
    EXPECT_EQ(sum.m_screenBorder.color.mu32_Value, 0xFF000000u);
    EXPECT_EQ(sum.m_slotMask, mask);
    EXPECT_EQ(sum.m_slotFactors[kSlotFog], 1.0f);
  }
  EXPECT_EQ(textures.Count(a.m_fog.m_smogTexture), 2);
  sum.SetEmpty();
  EXPECT_EQ(textures.Count(a.m_fog.m_smogTexture), 1);
}

TEST(RenderSettingsSlots, ScrollShadowBorderAndSkyRules) {
  FakeTextureSource textures;
  RenderSettings a, b, out;
  a.UseTextureSource(&textures);
  b.UseTextureSource(&textures);
  a.m_scroll.vector2 = {1.0f, -1.0f, 2.0f, 2.0f};
  b.m_scroll.vector2 = {3.0f, -1.0f, 2.0f, 2.0f};
  b.m_scroll.word = 9;
  b.m_scroll.texture = textures.Make();
  out.m_scroll.offsets[0] = 1.5f;
  // Speed 2 (the lerp at 0.5) over 0.5 s: 1.5 + 1 = 2.5 drops by the period 2.
  rsslots::BlendScroll(out, a, b, 0.5f, 0.5f);
  // The offset is running state kept in the output, so out must persist from one call to the next.
  // The second one moves by -1 * 0.5 from 0 and stays at -0.5: a negative offset within the period
  // is not wrapped to a positive one.
  EXPECT_EQ(out.m_scroll.offsets[0], 0.5f);
  EXPECT_EQ(out.m_scroll.offsets[1], -0.5f);
  EXPECT_EQ(out.m_scroll.word, 9u);
  EXPECT_EQ(out.m_scroll.texture, b.m_scroll.texture);
  EXPECT_EQ(textures.Count(b.m_scroll.texture), 2);

  a.m_shadow.m_flags = 1;
  b.m_shadow.m_flags = 2;
  b.m_shadow.m_byte = 8;
  a.m_shadow.m_value16 = 10;
  b.m_shadow.m_value16 = 13;
  a.m_shadow.m_distance = 100.0f;
  b.m_shadow.m_boxMax = {0.0f, 0.0f, 0.0f};
  b.m_shadow.m_lastWord = 5;
  // Some members are picked and others blended: the flags come from a, the byte and the last word
  // from b, while the 16-bit value, distance and box are blended. The 16-bit value drops its
  // fraction, unlike the colour bytes, which round.
  rsslots::BlendShadow(out, a, b, 0.5f);
  EXPECT_EQ(out.m_shadow.m_flags, 1u) << "the first words stay the first record's";
  EXPECT_EQ(out.m_shadow.m_byte, 8u);
  EXPECT_EQ(out.m_shadow.m_value16, 11u) << "11.5 truncated";
  EXPECT_EQ(out.m_shadow.m_distance, 150.0f);
  EXPECT_EQ(out.m_shadow.m_boxMax.x, 250.0f);
  EXPECT_EQ(out.m_shadow.m_lastWord, 5u);

  a.m_screenBorder = {1, 10.0f, Color32(0xFF000000u)};
  b.m_screenBorder = {4, 30.0f, Color32(0x00000000u)};
  rsslots::BlendBorder(out, a, b, 0.25f);
  EXPECT_EQ(out.m_screenBorder.flags, 5u);
  EXPECT_EQ(out.m_screenBorder.height, 10.0f * 0.75f + 30.0f * 0.25f);
  // 255 to 0 at 0.25 is 191.25, so 191. The border's flags are joined, 1 | 4 = 5, and not chosen
  // by weight.
  EXPECT_EQ(out.m_screenBorder.color.Byte(3), 191);

  b.m_skyVersion = 8;
  a.m_sky.gradientA = 100.0f;
  b.m_sky.layers[1][0] = 0.5f;  // layer 1 scrolls at 0.25 u per second at x = 0.5
  out.m_sky.layerOffsets[1][0] = 0.9f;
  // The layer offset is advanced in the output like the scroll offset: 0.9 + 0.25 * 1 s = 1.15,
  // which leaves 0.15.
  rsslots::BlendSky(out, a, b, 0.5f, 1.0f);
  EXPECT_EQ(out.m_skyVersion, 8u);
  EXPECT_EQ(out.m_sky.gradientA, 150.0f);
  EXPECT_NEAR(out.m_sky.layerOffsets[1][0], 0.15f, 1e-6f) << "only the fractional part is kept";
}

}  // namespace
