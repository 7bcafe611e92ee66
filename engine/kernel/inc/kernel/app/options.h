#pragma once
// The run-time switches of the game, set from one option text. Start-up
// parses the fixed text "/linfsz Data /nocpp"; the process's own command
// line is not read. Main thread only.
#include <cstddef>
#include <cstdint>

#include "kernel/big/key.h"

namespace app {

// Sound flags handed to the sound engine.
inline constexpr uint32_t kSoundNoEngine = 1;
inline constexpr uint32_t kSoundNoData = 2;
inline constexpr uint32_t kSoundDebugLog = 4;
inline constexpr uint32_t kSoundDebugBreak = 8;
inline constexpr uint32_t kSoundStub = 16;
inline constexpr uint32_t kSoundConsoleDsp = 32;

// Script build targets.
inline constexpr int32_t kScriptDebug = 0;
inline constexpr int32_t kScriptRelease = 1;
inline constexpr int32_t kScriptOptimized = 2;
inline constexpr int32_t kScriptFinal = 3;

inline constexpr float kFrameSixtieth = 0.016666668f;

struct Options {
  char m_BigName[256] = "";  // the VazIzir folder: the last plain word
  int32_t m_TextureMipSkip = 0;
  int32_t m_ShareableSaveGame = 0;
  int32_t m_ScriptBuildTarget = kScriptFinal;
  int32_t m_Region = -1;
  int32_t m_ShaderLogLevel = 1;
  // Entries each followed by ";"; at most 511 characters each list.
  char m_CfgDefines[512] = "";
  char m_CfgUndefines[512] = "";
  // Parts joined by "+"; at most 511 characters.
  char m_CfgTarget[512] = "";
  int32_t m_NoHardwareDevice = 0;
  int32_t m_FullScreen = 0;
  int32_t m_Width = -1;  // -1: the desktop, or 1280 by 720
  int32_t m_Height = -1;
  int32_t m_VerticalSync = 0;
  float m_MaxFrameTime = 0.166666f;
  float m_ForcedFrameTime = 0.0f;  // 0: off
  int32_t m_MultisampleCount = 0;
  int32_t m_TextureCapture = 0;
  int32_t m_RenderPath = -1;  // 1 forward, 0 deferred, 2 light pre-pass, -1 project default
  big::Key m_StartWorldKey = big::InvalidKey;
  uint8_t m_UniverseCheck = 1;
  int32_t m_NoSectorRender = 0;
  int32_t m_NoSectorApply = 0;
  int32_t m_NativeScript = 0;
  uint32_t m_SoundFlags = 0;
  int32_t m_ShowTextProjectorInputs = 0;
  int32_t m_RagdollMaxCount = 5;
  int32_t m_FrameLimit = -1;  // -1: none
  // The frame whose image is saved as a PNG file (m_CaptureFile, empty:
  // "capture.png" in the working folder); -1: none. The run goes on.
  int32_t m_CaptureFrame = -1;
  char m_CaptureFile[512] = {};
  // The image of the run's last frame (the frame limit's, or one more
  // frame once the window is closed) saved as a PNG file; empty: none.
  char m_CaptureLastFile[512] = {};
  // Seconds of game time between two progress lines on standard output
  // ("N frames so far, F frames a second"); 0: none.
  float m_ProgressEvery = 0.0f;
  // The online services component's test mode: no client, no job thread,
  // events dropped ("corvixdummy" on, "nocorvixdummy" off).
  uint8_t m_CorvixDummy = 0;
};

extern Options g_Options;

}  // namespace app

// Parses the option text into app::g_Options, then binds the file system
// (APP_BindFileSystem).
void APP_ParseCommandLine(const char* text);

// The render path a word names, compared case-insensitively over the whole
// word: "forward" 1, "deferred" 0, "lightprepass" 2; anything else -1 (the
// project's default).
int32_t APP_RenderPathFromWord(const char* word, size_t length);

// Moves the cursor to the first decimal digit, reads at most 31 digits and
// returns their value (saturated at INT32_MAX); the cursor ends after the
// digits read. Without a digit: 0, with the cursor at the end of the text.
int32_t APP_ReadOptionNumber(const char** cursor);
