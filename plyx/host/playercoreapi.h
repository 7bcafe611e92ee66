#pragma once
// The entry points through which the host side drives the player core. Each
// takes the core handle made by Create. Entry points are not re-entrant: a
// call made while the core is inside a call is refused with the entry's
// failure value, and a destroy requested inside a call takes effect when
// the outermost call leaves. A null handle, or one whose player is gone,
// gets the failure value too.
#include <cstdint>

#include "plyx/core/loading/cliploads.h"
#include "plyx/core/player/playercore.h"
#include "plyx/host/movieheader.h"

namespace plyx {

struct KeyRecord;
class SpriteInstance;

// The core handle: the host context the player lives on (the core clears
// the context's player when it is destroyed, so a late call finds none),
// the configuration word and the render surface's size.
struct PlayerCoreHandle {
  HostContext* context = nullptr;
  // The media types the core sees (the context points at them once sound
  // kinds were registered), their format codes and their count; texts and
  // arrays are owned here and freed with the handle.
  HostMediaType* mediaTypes = nullptr;
  uint32_t* mediaCodes = nullptr;
  uint32_t mediaCount = 0;
  uint32_t config = 0;
  int32_t surfaceWidth = 0;
  int32_t surfaceHeight = 0;
  // The string and word settings the player hands over at each load (the
  // text is a copy owned here; null until set).
  char* stringSetting = nullptr;
  uintptr_t hookSetting = 0;
  // Movies the host fetches for clips, by the host's key.
  PendingClipLoads clipLoads;
  // The kind of the last key event the core took.
  uint16_t lastKeyKind = 0;
  // Key-hold timing (configuration bit 0x10), port-clock milliseconds in
  // 31 bits: when the held key went down, and how long it had been held
  // at its last repeat or release.
  int32_t keyPressMs = 0;
  int32_t keyHeldMs = 0;

