// Stored render-settings records of every version, in both byte orders:
// what each version carries is read, what it lacks keeps the standard value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "lighting/environmentservice.h"
#include "lighting/rendersettings.h"
#include "ownsourcerenderer.h"
#include "settingsfakes.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace {

using settingstest::ByteReader;
using testsupport::RenderSettingsValues;

// What one load gave back. Comparing consumed with size shows whether the reader stopped exactly
// at the end of the record.
struct Loaded {
  bool ok;
  uint32_t version;
  uint32_t consumed;
  uint32_t size;
};

// Writes the values as a stored record, reads it back into the given settings and reports the
// outcome without judging it. What the settings held before the call matters, since fields that a
// version lacks are checked afterwards too.
Loaded LoadInto(RenderSettings& s, const RenderSettingsValues& v, bool bigEndian) {
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, bigEndian);
  ByteReader r(bytes, bigEndian);
  // Preset to a value that is no version, so a load that never reports one is noticed.
  uint32_t version = 0xFFFFFFFFu;
  // The null last argument means the load is given no texture source.
  const bool ok = s.Load(r.reader, &version, nullptr);
  return {ok, version, r.stream.Tell(), static_cast<uint32_t>(bytes.size())};
}

// One field: the version from which it is stored, and whether the record
// holds the written value (read) or the standard one (not read).
struct FieldCase {
  const char* name;
  // The bound is inclusive: a field from 18 keeps its standard value in version 17 and is read in
  // 18.
  uint32_t from;  // stored when V >= from
  // Gets the written values as well, because what was stored is chosen by the writer's structure
  // and not fixed in the table.
  std::function<bool(const RenderSettings&, const RenderSettingsValues&)> isWritten;
  std::function<bool(const RenderSettings&)> isStandard;
};

