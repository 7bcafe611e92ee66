#pragma once
// The movie manager as the renderer reaches it (the kernel's player
// services, bound by name): a neutral stand-in that records the render
// thread's calls and answers the background question, bound for the life
// of the object and the previous binding restored after.
#include <cstdint>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"

namespace zevtest {

class PlyxServicesFake : public ksvc::PlyxStub {
 public:
  PlyxServicesFake() : mp_Previous(plyx::g_pServices.Get()) { plyx::g_pServices.Set(this); }
  ~PlyxServicesFake() override { plyx::g_pServices.Set(mp_Previous); }
  PlyxServicesFake(const PlyxServicesFake&) = delete;
  PlyxServicesFake& operator=(const PlyxServicesFake&) = delete;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  bool Exists() override { return mb_Exists; }
  void AdvanceRenderThreadMovies(uint32_t microseconds) override { m_Advances.push_back(microseconds); }
  void RenderTexturePlayers() override { ++mu32_TextureRenders; }
  void OnDisplayResize() override { ++mu32_Resizes; }
  uint32_t PlayerMovieDrawsBackground(uint32_t slot) override {
    m_BackgroundSlots.push_back(slot);
    return mb_Background ? 1 : 0;
  }

  std::vector<uint32_t> m_Advances;
  uint32_t mu32_TextureRenders = 0;
  uint32_t mu32_Resizes = 0;
  std::vector<uint32_t> m_BackgroundSlots;
  bool mb_Background = true;
  bool mb_Exists = true;

 private:
  plyx::ServicesInterface* mp_Previous;
};

}  // namespace zevtest