  HostPlayer* Player() const { return context ? static_cast<HostPlayer*>(context->player) : nullptr; }
};

namespace PlayerCoreApi {

// Configuration bits read here.
constexpr uint32_t kConfigFourWayKeys = 0x1;
constexpr uint32_t kConfigArrowKeys = 1u << 29;
constexpr uint32_t kConfigDeviceCommands = 0x10;
// The same bit also has key holds timed.
constexpr uint32_t kConfigTimedKeys = 0x10;
// The error the core reports for a movie of another version.
constexpr int32_t kErrorBadVersion = 10;
// Key event kinds.
constexpr uint16_t kKeyDown = 16;
constexpr uint16_t kKeyUp = 17;
constexpr uint16_t kKeyPress = 18;
// The core error raised for a frame outside the clip.
constexpr int32_t kErrorBadFrame = 13;

// The sound format code of a MIME text (case ignored); unknown texts get
// kSoundFormatOther.
constexpr uint32_t kSoundFormatOther = 0x2000000;
constexpr int32_t kMediaKindSound = 3;
uint32_t SoundFormatCode(const char* mime);
// Appends copies of the MIME texts to the core's media types as sound
// kinds (kind 3) with their format codes; the flag sets bit 31 of each
// code (the host plays that kind). Types the context listed before are
// kept. Nothing for a count of 0 or no texts; false when out of memory
// (nothing changes then).
bool RegisterSoundKinds(PlayerCoreHandle* handle, uint32_t count, const char* const* mimes, bool flag);
// The code registered for a MIME text (case ignored); false when none.
bool FindSoundKind(const PlayerCoreHandle* handle, const char* mime, uint32_t* code);

// Creates the core player on the context (whose options become the flags
// without bit 1) and its handle; null when out of memory.
PlayerCoreHandle* Create(HostContext* context, uint32_t flags);
// Destroys the player and frees the handle. Inside a core call only marks
// the destroy and answers the call depth (the handle stays until the
// outermost call has left and the player is gone; the owner frees it with
// a later Destroy); otherwise 0.
int32_t Destroy(PlayerCoreHandle* handle);
// Enters and leaves the guard only: runs a destroy requested meanwhile.
void Touch(PlayerCoreHandle* handle);
bool IsInsideCall(const PlayerCoreHandle* handle);

// Loads movie bytes (copied) as level 0 under the URL: 1, or 0 when a
// movie is loaded already, an argument is missing, the version byte is not
// 8 (the core reports error 10) or the core refuses the bytes.
int32_t LoadMovie(PlayerCoreHandle* handle, const char* url, const uint8_t* bytes, uint32_t length);
// True when the level-0 movie, loaded whole from memory, is damaged:
// refused, or cut short of its end tag (whatever length it declares).
bool MovieDamaged(PlayerCoreHandle* handle);
// A movie the host fetches for a clip: recorded under the host's key (a
// key still pending takes the new clip). False when refused.
bool BeginClipLoad(PlayerCoreHandle* handle, const void* key, SpriteInstance* clip, const char* url);
// The bytes of the key's load, played in its clip's place. 1 loaded; 2 the
// movie did not parse; 3 the clip is gone; 0 refused, busy or nothing
// pending. Only a busy core keeps the load pending.
int32_t CompleteClipLoad(PlayerCoreHandle* handle, const void* key, const uint8_t* bytes, uint32_t length);
// The host's load failed: the pending load is dropped (false when none).
bool CancelClipLoad(PlayerCoreHandle* handle, const void* key);
// The stage of the loaded movie in pixels; 0 x 0 before its header is read.
void GetStageSize(PlayerCoreHandle* handle, int32_t* width, int32_t* height);
// 1 without a player or when it is shut down, 0 inside a call, else the
// core's state (7 nothing shown yet, 8 a frame was skipped).
int32_t Status(PlayerCoreHandle* handle);
// Advances the core by the time its port reports: 1 without a player, 6
// inside a call, else Status.
int32_t Advance(PlayerCoreHandle* handle, bool force);
// Runs the core's waiting work without advancing a frame; refusals and
// result as Advance.
int32_t Flush(PlayerCoreHandle* handle);
// Draws the current frame through the player's host; Status.
int32_t Render(PlayerCoreHandle* handle);
// A pointer event of kind 32 (down), 33 (up), 34 (move) or 35 (wheel) at
// (x, y) in stage pixels for mouse button 0-2 of pointer 0, queued for the
// movie's input dispatch (the next drain of the event queue runs it; before
// the movie starts it is dropped). Clicks is the wheel's turn for kind 35.
// 1 when taken, 0 when refused.
int32_t MouseEvent(PlayerCoreHandle* handle, int32_t button, int32_t clicks, int32_t x, int32_t y, uint16_t kind);
// Calls the movie function named by the first of the UTF-8 strings with
// the others as string arguments: 0 refused (also without configuration
// bit 0x10), 6 no such function, 1 called.
int32_t CallFunction(PlayerCoreHandle* handle, uint32_t count, const char* const* strings);
// Turns the movie's device commands (configuration bit 0x10) on with the
// low bit of the value, off without; false when refused (inside a call).
bool SetOption(PlayerCoreHandle* handle, uint32_t value);
// Calls the clip's function member named by the UTF-8 name with one
// argument (the caller keeps it): the answers of CallFunction.
int32_t CallClipFunction(PlayerCoreHandle* handle, SpriteInstance* clip, const char* name, ScriptValue* arg);

// Plays or stops the movie's main timeline where it stands.
void Play(PlayerCoreHandle* handle);
void Pause(PlayerCoreHandle* handle);
// Puts the movie back on its first frame at the next advance.
void Rewind(PlayerCoreHandle* handle);

// A render surface of width x height: -1 for an empty size (the previous
// surface stays), 1 when the surface exists, 0 when refused.
int32_t SetRenderSize(PlayerCoreHandle* handle, int32_t width, int32_t height);
// A key event of kind 16 (down), 17 (up) or 18 (press). The arrow keys 37
// and 39 reach the movie only with configuration bit 0 or 29, the device
// keys 998 and 999 only without bit 0. 1 when delivered, 0 when dropped or
// refused.
int32_t KeyEvent(PlayerCoreHandle* handle, const KeyRecord* key, uint16_t kind);

// Moves the clip to the frame (1-based) and plays it when asked; a frame
// outside the clip raises error 13 and leaves the clip where it was.
bool GotoFrame(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t frame, bool play);
// GotoFrame with a UTF-8 frame target seen from the clip: "5", "label",
// "a/b:7" or "a/b:label". A target that does not resolve raises error 13.
bool GotoLabel(PlayerCoreHandle* handle, SpriteInstance* clip, const char* target, bool play);
// Replaces the text of the clip's text field, read as html when the field
// is an html field: 0; 1 when the clip is no text field; 2 for a missing
// argument (or a refused call).
int32_t SetText(PlayerCoreHandle* handle, SpriteInstance* clip, const char16_t* text);

// A variable of the clip (level 0 without one) as a number: 0, 1 lookup
// failed, 2 not a number, 3 undefined, 4 null (out 0 unless a number), 5
// no movie yet.
int32_t GetVariable(PlayerCoreHandle* handle, const char16_t* name, double* out, SpriteInstance* clip);
// Stores the UTF-8 text as a string variable of the clip (level 0 without
// one): 0, or 1 when refused.
int32_t SetVariable(PlayerCoreHandle* handle, SpriteInstance* clip, const char* name, const char* text);
// The clip's colour transform as eight 16-bit values: alpha multiplier,
// alpha offset, then red, green and blue the same way (multipliers 8.8).
// 1 without the clip's display part, else 0.
int32_t GetColorTransform(PlayerCoreHandle* handle, SpriteInstance* clip, int16_t out[8]);
// The same eight values given as four words (multiplier in the low half).
int32_t SetColorTransform(PlayerCoreHandle* handle, SpriteInstance* clip, const uint32_t words[4]);
// A display property of the clip by number as a number: 0, or 1 without a
// core or clip (out 0).
int32_t GetDisplayProperty(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t number, double* out);
// Sets a display property by number; the pairs 26 (x, y), 27 (scales) and
// 28 (width, height) take extra as their second value. 0 set, 1 refused.
int32_t SetDisplayProperty(PlayerCoreHandle* handle, SpriteInstance* clip, int32_t number, double value,
                           double extra);
// Drops the renderer's cached data of a kind (0 meshes, 1 gradient ramps)
// that the current frame does not use; the number of items dropped, -1
// for another kind or without a core.
int32_t PurgeCache(PlayerCoreHandle* handle, uint32_t kind);
// Deletes the member named by the last name from the object reached from
// the global object through the others; every member on the path must hold
// an object. True when deleted.
bool DeletePath(PlayerCoreHandle* handle, uint32_t count, const char* const* names);

// Replaces the string setting with a copy of the UTF-8 text (null clears
// it); false when refused (inside a call) or out of memory, the old text
// kept then.
bool SetStringSetting(PlayerCoreHandle* handle, const char* text);
// Stores the word setting; false when refused.
bool SetHookSetting(PlayerCoreHandle* handle, uintptr_t value);
// The player's quality level 0-7 is the set of anti-aliasing fringes the
// renderer draws: bit 0 bitmap and gradient fills of simple meshes, bit 1
// their solid fills, bit 2 every other mesh. Higher bits are ignored. A
// change redraws the stage; false without a live player.
bool SetQuality(PlayerCoreHandle* handle, uint32_t level);

// The value of a queued variable set: a boolean, a number or UTF-16 text.
struct QueuedValue {
  enum Kind : uint8_t { kBoolean, kNumber, kString };
  Kind kind = kNumber;
  bool flag = false;
  double number = 0.0;
  const char16_t* text = nullptr;
};
// Sets the variable on the clip at the UTF-8 target path (null: the root
// clip) once the core is between frames: at once when no core call runs,
// else queued for the next drain of the event queue. The target is
// resolved when the set runs, and a target gone by then is skipped. Option
// 1 sets the member with flag 0x10000. True when run or queued; false
// without a root clip, name or value text, or when out of memory.
bool QueueSetVariable(PlayerCoreHandle* handle, const char* target, const char16_t* name, const QueuedValue& value,
                      uint32_t options);

}  // namespace PlayerCoreApi
}  // namespace plyx
