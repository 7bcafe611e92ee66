#pragma once
// The player library's public API: the library's lifetime and the player
// handle. Every handle operation takes its player's lock, calls the
// implementation and answers a result code; a handle made while the
// library was not started has no player and answers -13.
#include <cstdint>

#include "plyx/host/playerimpl.h"

namespace plyx {

namespace PlyxLib {
// The first reference starts the library (-1 without memory callbacks);
// the last release stops it. Both take the library's global lock.
int32_t AddRef();
void Release();
}  // namespace PlyxLib

class PlyxApiPlayer;

// The playback control of one player; the one of a handle without player
// answers -13.
class PlyxApiPlayback {
 public:
  explicit PlyxApiPlayback(PlyxApiPlayer* player) : player_(player) {}
  // Resumes the movie and runs a zero-time advance (its code); -1 without
  // a movie.
  int32_t Play();
  int32_t Stop();

 private:
  PlyxApiPlayer* player_;
};

class PlyxApiPlayer : public PlyxPlayerOwner {
 public:
  PlyxApiPlayer();
  ~PlyxApiPlayer() override;
  PlyxApiPlayer(const PlyxApiPlayer&) = delete;
  PlyxApiPlayer& operator=(const PlyxApiPlayer&) = delete;

  // The stage size of a movie being loaded (width low, height high).
  void MovieSizeKnown(uint32_t packedSize) override { (void)packedSize; }
  PlyxApiPlayer* Handle() override { return this; }

  int32_t LoadFromMemory(const uint8_t* data, uint32_t size, uint32_t flag);
  // Why the last load failed, for the host's log: a static text, or null
  // when it did not fail. 0.
  int32_t GetLoadFailure(const char** reason);
  int32_t Unload();
  int32_t Advance(uint64_t microseconds, uint32_t mode, uint32_t count);
  int32_t Render();
  int32_t CallEvent(const char16_t* name, uint32_t count, const char16_t* const* arguments);
  int32_t SendKeyEvent(int32_t code, int32_t pressed, uint8_t modifiers);
  int32_t SendMouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks);
  int32_t SetHost(zev::PlyxHost* host);
  zev::PlyxHost* GetHost();
  int32_t SetViewportSize(uint16_t width, uint16_t height);
  int32_t GetViewportSize(uint16_t* width, uint16_t* height);
  int32_t SetQuality(uint32_t level);
  // The language name handed to each movie loaded later: -19 while a movie
  // is loaded or a URL load pends. The getter copies it, cut to fit and
  // zero-terminated, into out (empty when none) and answers its length.
  int32_t SetLanguage(const char* language);
  int32_t GetLanguage(char* out, uint32_t capacity);
  // The word handed to each movie loaded later.
  int32_t SetParameter(uint32_t value);
  int32_t GetParameter(uint32_t* value);
  // The capacities of the two resource caches (kind 0 or 1): -19 while a
  // movie is loaded, -1 for another kind (whose size reads as 0).
  int32_t SetMemorySize(uint32_t kind, uint32_t bytes);
  int32_t GetMemorySize(uint32_t kind, uint32_t* bytes);
  // The player's top-left corner in host coordinates.
  int32_t GetViewportPosition(int16_t* x, int16_t* y);
  // The services a movie's calls and localised texts reach; null restores
  // the default. 0.
  int32_t SetCallHandler(PlyxCallHandler* handler);
  int32_t SetTextProvider(PlyxTranslator* translator);
  // The bound translator (the default when none was set); null without a
  // player.
  PlyxTranslator* GetTextProvider();
  // The option byte, handed to each movie loaded later and to the current
  // one at once.
  int32_t SetOption(uint8_t flag);
  // The movie's background as red, green, blue and 255; -11 without movie.
  int32_t GetBackgroundColor(uint8_t rgba[4]);
  // Drops the movie's cached render data of a kind (0 meshes, 1 gradient
  // ramps) not in use: 0, -12 for another kind, -11 without movie.
  int32_t PurgeCache(uint32_t kind);
  // The player's further service: the sound service its movies play their
  // own sounds through; null without a player.
  PlyxSoundService* GetAuxService();
  // A flag kept for the embedding (the player has no heap of its own to
  // switch); 0.
  int32_t SetPrivateHeap(bool flag);
  int32_t HasPrivateHeap(bool* flag);
  PlyxApiPlayback& GetPlayback() { return playback_; }

