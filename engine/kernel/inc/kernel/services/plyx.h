#pragma once
// Services of the vector-animation player (its movie manager) that the
// player facade, the frame and the player advance job call. Bound by the
// application shell from the implementation "plyx::Services"; null while
// absent. Players are addressed by their slot in the movie manager, movies
// by movie index, elements by (player, element) index; an operation on a
// missing player or element does nothing and answers 0.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace Plyx {
class MovieManager;
}

namespace plyx {

// The player library's player object (opaque here).
class PlyxApiPlayer;

// Element operations of the facade (24 to 39), by their facade number.
// Setters take their floats (a flag where one is named); getters fill up
// to two floats.
enum ElementOperation : uint32_t {
  kSetWorldPosition = 24,  // a world point (3) projected into the player's view
  kSetPosition = 25,       // x, y in pixels
  kSetScale = 26,          // x, y factors
  kSetSize = 27,           // width, height in pixels
  kSetRotationDegrees = 28,
  kSetAlpha = 29,    // 0 to 1
  kSetVisible = 30,  // non-zero shows
  kGotoFrame = 33,   // frame from 1; the flag plays
  kGotoLabel = 34,   // needs a text: answers 0 through the float form
  kIsVisible = 35,
  kIsValid = 36,
  kGetPosition = 37,
  kGetScale = 38,
  kGetSize = 39,
};

class ServicesInterface : public com::Component {
 public:
  // Players by their slot in the manager's player table.
  virtual bool HasPlayer(uint32_t player) = 0;
  // The movie's event function with UTF-16 arguments: the library's code
  // (negative when refused); -1 without that player.
  virtual int32_t CallEvent(uint32_t player, const char16_t* name, uint32_t count,
                            const char16_t* const* arguments) = 0;
  // Clears (blocked) or sets the input bit 0x10 of every movie entry.
  virtual void SetInputBlocked(bool blocked) = 0;
  virtual uint32_t InputDeviceCall(uint32_t player, uint32_t device) = 0;
  virtual void SetPlayerFlags(uint32_t player, uint32_t bits, bool on) = 0;
  virtual uint32_t GetPlayerFlags(uint32_t player) = 0;
  // Current flags of the movie entry the player plays (0 without one).
  virtual void SetPlayerMovieFlags(uint32_t player, uint32_t bits, bool on) = 0;
  virtual uint32_t GetPlayerMovieFlags(uint32_t player) = 0;
  // The player's handle of the player library, or null.
  virtual PlyxApiPlayer* GetApiPlayer(uint32_t player) = 0;
  virtual int32_t GetMovieIndexFromKey(big::Key key) = 0;
  // Attaches the loaded movie of that index: 1 when it was attached, 0
  // when it already was or either is missing.
  virtual uint32_t SetPlayerMovie(uint32_t player, uint32_t movie) = 0;
  virtual void SetParameter(uint32_t player, uint32_t value) = 0;
  virtual void SetOption(uint32_t player, uint32_t flag) = 0;
  // Drops the player's cached render data of that kind (0 or 1).
  virtual void PurgeCache(uint32_t player, uint32_t kind) = 0;
  // The element of that name, created when needed; -1 on failure.
  virtual int32_t FindOrCreateElement(uint32_t player, const char* name) = 0;
  virtual void DeleteElement(uint32_t player, int32_t element) = 0;
  virtual bool HasElement(uint32_t player, int32_t element) = 0;
  // Setters of up to three floats, and getters of up to two.
  virtual void SetElementValues(uint32_t player, int32_t element, uint32_t operation, const float* values,
                                uint32_t count, uint32_t flag) = 0;
  virtual void SetElementText(uint32_t player, int32_t element, const char16_t* text) = 0;
  virtual uint32_t GetElementValues(uint32_t player, int32_t element, uint32_t operation, float* values) = 0;
  // The player's frame entry (time in microseconds, run as a job).
  virtual uint32_t UpdateFrame(uint32_t microseconds, bool asJob) = 0;
  virtual bool Exists() = 0;
  // The movie manager that the player advance job advances (null when there
  // is none) and its advance by the frame time in seconds. The job calls
  // both on a worker thread, with the interface its queuing thread resolved
  // (anim::InitPlayerAdvanceJob).
  virtual Plyx::MovieManager* GetMovieManager() = 0;
  virtual void AdvanceMovieManager(Plyx::MovieManager* manager, float frameTime) = 0;

  // The renderer's side, on the render thread: the player pass advances the
  // movies that run on that thread, then draws the players shown on
  // textures; a resize of the back buffer resizes every player; the
  // renderer's host going away takes the manager with it.
  virtual void AdvanceRenderThreadMovies(uint32_t microseconds) = 0;
  virtual void RenderTexturePlayers() = 0;
  virtual void OnDisplayResize() = 0;
  // 1 when the movie of the player in that slot clears its area with its
  // background colour first, else 0 (also for an empty slot).
  virtual uint32_t PlayerMovieDrawsBackground(uint32_t slot) = 0;
  virtual void Destroy() = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace plyx
