#pragma once
// Services of the vector-animation player (its movie manager) that the
// player facade, the frame and the player advance job call. Bound by the
// application shell from the implementation "plyx::Services"; null while
// absent. Movies are addressed by index in the movie manager, elements by
// (movie, element) index; an operation on a missing movie or element does
// nothing and answers 0.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace plyx {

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
  virtual bool HasMovie(uint32_t movie) = 0;
  virtual int32_t CallMovie(uint32_t movie, uint32_t call, uint32_t a, uint32_t b) = 0;
  // Sets (pause) or clears bit 0x10 of every entry of the second list.
  virtual void SetSecondListPaused(bool paused) = 0;
  virtual uint32_t InputDeviceCall(uint32_t movie, uint32_t device) = 0;
  virtual void SetMovieFlags(uint32_t movie, uint32_t bits, bool on) = 0;
  virtual uint32_t GetMovieFlags(uint32_t movie) = 0;
  virtual void SetDisplayFlags(uint32_t movie, uint32_t bits, bool on) = 0;
  virtual uint32_t GetDisplayFlags(uint32_t movie) = 0;
  virtual void* GetMainObject(uint32_t movie) = 0;
  virtual int32_t GetMovieIndexFromKey(big::Key key) = 0;
  virtual void AttachEntry(uint32_t movie, uint32_t entry) = 0;
  virtual void SetMovieValue(uint32_t movie, uint32_t value) = 0;
  virtual void PassArgument(uint32_t movie, uint32_t argument) = 0;
  virtual void CallChannel(uint32_t movie, uint32_t channel) = 0;
  // The element of that name, created when needed; -1 on failure.
  virtual int32_t FindOrCreateElement(uint32_t movie, const char* name) = 0;
  virtual void DeleteElement(uint32_t movie, int32_t element) = 0;
  virtual bool HasElement(uint32_t movie, int32_t element) = 0;
  // Setters of up to three floats, and getters of up to two.
  virtual void SetElementValues(uint32_t movie, int32_t element, uint32_t operation, const float* values,
                                uint32_t count, uint32_t flag) = 0;
  virtual void SetElementText(uint32_t movie, int32_t element, const char16_t* text) = 0;
  virtual uint32_t GetElementValues(uint32_t movie, int32_t element, uint32_t operation, float* values) = 0;
  // The player's frame entry (time in microseconds, run as a job).
  virtual uint32_t UpdateFrame(uint32_t microseconds, bool asJob) = 0;
  virtual bool Exists() = 0;
  // The movie manager that the player advance job advances (null when there
  // is none) and its advance by the frame time in seconds. The job calls
  // both on a worker thread, with the interface its queuing thread resolved
  // (anim::InitPlayerAdvanceJob).
  virtual void* GetMovieManager() = 0;
  virtual void AdvanceMovieManager(void* manager, float frameTime) = 0;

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
