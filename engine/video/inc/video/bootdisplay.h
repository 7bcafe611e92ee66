#pragma once
// What the boot sequence shows, over the renderer's services and the video
// manager: its videos play in the manager's first screen slot (in place of
// the view's scene), its pictures are screen images of the 2D renderer.
// The video manager makes it and binds it under
// "bootEnvironment::DisplayInterface" as "vip::BootDisplay" while it lives
// (BindBootDisplay), so that the display works that manager's screen slots.
// The sequence calls it from its own thread: every change of what the
// render thread reads (screen slots, images) is made under the renderer's
// frame mutex.
#include <cstdint>

#include "storage/boot/bootdisplay.h"

class Texture;

namespace vip {

class Manager;

class BootDisplay final : public bootEnvironment::DisplayInterface {
 public:
  explicit BootDisplay(Manager& manager) : m_Manager(manager) {}
  ~BootDisplay() override;
  BootDisplay(const BootDisplay&) = delete;
  BootDisplay& operator=(const BootDisplay&) = delete;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<bootEnvironment::DisplayInterface>(this, id);
  }

  void RequestVideo(big::Key key, void** out) override;
  void RequestTexture(big::Key key, void** out) override;
  void RegisterTexture(void* texture) override;
  void UpdateTextures() override;
  void ReleaseTexture(void* texture) override;
  void PlayVideo(void* video, big::Key key) override;
  bool IsVideoPlaying(void* video) override;
  bool IsVideoFinished(void* video) override;
  void StopVideo(void* video) override;
  void Lock() override;
  void Unlock() override;
  void Clear2DList() override;
  void Add2DQuad(void* texture, float x, float y, float width, float height, uint32_t color) override;
  void Remove2DTexture(void* texture) override;
  void GetScreenSize(uint32_t* width, uint32_t* height) override;

  // The opaque black texture drawn behind a picture; null until the first
  // picture asks for it (or without a device).
  Texture* GetBackground() const { return mp_Background; }

 private:
  Manager& m_Manager;
  Texture* mp_Background = nullptr;
};

// Made by its manager only: the descriptor has no factory, so binding it by
// name binds nothing.
extern com::ClassDescriptor g_BootDisplayDescriptor;

// Binds a display over the manager unless one is bound; the unbinding
// deletes it.
void BindBootDisplay(Manager& manager);
void UnbindBootDisplay();

}  // namespace vip