TEST(RenderSettingsLoad, EveryVersionReadsItsFieldsAndKeepsTheStandardValuesOfTheOthers) {
  // A default-constructed set is the reference for what a field holds when its record does not
  // carry it.
  const RenderSettings standard;
  // One row for each field or block. A block is represented by one of its later members where
  // possible, since that one goes wrong if anything before it is read with the wrong length.
  const std::vector<FieldCase> fields = {
      {"m_headerByte", 1, [](auto& s, auto& v) { return s.m_headerByte == v.headerByte; },
       [&](auto& s) { return s.m_headerByte == standard.m_headerByte; }},
      {"m_priority", 1, [](auto& s, auto& v) { return s.m_priority == v.priority; },
       [&](auto& s) { return s.m_priority == 0; }},
      {"m_rank", 18, [](auto& s, auto& v) { return s.m_rank == v.rank; }, [](auto& s) { return s.m_rank == 1; }},
      {"m_viewMask", 1, [](auto& s, auto& v) { return s.m_viewMask == v.viewMask; },
       [](auto& s) { return s.m_viewMask == 0xFF; }},
      {"m_color2", 1, [](auto& s, auto& v) { return s.m_color2.mu32_Value == v.color2; },
       [](auto& s) { return s.m_color2.mu32_Value == 0x00FFFFFFu; }},
      {"m_noLocalLights", 17, [](auto& s, auto&) { return s.m_noLocalLights; },
       [](auto& s) { return !s.m_noLocalLights; }},
      {"m_lightScale", 19, [](auto& s, auto& v) { return s.m_lightScale == v.lightScale; },
       [](auto& s) { return s.m_lightScale == 1.0f; }},
      {"m_lightTint", 19, [](auto& s, auto& v) { return s.m_lightTint.mu32_Value == v.lightTint; },
       [](auto& s) { return s.m_lightTint.mu32_Value == 0xFFFFFFFFu; }},
      {"m_lightFactors", 21, [](auto& s, auto& v) { return s.m_lightFactors[2] == v.lightFactors[2]; },
       [](auto& s) { return s.m_lightFactors[2] == 1.0f; }},
      {"m_borderBlock", 1, [](auto& s, auto& v) { return s.m_borderBlock.height == v.borderHeight; },
       [](auto& s) { return s.m_borderBlock.height == 0.55f; }},
      {"m_view.distance", 1, [](auto& s, auto& v) { return s.m_view.distance == v.distance; },
       [](auto& s) { return s.m_view.distance == 100000.0f; }},
      {"m_fog.m_range", 1, [](auto& s, auto& v) { return s.m_fog.m_range == v.fogRange; },
       [](auto& s) { return s.m_fog.m_range == 10.0f; }},
      {"m_hdr word 43", 1, [](auto& s, auto& v) { return s.m_hdr.m_value43 == v.hdr[42]; },
       [](auto& s) { return s.m_hdr.m_value43 == 0.97f; }},
      {"m_edgeAA.params", 1, [](auto& s, auto& v) { return s.m_edgeAA.params[5] == v.edgeAA[5]; },
       [](auto& s) { return s.m_edgeAA.params[5] == 1.0f; }},
      {"m_miscBlock", 1, [](auto& s, auto& v) { return s.m_miscBlock.values[2] == v.misc[2]; },
       [](auto& s) { return s.m_miscBlock.values[2] == 1.0f; }},
      {"m_postProcess", 4, [](auto& s, auto& v) { return s.m_postProcess.blurRadius == v.postProcess.blurRadius; },
       [](auto& s) { return s.m_postProcess.blurRadius == 6.0f; }},
      {"m_blendInTime", 7, [](auto& s, auto& v) { return s.m_blendInTime == v.blendInTime; },
       [](auto& s) { return s.m_blendInTime == 2.0f; }},
      {"m_sky", 14, [](auto& s, auto& v) { return s.m_skyVersion == v.skyVersion && s.m_sky.sunHaloOn == 1; },
       [](auto& s) { return s.m_skyVersion == 0 && s.m_sky.gradientA == 200.0f; }},
      {"m_materialOption", 15, [](auto& s, auto& v) { return s.m_materialOption == v.materialOption; },
       [](auto& s) { return s.m_materialOption == 0; }},
      {"m_screenBorder", 22, [](auto& s, auto& v) { return s.m_screenBorder.height == v.screenBorderHeight; },
       [](auto& s) { return s.m_screenBorder.height == 0.0f; }},
  };

  // Two byte orders times 23 versions give 46 records, each loaded into fresh settings.
  for (const bool bigEndian : {false, true}) {
    for (uint32_t version = 1; version <= 23; ++version) {
      SCOPED_TRACE("version " + std::to_string(version) + (bigEndian ? " big-endian" : " little-endian"));
      RenderSettingsValues v;
      // Only the version changes; the other values stay as the writer's structure sets them.
      v.version = version;
      RenderSettings s;
      const Loaded l = LoadInto(s, v, bigEndian);
      ASSERT_TRUE(l.ok);
      EXPECT_EQ(l.version, version);
      // The record is followed by other data in its file, so a byte too few or too many would
      // shift everything after it.
      EXPECT_EQ(l.consumed, l.size) << "every stored byte is read, no more";
      for (const FieldCase& f : fields) {
        if (version >= f.from)
          EXPECT_TRUE(f.isWritten(s, v)) << f.name << " is stored from version " << f.from;
        else
          EXPECT_TRUE(f.isStandard(s)) << f.name << " keeps its standard value";
      }
      // The post-process block is absent below 4: the chain runs with the
      // standard values.
      if (version < 4) {
        // Switched on although nothing was stored, with all effect bits at 0 and neutral values.
        EXPECT_EQ(s.m_postProcessOn, 1u);
        EXPECT_EQ(s.m_postProcess.effectEnableBits, 0u);
        EXPECT_EQ(s.m_postProcess.colorRemap.saturation, 1.0f);
      }
      // Slot mask: all slots below 6, the stored word (repacked below 16)
      // after; slot 28 only from 20, the HDR slot never.
      uint32_t expected = version < 6 ? 0x3FFFFFFFu : v.slotMaskWord;
      // Before 16 the upper half was stored one bit higher. It moves down by one, the lower 16
      // bits stay, and stored bit 16 is dropped: 0x00020001 becomes 0x00010001.
      if (version >= 6 && version < 16) expected = ((expected >> 1) & 0x7FFF0000u) | (expected & 0xFFFFu);
      // Comes after the repacking, because 28 is the slot's number in the new order. In an old
      // word the bit that lands there is bit 29.
      if (version < 20) expected &= ~(1u << 28);
      // Bit 13 is cleared in every version, even when the stored word has it set.
      expected &= ~(1u << 13);
      EXPECT_EQ(s.m_slotMask, expected);
    }
  }
}

