#pragma once
// The movie manager as the kernel's "plyx::Services": what the player
// facade, the engine frame, the player advance job and the renderer ask of
// it. Movies are movie indexes, players player slots; a call on a missing
// manager, movie or player does nothing and answers 0 (-1 for an index).
#include "kernel/services/plyx.h"

namespace ui {

class PlyxServices final : public plyx::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<plyx::ServicesInterface>(this, id); }

  // Players by slot.
  bool HasPlayer(uint32_t player) override;
  int32_t CallEvent(uint32_t player, const char16_t* name, uint32_t count, const char16_t* const* arguments) override;
  void SetInputBlocked(bool blocked) override;
  uint32_t InputDeviceCall(uint32_t, uint32_t) override { return 0; }
  void SetPlayerFlags(uint32_t player, uint32_t bits, bool on) override;
  uint32_t GetPlayerFlags(uint32_t player) override;
  // Current flags of the entry of the player's movie.
  void SetPlayerMovieFlags(uint32_t player, uint32_t bits, bool on) override;
  uint32_t GetPlayerMovieFlags(uint32_t player) override;
  plyx::PlyxApiPlayer* GetApiPlayer(uint32_t player) override;
  int32_t GetMovieIndexFromKey(big::Key key) override;
  uint32_t SetPlayerMovie(uint32_t player, uint32_t movie) override;
  void SetParameter(uint32_t player, uint32_t value) override;
  void SetOption(uint32_t player, uint32_t flag) override;
  void PurgeCache(uint32_t player, uint32_t kind) override;
  // Elements by player slot and element index (the facade's 22-39). The
  // 8-bit path widens byte by byte; -1 for a missing player.
  int32_t FindOrCreateElement(uint32_t player, const char* name) override;
  void DeleteElement(uint32_t player, int32_t element) override;
  bool HasElement(uint32_t player, int32_t element) override;
  // Too few values for the operation, or an unknown one, change nothing.
  void SetElementValues(uint32_t player, int32_t element, uint32_t operation, const float* values, uint32_t count,
                        uint32_t flag) override;
  void SetElementText(uint32_t player, int32_t element, const char16_t* text) override;
  // 1 with the values written (visible as 1 or 0), 0 otherwise.
  uint32_t GetElementValues(uint32_t player, int32_t element, uint32_t operation, float* values) override;
  uint32_t UpdateFrame(uint32_t microseconds, bool asJob) override;
  bool Exists() override;
  Plyx::MovieManager* GetMovieManager() override;
  void AdvanceMovieManager(Plyx::MovieManager* manager, float frameTime) override;
  void AdvanceRenderThreadMovies(uint32_t microseconds) override;
  void RenderTexturePlayers() override;
  void OnDisplayResize() override;
  uint32_t PlayerMovieDrawsBackground(uint32_t slot) override;
  void Destroy() override;
};
extern com::ClassDescriptor g_PlyxServicesDescriptor;

}  // namespace ui
