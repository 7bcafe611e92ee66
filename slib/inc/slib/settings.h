#pragma once
// The sound settings, read by key from the engine's configuration text once
// during start-up ("SND_..." keys) and applied to the engine by
// slib::ApplySoundSettings.
#include <atomic>
#include <cstdint>

#include "kernel/big/key.h"

namespace slib {

struct Settings {
  big::Key m_MicroConfig = big::InvalidKey;
  big::Key m_SceneMix = big::InvalidKey;
  big::Key m_SoundVariablesFile = big::InvalidKey;
  big::Key m_FadeInCurves[3] = {big::InvalidKey, big::InvalidKey, big::InvalidKey};
  big::Key m_FadeOutCurves[3] = {big::InvalidKey, big::InvalidKey, big::InvalidKey};
  big::Key m_Category = big::InvalidKey;
  float m_Rolloff = 1.0f;
  float m_Doppler = 1.0f;
  float m_Surround = 1.0f;
  int32_t m_ProjectOptions = 0;
  int32_t m_MaxStreams = 8;
  int32_t m_TotalMemory = 0xA00000;
  int32_t m_PrefetchMemory = 0x400000;
  int32_t m_OcclusionInitFreq = 800;
  int32_t m_OcclusionInitUpdatePeriod = 20;
  float m_MicAccMax = 10.0f;
  float m_VirtualizationTime = 1.0f;
  int32_t m_EmulationThreshold = -9000;
  int32_t m_UrgentFadeOutFrames = 4;
  float m_FilterResonanceFactor = 1.0f;
  int32_t m_ClusteringMinimumLifetime = 0;
  uint16_t m_ClusteringMaxWeightForGroupingSource = 25;
  uint16_t m_ClusteringMaxDistanceToCamera = 400;
  uint8_t m_ClusteringAngleDistanceProportion = 75;
  float m_ClusteringGainPerElement = 1.25f;
  big::Key m_PropagationConfigFile = big::InvalidKey;
  int32_t m_PolyphonyThreshold = 96;
  big::Key m_AutoSwitchCurveKey = big::InvalidKey;
};

extern Settings g_Settings;
// Set once the settings were read; the streaming thread does no work
// before.
extern std::atomic<uint32_t> g_SettingsReady;

// Fills g_Settings from the configuration text (absent keys take their
// defaults) and marks the settings ready.
void ReadSettings();

// Platform names of the settings that carry one: index 0 "PC", 1
// "DURANGO", 2 "ORBIS", 3 "EDITOR", 4 "WII", 5 "CAFE", 6 "3DS", any other
// "UNKNOWN".
const char* PlatformName(int32_t index);
// The platform index of the engine's target-platform word (0 on this PC
// build): 0 -> 0, 3 -> 5, 4 -> 1, 5 -> 2, anything else -> -1.
int32_t PlatformIndexOfTarget(uint32_t target);
// Formats a setting name holding one "%s" with the platform name into a
// 64-byte buffer (cut to fit).
inline constexpr uint32_t kSettingNameSize = 64;
void FormatSettingName(char (&out)[kSettingNameSize], const char* pattern, int32_t platform);

}  // namespace slib