// Checks the mask rules against written-out numbers, apart from the formula of the test above, and
// then the clamping of the light factors.
TEST(RenderSettingsLoad, SlotMaskAndLightFactorRulesOfOldVersions) {
  struct Case {
    uint32_t version;
    uint32_t maskWord;
    uint32_t expectedMask;
  };
  // Version 5 ignores its word, so 0 still gives all 30 slots less two, 0x2FFFDFFF. In version 15
  // a word of all ones is shifted to 0x7FFFFFFF, which empties bit 31, and then loses bits 28 and
  // 13: 0x6FFFDFFF. From 16 there is no shift, and from 20 only bit 13 is lost.
  const Case cases[] = {
      {5, 0, 0x3FFFFFFFu & ~(1u << 28) & ~(1u << 13)},
      {15, 0xFFFFFFFFu, 0xFFFFFFFFu & ~(1u << 31) & ~(1u << 28) & ~(1u << 13)},
      {16, 0xFFFFFFFFu, 0xFFFFFFFFu & ~(1u << 28) & ~(1u << 13)},
      {20, 0xFFFFFFFFu, 0xFFFFFFFFu & ~(1u << 13)},
      {6, 0x00020001u, 0x00010001u},
  };
  for (const Case& c : cases) {
    RenderSettingsValues v;
    v.version = c.version;
    v.slotMaskWord = c.maskWord;
    RenderSettings s;
    ASSERT_TRUE(LoadInto(s, v, false).ok);
    EXPECT_EQ(s.m_slotMask, c.expectedMask) << "version " << c.version;
  }

  // Factors above 1 were clamped in versions 21 and 22 only.
  for (const uint32_t version : {21u, 22u, 23u}) {
    RenderSettingsValues v;
    v.version = version;
    // 1.5 lies above the limit, so versions 21 and 22 give 1.0 and version 23 gives 1.5 back.
    v.lightFactors[1] = 1.5f;
    RenderSettings s;
    ASSERT_TRUE(LoadInto(s, v, true).ok);
    EXPECT_EQ(s.m_lightFactors[1], version < 23 ? 1.0f : 1.5f) << "version " << version;
    // A neighbour below the limit keeps its 0.5, so the factors are limited one by one and not
    // scaled together.
    EXPECT_EQ(s.m_lightFactors[0], 0.5f);
  }
}

