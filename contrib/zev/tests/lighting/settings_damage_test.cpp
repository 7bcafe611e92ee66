// Damaged render-settings payloads: a payload cut anywhere fails cleanly,
// reads nothing past the stream's end, leaves the standard values and asks
// for no resource; random damage never reads out of bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "lighting/rendersettings.h"
#include "settingsfakes.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace {

using testsupport::RenderSettingsValues;

RenderSettingsValues WithKeys(uint32_t version) {
  RenderSettingsValues v;
  v.version = version;
  v.smogTextureKey = 0x100;
  v.postProcess.blurRadiusCurveKey = 0x200;
  v.postProcess.curveKeys[1] = 0x201;
  v.postProcess.shakeTextureKey = 0x300;
  v.postProcess.vignettingTextureKey = 0x400;
  return v;
}

TEST(RenderSettingsDamage, PayloadCutAnywhereFailsWithoutReadingPastItsEnd) {
  settingstest::FakePreloader preloader;
  settingstest::FakeTextureSource textures;
  const RenderSettings standard;
  for (const uint32_t version : {0u, 3u, 7u, 13u, 16u, 23u}) {
    const std::vector<uint8_t> full = testsupport::WriteRenderSettings(WithKeys(version), version % 2 == 1);
    for (size_t cut = 0; cut < full.size(); ++cut) {
      // The stream is given exactly the cut length, in a block of its own
      // so that a read past it is an out-of-bounds read.
      std::unique_ptr<uint8_t[]> block(new uint8_t[cut ? cut : 1]);
      std::memcpy(block.get(), full.data(), cut);
      MemoryStream stream(block.get(), static_cast<uint32_t>(cut));
      StreamReader reader(&stream, version % 2 == 1);
      RenderSettings s;
      s.m_viewMask = 0x01;  // a value of an earlier state, replaced by the failed load
      uint32_t read = 0;
      ASSERT_FALSE(s.Load(reader, &read, &textures)) << "version " << version << " cut at " << cut;
      EXPECT_LE(stream.Tell(), cut);
      EXPECT_EQ(s.m_viewMask, standard.m_viewMask);
      EXPECT_EQ(s.m_fog.m_range, standard.m_fog.m_range);
      EXPECT_EQ(s.m_postProcess.blurRadius, standard.m_postProcess.blurRadius);
      EXPECT_EQ(s.m_slotMask, standard.m_slotMask);
      EXPECT_EQ(s.m_fog.m_smogTexture, nullptr);
    }
    // The whole payload reads, and only then are its keys requested.
    EXPECT_TRUE(preloader.m_Requests.empty());
    EXPECT_TRUE(textures.m_Requested.empty());
    std::vector<uint8_t> copy = full;
    settingstest::ByteReader r(copy, version % 2 == 1);
    RenderSettings s;
    uint32_t read = 0;
    ASSERT_TRUE(s.Load(r.reader, &read, &textures));
    EXPECT_EQ(read, version);
    EXPECT_EQ(textures.m_Requested.empty(), version == 0) << "the smog texture is named from version 1";
    preloader.m_Requests.clear();
    textures.m_Requested.clear();
  }
}

TEST(RenderSettingsDamage, DeclaredLengthBoundsTheRead) {
  // A payload whose stream is declared shorter than the bytes behind it:
  // the reader stops at the declared end and never takes the bytes after.
  const std::vector<uint8_t> full = testsupport::WriteRenderSettings(WithKeys(23));
  std::vector<uint8_t> bytes = full;
  const uint32_t declared = static_cast<uint32_t>(full.size() - 5);
  MemoryStream stream(bytes.data(), declared);
  StreamReader reader(&stream, false);
  RenderSettings s;
  uint32_t version;
  EXPECT_FALSE(s.Load(reader, &version, nullptr));
  EXPECT_LE(stream.Tell(), declared);
}

TEST(RenderSettingsDamage, RandomDamageStaysInBounds) {
  settingstest::FakePreloader preloader;
  settingstest::FakeTextureSource textures;
  std::mt19937 random(1234);
  for (const uint32_t version : {0u, 5u, 14u, 23u}) {
    const std::vector<uint8_t> full = testsupport::WriteRenderSettings(WithKeys(version));
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = full;
      const int flips = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      // Sometimes the version word itself, to reach the other layouts.
      if (round % 5 == 0) damaged[0] = static_cast<uint8_t>(random() % 40);
      const size_t length = round % 3 == 0 ? random() % damaged.size() : damaged.size();
      std::unique_ptr<uint8_t[]> block(new uint8_t[length ? length : 1]);
      std::memcpy(block.get(), damaged.data(), length);
      MemoryStream stream(block.get(), static_cast<uint32_t>(length));
      StreamReader reader(&stream, false);
      RenderSettings s;
      uint32_t read;
      const bool ok = s.Load(reader, &read, &textures);
      EXPECT_LE(stream.Tell(), length);
      if (!ok) {
        EXPECT_EQ(s.m_postProcess.blurRadius, 6.0f);
        EXPECT_EQ(s.m_slotMask, 0u);
      }
      // Requests always name a valid key and a holder inside the record.
      for (const auto& req : preloader.m_Requests) {
        EXPECT_NE(req.key, big::InvalidKey);
        const uint8_t* holder = reinterpret_cast<const uint8_t*>(req.out);
        EXPECT_TRUE(holder >= reinterpret_cast<const uint8_t*>(&s) &&
                    holder < reinterpret_cast<const uint8_t*>(&s) + sizeof(s));
      }
      preloader.m_Requests.clear();
    }
  }
}

}  // namespace
