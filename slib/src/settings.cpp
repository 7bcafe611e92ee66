/*
 * Fills g_Settings from named configuration values and then marks them ready. A fallback is used
 * when a name is not found, not when its value is zero, so a stored 0 counts; keys fall back to
 * the invalid key. Names with a platform part are first built from a pattern and the build's
 * platform name.
 */
#include "slib/settings.h"

#include "kernel/config/configtext.h"
#include "kernel/platform/format.h"

namespace slib {

Settings g_Settings;
std::atomic<uint32_t> g_SettingsReady{0};

namespace {

// The engine's target-platform word: this build is the PC one.
constexpr uint32_t kTargetPlatform = 0;

int32_t ReadInt(const char* name, int32_t fallback) {
  int found = 0;
  const int32_t value = CFG_GetInt(name, &found);
  return found ? value : fallback;
}

// Floats are written in hundredths.
float ReadHundredths(const char* name, float fallback) {
  // The fallback is in final units, not hundredths: 1.0f matches a stored 100.
  int found = 0;
  const int32_t value = CFG_GetInt(name, &found);
  return found ? static_cast<float>(static_cast<uint32_t>(value)) * 0.01f : fallback;
}

big::Key ReadKey(const char* name) {
  int found = 0;
  const big::Key key = CFG_GetKey(name, &found);
  return found ? key : big::InvalidKey;
}

int32_t ReadPlatformInt(const char* pattern, int32_t fallback) {
  char name[kSettingNameSize];
  // On this build "SND_MaxStream[%s]" becomes "SND_MaxStream[PC]".
  FormatSettingName(name, pattern, PlatformIndexOfTarget(kTargetPlatform));
  return ReadInt(name, fallback);
}

}  // namespace

// An index outside the list, such as the -1 of an unknown target, gives a printable name instead
// of a read past the array.
const char* PlatformName(int32_t index) {
  static const char* const kNames[] = {"PC", "DURANGO", "ORBIS", "EDITOR", "WII", "CAFE", "3DS"};
  return index >= 0 && index < 7 ? kNames[index] : "UNKNOWN";
}

// Target words and name indexes are numbered differently: target 3 is index 5, "CAFE", and target
// 4 is index 1, "DURANGO".
int32_t PlatformIndexOfTarget(uint32_t target) {
  switch (target) {
    case 0: return 0;
    case 3: return 5;
    case 4: return 1;
    case 5: return 2;
    default: return -1;
  }
}

// Taking the array by reference lets the compiler refuse a buffer of another size.
void FormatSettingName(char (&out)[kSettingNameSize], const char* pattern, int32_t platform) {
  Str_FormatN(out, kSettingNameSize, kSettingNameSize - 1, pattern, PlatformName(platform));
}

void ReadSettings() {
  Settings& s = g_Settings;
  s.m_Rolloff = ReadHundredths("SND_Rolloff", 1.0f);
  s.m_Doppler = ReadHundredths("SND_Doppler", 1.0f);
  s.m_Surround = ReadHundredths("SND_Surround", 1.0f);
  s.m_ProjectOptions = ReadInt("SND_ProjectOptions", 0);
  s.m_OcclusionInitFreq = ReadInt("SND_OcclusionInitFreq", 800);
  s.m_OcclusionInitUpdatePeriod = ReadInt("SND_OcclusionInitUpdatePeriod", 20);
  s.m_MicAccMax = ReadHundredths("SND_MicAccMax", 10.0f);
  s.m_VirtualizationTime = ReadHundredths("SND_VirtualizationTime", 1.0f);
  s.m_EmulationThreshold = ReadInt("SND_EmulationThreshold", -9000);
  s.m_UrgentFadeOutFrames = ReadInt("SND_UrgentFadeOutFrames", 4);
  // Held within 0.7 to 10 before it is stored: a configured 50 reads as 0.5 and becomes 0.7.
  float resonance = ReadHundredths("SND_FilterResonanceFactor", 1.0f);
  if (resonance < 0.7f) resonance = 0.7f;
  if (resonance > 10.0f) resonance = 10.0f;
  s.m_FilterResonanceFactor = resonance;
  s.m_SceneMix = ReadKey("SND_SceneMix");
  s.m_MicroConfig = ReadKey("SND_MicroConfig");
  s.m_SoundVariablesFile = ReadKey("SND_SoundVariablesFile");
  s.m_Category = ReadKey("SND_Category");
  s.m_FadeInCurves[0] = ReadKey("SND_FadeInCurve[Pauselevel0]");
  s.m_FadeOutCurves[0] = ReadKey("SND_FadeOutCurve[Pauselevel0]");
  s.m_FadeInCurves[1] = ReadKey("SND_FadeInCurve[Pauselevel1]");
  s.m_FadeOutCurves[1] = ReadKey("SND_FadeOutCurve[Pauselevel1]");
  s.m_FadeInCurves[2] = ReadKey("SND_FadeInCurve[Pauselevel2]");
  s.m_FadeOutCurves[2] = ReadKey("SND_FadeOutCurve[Pauselevel2]");
  s.m_MaxStreams = ReadPlatformInt("SND_MaxStream[%s]", 8);
  s.m_TotalMemory = ReadPlatformInt("SND_MemorySize[Total][%s]", 0xA00000);
  s.m_PrefetchMemory = ReadPlatformInt("SND_MemorySize[Prefetch][%s]", 0x400000);
  s.m_ClusteringMinimumLifetime = ReadInt("SND_Clustering_MinimumLifetime", 0);
  s.m_ClusteringMaxWeightForGroupingSource =
      static_cast<uint16_t>(ReadInt("SND_Clustering_MaxWeightForGroupingSource", 25));
  s.m_ClusteringMaxDistanceToCamera = static_cast<uint16_t>(ReadInt("SND_Clustering_MaxDistanceToCamera", 400));
  // Kept in one byte, so the configured number has to lie in 0 to 255; the two above are kept in
  // 16 bits.
  s.m_ClusteringAngleDistanceProportion =
      static_cast<uint8_t>(ReadInt("SND_Clustering_AngleDistanceProportion", 75));
  // Stored in thousandths: 12.5 reads as a gain of 1.25.
  s.m_ClusteringGainPerElement = ReadHundredths("SND_Clustering_GainPerElement", 12.5f) * 0.1f;
  s.m_PropagationConfigFile = ReadKey("SND_PropagationConfigFile");
  s.m_PolyphonyThreshold = ReadPlatformInt("SND_PolyphonyThreshold[%s]", 96);
  s.m_AutoSwitchCurveKey = ReadKey("SND_AutoSwitchCurveKey");
  uint32_t notReady = 0;
  // Comes last, so that code which sees 1 finds the values written. The exchange only turns 0 into
  // 1; a later read leaves any other value of the word as it is.
  g_SettingsReady.compare_exchange_strong(notReady, 1);
}

}  // namespace slib