// Version 0 marks the old layout. Its length depends on the old version, the marker and the block
// version, so the test walks through 12 x 2 x 4 = 96 combinations to see that each is skipped to
// its exact end.
TEST(RenderSettingsLoad, LegacyLayoutIsSkippedWholeAndGivesTheStandardValues) {
  const RenderSettings standard;
  for (const uint32_t old : {0u, 1u, 2u, 4u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 20u}) {
    for (const bool marker : {false, true}) {
      for (const uint32_t blockVersion : {0u, 1u, 2u, 3u}) {
        RenderSettingsValues v;
        v.version = 0;
        v.legacyVersion = old;
        v.legacyMarker = marker;
        v.legacyBlockVersion = blockVersion;
        std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v);
        // A trailing word shows where the skip ended.
        bytes.insert(bytes.end(), {0xAB, 0xCD, 0xEF, 0x01});
        ByteReader r(bytes);
        // Starts from the empty set, whose factors are 0. Standard values found afterwards must
        // therefore have been put there by the load.
        RenderSettings s(true);
        // Neither 0 nor a version in use, so the 0 expected below has to be written by the load.
        uint32_t version = 99;
        ASSERT_TRUE(s.Load(r.reader, &version, nullptr)) << "old version " << old;
        EXPECT_EQ(version, 0u);
        // Exactly the four trailing bytes are left. A skip of the wrong length would end inside
        // them or before them.
        EXPECT_EQ(r.stream.Tell() + 4, bytes.size()) << "old version " << old << " marker " << marker;
        EXPECT_EQ(s.m_rank, 1u);
        EXPECT_EQ(s.m_fog.m_flags, standard.m_fog.m_flags);
        EXPECT_EQ(s.m_slotFactors[7], 1.0f);
        // Unlike versions 1 to 5, which get every allowed slot, the old layout ends with an empty
        // mask.
        EXPECT_EQ(s.m_slotMask, 0u);
      }
    }
  }
}

// The blocks inside a record have versions of their own, apart from the record's. Each loop varies
// the version of one block, or of two independent ones, and leaves the rest at the writer's
// values.
TEST(RenderSettingsLoad, SubBlockVersions) {
  // View block: near clip from 3, view scale from 4, the last two words
  // from 2 (zero before).
  for (uint32_t b = 1; b <= 4; ++b) {
    RenderSettingsValues v;
    v.viewVersion = b;
    RenderSettings s;
    // The byte order alternates with the version, so both orders are used without a second loop.
    // Versions 2 and 4 are big-endian here.
    const Loaded l = LoadInto(s, v, b % 2 == 0);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.consumed, l.size);
    // Version 2 keeps 0.05 and version 3 is the first to read the near clip.
    EXPECT_EQ(s.m_view.nearClip, b > 2 ? v.nearClip : 0.05f) << b;
    EXPECT_EQ(s.m_view.viewScale, b > 3 ? v.viewScale : 1.0f) << b;
    EXPECT_EQ(s.m_view.words[3], b >= 2 ? v.viewWords[3] : 0u) << b;
    // The two checks from here hold for every block version, with no standard value to fall back
    // on.
    EXPECT_EQ(s.m_view.extraByteB, v.extraByteB);
    EXPECT_EQ(s.m_view.visibilityPercent, v.visibilityPercent);
  }
  // Fog block: before 3 the second colour and the range repeat the colour
  // and the density; the smog scale from 6, the intensity from 7.
  for (uint32_t b = 1; b <= 7; ++b) {
    RenderSettingsValues v;
    v.fogVersion = b;
    RenderSettings s;
    const Loaded l = LoadInto(s, v, b % 2 == 1);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.consumed, l.size) << b;
    EXPECT_EQ(s.m_fog.m_color.mu32_Value, v.fogColor);
    EXPECT_EQ(s.m_fog.m_density, v.fogDensity);
    EXPECT_EQ(s.m_fog.m_offset, v.fogOffset);
    // With version 2 the second colour equals the first one stored, not the standard colour.
    EXPECT_EQ(s.m_fog.m_color2.mu32_Value, b > 2 ? v.fogColor2 : v.fogColor) << b;
    // The fallback is the density that was just read, so an old record never shows the standard
    // range of 10.
    EXPECT_EQ(s.m_fog.m_range, b > 2 ? v.fogRange : v.fogDensity) << b;
    EXPECT_EQ(s.m_fog.m_smogTexScale[1], b > 5 ? v.smogTexScale[1] : 0.1f) << b;
    EXPECT_EQ(s.m_fog.m_intensity, b >= 7 ? v.fogIntensity : 1.0f) << b;
  }
  // HDR block: words 7, 9 and 11 from 6; word 1 is never stored.
  for (const uint32_t b : {5u, 6u}) {
    // 5 and 6 lie on either side of the step at which the three words were added.
    RenderSettingsValues v;
    v.hdrVersion = b;
    RenderSettings s;
    ASSERT_TRUE(LoadInto(s, v, false).ok);
    // Words count from 1 and the written array from 0, so word n is hdr[n - 1]. Words 32 to 39 and
    // 41 are left out of this float comparison.
    for (uint32_t n = 2; n <= 43; ++n) {
      if (n >= 32 && n <= 39) continue;
      if (n == 41) continue;
      float value;
      // Copies the four bytes, which reads the word as a float without casting its pointer to
      // another type.
      std::memcpy(&value, s.m_hdr.Word(n), 4);
      // In version 5 the words 7, 9 and 11 hold nothing from the record and are not compared with
      // it.
      const bool stored = !(b <= 5 && (n == 7 || n == 9 || n == 11));
      if (stored) {
        EXPECT_EQ(value, v.hdr[n - 1]) << "word " << n;
      }
    }
    EXPECT_EQ(s.m_hdr.m_word1, 0u);
    // One of the three late words, checked by name: version 5 keeps 0.1.
    EXPECT_EQ(s.m_hdr.m_value7, b > 5 ? v.hdr[6] : 0.1f);
    // A named member is the same storage as a numbered word: index 28 is word 29.
    EXPECT_EQ(s.m_hdr.t_LuminanceControl.w, v.hdr[28]);
  }
  // Edge anti-aliasing floats from 2; misc: second value from 2, the rest
  // from 3.
  for (uint32_t b = 1; b <= 3; ++b) {
    // The two blocks can share a loop because each is checked through its own fields.
    RenderSettingsValues v;
    v.edgeAAVersion = b;
    v.miscVersion = b;
    RenderSettings s;
    const Loaded l = LoadInto(s, v, true);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.consumed, l.size);
    EXPECT_EQ(s.m_edgeAA.mode, v.edgeAAMode);
    EXPECT_EQ(s.m_edgeAA.params[0], b >= 2 ? v.edgeAA[0] : 0.3f) << b;
    EXPECT_EQ(s.m_miscBlock.word, v.miscWord);
    EXPECT_EQ(s.m_miscBlock.values[0], b >= 2 ? v.misc[0] : 20.0f) << b;
    // The misc block grows in two steps: version 2 already reads values[0] but still keeps 1.0 in
    // values[2].
    EXPECT_EQ(s.m_miscBlock.values[2], b >= 3 ? v.misc[2] : 1.0f) << b;
  }
}

