#pragma once
// Calls of the kernel's boot, option, configuration and platform code into
// the subsystems above it. The kernel cannot name their classes, so each
// subsystem (or the application) fills its entries when it is set up; an
// entry left null is a service that is absent and its step is skipped,
// with the result given beside it.
//
// Filled before the boot binders run and then only read; main thread only.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/component.h"

class ResourceStream;

namespace app {

struct Neighbours {
  // Component boot.
  void (*CreateDynamicLibraryService)() = nullptr;
  // Hands the save-game component its default texts (narrow title, wide
  // title, slot text, description, key, 0).
  void (*SetSaveDefaultStrings)(com::Component* save, const char* title, const char16_t* wideTitle,
                                const char16_t* slotText, const char16_t* description, big::Key key,
                                uint32_t zero) = nullptr;
  // The engine world's platform kind word.
  void (*SetWorldPlatformKind)(uint32_t kind) = nullptr;
  // Sets the game's languages from the platform language and the overrides.
  void (*SetLanguages)() = nullptr;
  // The game's current text language (absent: the platform language).
  int (*GetTextLanguage)() = nullptr;

  // Options.
  void (*SetWhiteAmbient)(int on) = nullptr;

  // Configuration readers (absent: the value is only kept in
  // app::g_EngineConfig for the subsystem to read).
  void (*ReadSoundSettings)() = nullptr;
  void (*ApplySoundSettings)() = nullptr;
  void (*SetVerticalCentering)(int off) = nullptr;
  void (*SetDefaultFieldOfView)(float radians) = nullptr;
  void (*FreeScriptInstances)() = nullptr;
  bool (*IsUniverseValid)(big::Key universe) = nullptr;  // absent: false
  void (*ReloadScriptInstances)() = nullptr;
  void (*SetTextureBudget)(int32_t bytes, int32_t zero) = nullptr;
  void (*SetSwapKey)(big::Key key) = nullptr;
  // Destroys the spatial registry and creates it with one group (kind,
  // capacity, static flag).
  void (*ResetSpatialRegistry)(uint32_t groupKind, uint32_t capacity, uint32_t staticFlag) = nullptr;

  // The game window (absent: no window).
  bool (*IsGameWindowActive)() = nullptr;  // the display's window is the active one
  void (*PostCloseToGameWindow)() = nullptr;
  bool (*IsGraphicsWindowed)() = nullptr;
  // Outer and client sizes of the active window; false without one.
  bool (*GetActiveWindowSizes)(int32_t* windowWidth, int32_t* windowHeight, int32_t* clientWidth,
                               int32_t* clientHeight) = nullptr;

  // Platform language from the user's locale (absent: unknown, 33).
  int (*LanguageFromUserLocale)() = nullptr;

  // Reflection: the class registrator's apply (target, chunk stream, chunk
  // header, mode, 0); false when absent.
  bool (*ApplyReflection)(void* target, ResourceStream* chunks, const void* chunkHeader, uint32_t mode,
                          uint32_t zero) = nullptr;
  // The name of the script library manager's last native library, or null.
  const char* (*GetLastNativeLibraryName)() = nullptr;
};

extern Neighbours g_Neighbours;

}  // namespace app
