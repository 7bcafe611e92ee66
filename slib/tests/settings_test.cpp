/*
 * Feeds configuration text to the settings reader and compares what lands in the global settings.
 * A case loads its text, calls ReadSettings and then looks at g_Settings; the text must be loaded
 * first, since ReadSettings takes no argument. The platform name helpers are checked by
 * themselves, without any text.
 */
#include "slib/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/config/configtext.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The text, the settings and the ready flag are globals. Without this reset the check that
  // g_SettingsReady starts at 0 would depend on which test ran before.
  void TearDown() override {
    CFG_Free(0);
    slib::g_Settings = slib::Settings();
    slib::g_SettingsReady = 0;
  }
  static void Load(const std::string& text) { CFG_LoadText(text.data(), static_cast<uint32_t>(text.size())); }
};

TEST_F(SettingsTest, FilterResonanceIsClampedAndFloatsAreHundredths) {
  // The text holds hundredths: 50 means 0.5 and is raised to 0.7, 2000 means 20 and is cut to 10,
  // 250 gives 2.5. Without the line the factor is 1.
  struct Case {
    const char* text;
    float resonance;
  } const cases[] = {{"SND_FilterResonanceFactor = 50\n", 0.7f},
                     {"SND_FilterResonanceFactor = 2000\n", 10.0f},
                     {"SND_FilterResonanceFactor = 250\n", 2.5f},
                     {"", 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Load(c.text);
    slib::ReadSettings();
    EXPECT_FLOAT_EQ(slib::g_Settings.m_FilterResonanceFactor, c.resonance);
    // Freed between cases, so the empty last text cannot find the 250 of the case before it.
    CFG_Free(0);
  }
}

TEST_F(SettingsTest, ReadsEveryKindOfSettingWithDefaults) {
  Load("SND_Rolloff = 150\n"
       "SND_EmulationThreshold = -8500\n"
       "SND_SceneMix = 0x00C0FFEE\n"
       "SND_MicroConfig = 1234\n"
       "SND_FadeOutCurve[Pauselevel1] = 0x10\n"
       "SND_MaxStream[PC] = 12\n"
       "SND_MaxStream[ORBIS] = 3\n"
       "SND_MemorySize[Total][PC] = 4096\n"
       "SND_Clustering_MaxWeightForGroupingSource = 65537\n"
       "SND_Clustering_AngleDistanceProportion = 300\n"
       "SND_Clustering_GainPerElement = 2000\n"
       "SND_PolyphonyThreshold[PC] = 40\n");
  EXPECT_EQ(slib::g_SettingsReady.load(), 0u);
  slib::ReadSettings();
  const slib::Settings& s = slib::g_Settings;
  EXPECT_FLOAT_EQ(s.m_Rolloff, 1.5f);
  EXPECT_FLOAT_EQ(s.m_Doppler, 1.0f);
  EXPECT_EQ(s.m_EmulationThreshold, -8500);
  EXPECT_EQ(s.m_SceneMix, 0x00C0FFEEu);
  EXPECT_EQ(s.m_MicroConfig, big::InvalidKey);  // no "0x"
  EXPECT_EQ(s.m_FadeOutCurves[1], 0x10u);
  EXPECT_EQ(s.m_FadeInCurves[1], big::InvalidKey);
  EXPECT_EQ(s.m_MaxStreams, 12);
  EXPECT_EQ(s.m_TotalMemory, 4096);
  EXPECT_EQ(s.m_PrefetchMemory, 0x400000);
  EXPECT_EQ(s.m_ClusteringMaxWeightForGroupingSource, 1);  // low 16 bits
  // 300 is 0x12C, and its low byte 0x2C is 44.
  EXPECT_EQ(s.m_ClusteringAngleDistanceProportion, 44);     // low 8 bits
  // Thousandths here, not hundredths: 2000 gives 2.
  EXPECT_FLOAT_EQ(s.m_ClusteringGainPerElement, 2.0f);
  EXPECT_EQ(s.m_PolyphonyThreshold, 40);
  EXPECT_EQ(slib::g_SettingsReady.load(), 1u);

  // A second read with no text must put the defaults back over the 2.0 and 12 read above.
  CFG_Free(0);
  Load("");
  slib::ReadSettings();
  EXPECT_FLOAT_EQ(slib::g_Settings.m_ClusteringGainPerElement, 1.25f);
  EXPECT_EQ(slib::g_Settings.m_MaxStreams, 8);
  EXPECT_EQ(slib::g_Settings.m_OcclusionInitFreq, 800);
}

TEST_F(SettingsTest, PlatformNamesAndFormattedKeys) {
  struct Case {
    uint32_t target;
    const char* name;
  } const cases[] = {{0, "PC"}, {3, "CAFE"}, {4, "DURANGO"}, {5, "ORBIS"}, {1, "UNKNOWN"}, {9, "UNKNOWN"}};
  for (const Case& c : cases) EXPECT_STREQ(slib::PlatformName(slib::PlatformIndexOfTarget(c.target)), c.name);
  // PlatformName takes an index, not a target: index 3 is EDITOR, while target 3 maps to CAFE.
  EXPECT_STREQ(slib::PlatformName(3), "EDITOR");
  EXPECT_STREQ(slib::PlatformName(6), "3DS");
  char name[slib::kSettingNameSize];
  slib::FormatSettingName(name, "SND_MaxStream[%s]", 0);
  EXPECT_STREQ(name, "SND_MaxStream[PC]");
  slib::FormatSettingName(name, "SND_MemorySize[Prefetch][%s]", 1);
  EXPECT_STREQ(name, "SND_MemorySize[Prefetch][DURANGO]");
  // A name longer than the buffer is cut, never overrun.
  const std::string longPattern = std::string(80, 'A') + "[%s]";
  slib::FormatSettingName(name, longPattern.c_str(), 0);
  EXPECT_LT(std::strlen(name), slib::kSettingNameSize);
}

}  // namespace