// The sky block has a leading word and a version. The version decides how many cloud-style layer
// rows and whether the switches follow the fixed head, so each case states what it expects to be
// stored.
TEST(RenderSettingsLoad, SkyBlockByItsVersion) {
  struct Case {
    uint32_t word, version;
    uint32_t storedLayers;
    bool switches;
  };
  // With a leading word of 0 the version 9 does not count: no layers, no switches and a version of
  // 0. Otherwise 5 stores no layers, 6 stores two, 7 stores all four, and 8 adds the switches.
  const Case cases[] = {{0, 9, 0, false}, {1, 5, 0, false}, {1, 6, 2, false}, {1, 7, 4, false}, {1, 8, 4, true}};
  for (const Case& c : cases) {
    RenderSettingsValues v;
    v.skyWord = c.word;
    v.skyVersion = c.version;
    RenderSettings s;
    const Loaded l = LoadInto(s, v, c.version % 2 == 0);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.consumed, l.size);
    // The reported version is 0 whenever the leading word is 0, whatever version was written.
    EXPECT_EQ(s.m_skyVersion, c.word ? c.version : 0u);
    // Colours are stored c3 first.
    EXPECT_EQ(s.m_sky.zenithColor.w, v.skyHead[0]);
    // The four components come in reverse: skyHead[0] goes to w and skyHead[3] to x. Reading them
    // forwards would swap the channels without changing the length.
    EXPECT_EQ(s.m_sky.zenithColor.x, v.skyHead[3]);
    EXPECT_EQ(s.m_sky.horizonOffset, v.skyHead[22]);
    // Also reversed, so the x of this colour is the last of its four floats. These head values are
    // expected in all five cases, including the one with a leading word of 0.
    EXPECT_EQ(s.m_sky.backColor.x, v.skyHead[26]);
    EXPECT_EQ(s.m_sky.layerScale, v.skyHead[27]);
    // Goes over all four layers, not only the stored ones, so the untouched rows are checked as
    // well. In version 6, layers 0 and 1 are read while 2 and 3 keep a first value of 0 and a last
    // value of 1.
    for (uint32_t layer = 0; layer < 4; ++layer) {
      const bool stored = layer < c.storedLayers;
      EXPECT_EQ(s.m_sky.layers[layer][0], stored ? v.skyLayers[layer][0] : 0.0f) << layer;
      EXPECT_EQ(s.m_sky.layers[layer][7], stored ? v.skyLayers[layer][7] : 1.0f) << layer;
    }
    EXPECT_EQ(s.m_sky.sunHaloOn, c.switches ? 1u : 0u);
  }
}