  bool HasPlayer() const { return impl_ != nullptr; }
  // For the library's own tests and benchmarks: the implementation.
  PlyxApiPlayerImpl* Impl() const { return impl_; }

 private:
  // Runs op on the implementation under the player lock; -13 without one.
  template <typename Op>
  int32_t Locked(Op op);

  friend class PlyxApiPlayback;
  PlyxApiPlayerImpl* impl_ = nullptr;
  PlyxApiPlayback playback_{this};
};

class PlyxElementRecord;
class SpriteInstance;

// A named clip of a player's movie. The clip is looked up by its path at
// each operation, so a clip the movie removed answers -27, never a stale
// pointer. An element may outlive its player: it then answers -27 too.
class PlyxApiElement {
 public:
  static constexpr int32_t kInvalid = -27;
  static constexpr uint32_t kBlendModes = 14;

  // Empty for a player without implementation, a null or empty path.
  PlyxApiElement(PlyxApiPlayer& player, const char16_t* path);
  // An element for a record the caller holds (one more use).
  explicit PlyxApiElement(PlyxElementRecord* record);
  ~PlyxApiElement();
  PlyxApiElement(const PlyxApiElement&) = delete;
  PlyxApiElement& operator=(const PlyxApiElement&) = delete;

  bool IsValid();
  // Blend modes 0 "normal" to 13 "erase"; -12 for any other.
  int32_t SetBlendMode(uint32_t mode);
  // 0 to 1; -12 outside.
  int32_t SetAlpha(float alpha);
  // Pixels; scales as factors (1 is 100 %); degrees.
  int32_t GetPosition(float* x, float* y);
  int32_t SetX(float x);
  int32_t SetY(float y);
  int32_t SetPosition(float x, float y);
  int32_t GetScale(float* x, float* y);
  int32_t SetXScale(float x);
  int32_t SetYScale(float y);
  int32_t SetScale(float x, float y);
  int32_t SetRotation(float degrees);
  // The clip's width and height in pixels, as the movie measures them;
  // setting them scales the clip.
  int32_t GetSize(float* width, float* height);
  int32_t SetWidth(float width);
  int32_t SetHeight(float height);
  int32_t SetSize(float width, float height);
  int32_t GetVisible(bool* visible);
  int32_t SetVisible(bool visible);
  // Additive terms (1 is 255) and multipliers, red, green, blue, alpha.
  int32_t SetColorTransform(const float add[4], const float multiply[4]);
  int32_t GetColorTransform(float add[4], float multiply[4]);
  // Frames from 1; -1 outside the clip's timeline.
  int32_t GotoFrame(int32_t frame, bool play);
  // The frame named by a label or a target path with a frame ("a:intro",
  // "a:3") seen from this clip; -12 for a null label, -1 when it does not
  // resolve or lies outside the timeline.
  int32_t GotoLabel(const char16_t* label, bool play);
  // Calls the clip's script function with one argument; -12 for a null
  // name or text, -1 when the clip has no such function or the call is
  // refused.
  int32_t CallFunction(const char16_t* name, double argument);
  int32_t CallFunction(const char16_t* name, const char16_t* argument);
  int32_t CallFunction(const char16_t* name, bool argument);
  // Replaces the text of the element's text field (html for an html
  // field); -12 for a null text, -15 when the element is no text field.
  int32_t SetText(const char16_t* text);
  // The record behind the element, null for an empty one.
  PlyxElementRecord* Record() const { return record_; }
  // The name the movie gives a blend mode number, null for none.
  static const char* BlendModeName(uint32_t mode);

 private:
  // Runs op(clip) or op(clip, player) under the player lock; -27 without
  // a clip or once the player is gone.
  template <typename Op>
  int32_t WithClip(Op op);
  // A display property by number; the pairs (26 position, 27 scales, 28
  // size) take second as their y part and are set in one step.
  int32_t SetNumber(int32_t property, double value, double second = 0);
  // Calls with the argument set() stores into a script value.
  template <typename SetArgument>
  int32_t CallWith(const char16_t* name, SetArgument set);

  // Holds the player's lock and, through its own holder, the player.
  PlyxElementRecord* record_ = nullptr;
};

}  // namespace plyx
