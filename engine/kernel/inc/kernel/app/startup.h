#pragma once
// The start-up sequence: from a process with only its static state to a
// running game, in a fixed order of steps. Main thread only.
#include <cstdint>

#include "kernel/app/launchsettings.h"
#include "win32/window.h"

namespace anim {
class AnimComponent;
}

// The option text the game always runs with.
inline constexpr const char* kOptionText = "/linfsz Data /nocpp";
inline constexpr uint32_t kOptionTextSize = 260;

// 1 when the main loop may run, 0 after a fatal error (already shown).
// Does not return when the sound engine cannot start: exit code 1. The
// components made on the way take their part of the settings.
int APP_Startup(win32::HINSTANCE instance, const app::LaunchSettings& settings = app::LaunchSettings());

// Formats the message into a 1024-character buffer, shows it in a box
// captioned "Startup error", logs "Fatal error : %s" and returns 0.
int APP_FatalStartupError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Engine creation (the world manager's Create): 1 on success, 0 on failure.
int WorldManager_Create();
// The shared animation component made by engine creation (null before and
// after).
anim::AnimComponent* APP_GetAnimComponent();
void APP_DestroyAnimComponent();

// The no-audio-device texts by language index (27 entries).
inline constexpr uint32_t kSoundErrorLanguages = 27;
extern const char16_t* const g_SoundErrorTexts[kSoundErrorLanguages];
// Shows the sound error box (caption "Error"): the no-audio-device text of
// the language (index 0 from 27 on) when the error text is the no-device
// text, else the error text itself.
void APP_ShowSoundError(const char* errorText, int32_t language);