// Fixes the starting values as plain numbers. The load tests compare against a default set, so a
// changed default could slip past them but not past this test.
TEST(RenderSettingsLoad, DefaultAndEmptySets) {
  // The true argument selects the empty set; without it the standard one is built.
  RenderSettings empty(true);
  // Every mask set is checked, not just the first, as each could be initialised on its own.
  for (uint32_t m : empty.m_slotMaskSets) EXPECT_EQ(m, 0u);
  for (float f : empty.m_slotFactors) EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(empty.m_fog.m_flags, 0u);
  EXPECT_EQ(empty.m_fog.m_range, 0.0f);
  EXPECT_EQ(empty.m_fog.m_smogTexScale[0], 0.0f);
  // These blocks are the same in both sets.
  EXPECT_EQ(empty.m_hdr.m_value12, 60.0f);
  EXPECT_EQ(empty.m_hdr.m_value40, 2);
  EXPECT_EQ(empty.m_view.farClip, 10000.0f);
  EXPECT_EQ(empty.m_edgeAA.params[1], 0.45f);
  EXPECT_EQ(empty.m_miscBlock.values[0], 20.0f);
  // A bloom scale and blend factor of 0 mean the empty set adds nothing when it is blended in.
  EXPECT_EQ(empty.m_postProcess.bloomScale.x, 0.0f);
  EXPECT_EQ(empty.m_postProcess.blendFactor, 0.0f);
  EXPECT_EQ(empty.m_lastFactor, 0.0f);

  RenderSettings standard;
  // The low 30 bits set, the same mask a record below version 6 starts from before slots are taken
  // out.
  for (uint32_t m : standard.m_slotMaskSets) EXPECT_EQ(m, 0x3FFFFFFFu);
  EXPECT_EQ(standard.m_fog.m_flags, 32u);
  EXPECT_EQ(standard.m_fog.m_color.mu32_Value, 0xFF808080u);
  EXPECT_EQ(standard.m_shadow.m_flags, 0x800001u);
  EXPECT_EQ(standard.m_shadow.m_value16, 0x8004);
  EXPECT_EQ(standard.m_shadow.m_boxMin.z, -200.0f);
  EXPECT_EQ(standard.m_lightRampColors[2].mu32_Value, 0xFF777700u);
  EXPECT_EQ(standard.m_hdr.t_GaussianVector.w, 1.5f);
  EXPECT_EQ(standard.m_postProcess.luminanceMax, 100.0f);
  EXPECT_EQ(standard.m_postProcess.fullscreenColorFlags, 1u);
}

