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

  bool HasMovie(uint32_t movie) override;
  int32_t CallMovie(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  void SetSecondListPaused(bool) override {}
  uint32_t InputDeviceCall(uint32_t, uint32_t) override { return 0; }
  // Current flags of a movie entry.
  void SetMovieFlags(uint32_t movie, uint32_t bits, bool on) override;
  uint32_t GetMovieFlags(uint32_t movie) override;
  // Flags of a player.
  void SetDisplayFlags(uint32_t player, uint32_t bits, bool on) override;
  uint32_t GetDisplayFlags(uint32_t player) override;
  void* GetMainObject(uint32_t) override { return nullptr; }
  int32_t GetMovieIndexFromKey(big::Key key) override;
  void AttachEntry(uint32_t, uint32_t) override {}
  void SetMovieValue(uint32_t, uint32_t) override {}
  void PassArgument(uint32_t, uint32_t) override {}
  void CallChannel(uint32_t, uint32_t) override {}
  int32_t FindOrCreateElement(uint32_t, const char*) override { return -1; }
  void DeleteElement(uint32_t, int32_t) override {}
  bool HasElement(uint32_t, int32_t) override { return false; }
  void SetElementValues(uint32_t, int32_t, uint32_t, const float*, uint32_t, uint32_t) override {}
  void SetElementText(uint32_t, int32_t, const char16_t*) override {}
  uint32_t GetElementValues(uint32_t, int32_t, uint32_t, float*) override { return 0; }
  uint32_t UpdateFrame(uint32_t microseconds, bool asJob) override;
  bool Exists() override;
  void* GetMovieManager() override;
  void AdvanceMovieManager(void* manager, float frameTime) override;
  void AdvanceRenderThreadMovies(uint32_t microseconds) override;
  void RenderTexturePlayers() override;
  void OnDisplayResize() override;
  uint32_t PlayerMovieDrawsBackground(uint32_t slot) override;
  void Destroy() override;
};
extern com::ClassDescriptor g_PlyxServicesDescriptor;

}  // namespace ui