// The world reaches its render settings only through the kernel's renderer
// interface: a record made there is read from the world file's stream,
// consuming exactly the stored record, and a record cut short is refused
// at its standard values without reading past the end.
TEST(RenderSettingsLoad, TheRendererServicesMakeReadAndReleaseAWorldsRecord) {
  zev::RendererServices real;
  // All calls go through the interface, which keeps the test to what the world can reach.
  renderer::ServicesInterface& services = real;
  const RenderSettingsValues v;
  const RenderSettings standard;
  RenderSettings* s = services.CreateRenderSettings();
  ASSERT_NE(s, nullptr);
  // A created record starts with the standard values, not the empty ones.
  EXPECT_EQ(s->m_backColor.mu32_Value, standard.m_backColor.mu32_Value);

  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, false);
  bytes.push_back(0xEE);  // what follows in the world file stays unread
  {
    ByteReader r(bytes);
    uint32_t version = 0;
    EXPECT_TRUE(services.LoadRenderSettings(s, r.reader, &version));
    EXPECT_EQ(version, v.version);
    // One less than the buffer, because the extra byte must be left for the next reader.
    EXPECT_EQ(r.stream.Tell(), bytes.size() - 1);
    EXPECT_EQ(s->m_backColor.mu32_Value, v.backColor);
    EXPECT_EQ(s->m_fog.m_range, v.fogRange);
  }
  {
    // Half of the bytes end inside the record, so the load has to run out of data.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    ByteReader r(cut);
    uint32_t version = 0;
    // The same settings object is used again and still holds the values of the good load.
    EXPECT_FALSE(services.LoadRenderSettings(s, r.reader, &version));
    EXPECT_LE(r.stream.Tell(), cut.size());
    // The earlier load left v.backColor here, so the standard colour shows that a refused load
    // puts the record back and does not leave it half read.
    EXPECT_EQ(s->m_backColor.mu32_Value, standard.m_backColor.mu32_Value);
  }
  {
    ByteReader r(bytes);
    uint32_t version = 0;
    // A null record is refused with false, and the reader is valid so that nothing else can cause
    // it.
    EXPECT_FALSE(services.LoadRenderSettings(nullptr, r.reader, &version));
  }
  services.ReleaseRenderSettings(s);
  // Releasing null is allowed and does nothing the test has to undo.
  services.ReleaseRenderSettings(nullptr);
}

// A record read for a renderer takes its textures from that renderer's
// source, and so does a copy made of it; another renderer's is not asked.
TEST(RenderSettingsLoad, ARecordReadForARendererUsesItsRenderersTextureSource) {
  // Two texture sources take part: the one of the renderer that reads the record, and another that
  // has to stay unasked throughout.
  settingstest::OwnSourceRenderer own(settingstest::OwnSourceRenderer::kOtherBound);
  settingstest::FakeTextureSource& others = own.others;
  settingstest::FakeTextureSource& textures = own.textures;
  renderer::ServicesInterface& services = own.services;
  RenderSettingsValues v;
  // Three different keys in three different places of the record, so a request that is lost or
  // made twice changes the list below.
  v.smogTextureKey = 0x100;
  v.postProcess.shakeTextureKey = 0x101;
  v.postProcess.vignettingTextureKey = 0x102;
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, false);
  RenderSettings* s = services.CreateRenderSettings();
  ASSERT_NE(s, nullptr);
  ByteReader r(bytes);
  uint32_t version = 0;
  ASSERT_TRUE(services.LoadRenderSettings(s, r.reader, &version));
  std::vector<big::Key> requested = textures.m_Requested;
  // Sorted because the order in which the blocks ask for their textures is not part of the check.
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, (std::vector<big::Key>{0x100, 0x101, 0x102}));
  EXPECT_TRUE(others.m_Requested.empty());
  // The pointers are kept in locals because the record is released before the last counts are
  // read.
  Texture* const smog = s->m_fog.m_smogTexture;
  Texture* const shake = s->m_postProcess.shake.shakeTexture;
  Texture* const vignetting = s->m_postProcess.vignetting.vignettingTextureA;
  ASSERT_NE(smog, nullptr);
  ASSERT_NE(shake, nullptr);
  ASSERT_NE(vignetting, nullptr);
  // Registering is a separate step after the load and goes to the same source, once for each of
  // the three textures.
  s->RegisterTextures();
  EXPECT_EQ(textures.m_Registered.size(), 3u);
  EXPECT_TRUE(others.m_Registered.empty());

  // The copy is made by a separate service object, so the right source can only come from the
  // record being copied.
  zev::EnvironmentService environment;
  RenderSettings* copy = environment.Create(false);
  ASSERT_NE(copy, nullptr);
  environment.Copy(copy, s);
  // One reference belongs to the record and one to the copy.
  for (Texture* t : {smog, shake, vignetting}) EXPECT_EQ(textures.Count(t), 2) << "the copy holds a reference";
  // The original goes first, so the copy has to live on references of its own.
  services.ReleaseRenderSettings(s);
  environment.Release(copy);
  // A count above 0 would be a leak, and one below 0 a reference given back twice.
  for (Texture* t : {smog, shake, vignetting}) EXPECT_EQ(textures.Count(t), 0) << "both gave theirs back";
}

// The environment service the renderer binds reads the world's records with
// that renderer's source too: loaded, resolved, copied and released, every
// texture comes from and goes back to it, and another renderer's source is
// not asked.
TEST(RenderSettingsLoad, TheEnvironmentServiceOfARendererLoadsWithItsRenderersTextureSource) {
  // Built without an argument here, and its environment service is then found through the global
  // interface pointer.
  settingstest::OwnSourceRenderer own;
  settingstest::FakeTextureSource& others = own.others;
  settingstest::FakeTextureSource& textures = own.textures;
  renderer::EnvironmentInterface* environment = renderer::g_pEnvironment.Get();
  // Must stop the test on null, as every later step calls through this pointer.
  ASSERT_NE(environment, nullptr) << "the renderer binds its environment service";
  RenderSettingsValues v;
  v.smogTextureKey = 0x200;
  v.postProcess.shakeTextureKey = 0x201;
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, false);
  // Both records come from this service and go back to it. The one to be loaded and the one to be
  // copied into are created with different flags.
  RenderSettings* s = environment->Create(true);
  RenderSettings* copy = environment->Create(false);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(copy, nullptr);
  ByteReader r(bytes);
  // This interface reports only success and has no output for the version.
  ASSERT_TRUE(environment->Load(s, r.reader));
  std::vector<big::Key> requested = textures.m_Requested;
  std::sort(requested.begin(), requested.end());
  // Only two keys were set, and the vignetting texture without one is not among the requests.
  EXPECT_EQ(requested, (std::vector<big::Key>{0x200, 0x201}));
  EXPECT_TRUE(others.m_Requested.empty());
  Texture* const smog = s->m_fog.m_smogTexture;
  Texture* const shake = s->m_postProcess.shake.shakeTexture;
  ASSERT_NE(smog, nullptr);
  ASSERT_NE(shake, nullptr);
  // Plays the part that RegisterTextures has in the test above: it registers the loaded textures
  // with the source, two in this case.
  environment->ResolveReferences(s);
  EXPECT_EQ(textures.m_Registered.size(), 2u);
  EXPECT_TRUE(others.m_Registered.empty());
  environment->Copy(copy, s);
  for (Texture* t : {smog, shake}) EXPECT_EQ(textures.Count(t), 2) << "the copy holds a reference";
  // Again the original is released before its copy, and the counts reach 0 only if each gives back
  // exactly what it took.
  environment->Release(s);
  environment->Release(copy);
  for (Texture* t : {smog, shake}) EXPECT_EQ(textures.Count(t), 0) << "both gave theirs back";
}

}  // namespace
