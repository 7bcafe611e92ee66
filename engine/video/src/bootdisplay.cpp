#include "video/bootdisplay.h"

#include "kernel/big/interface.h"
#include "kernel/mem/new.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/renderer/screen.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/textures.h"
#include "video/binkplayer.h"
#include "video/manager.h"
#include "video/videoobject.h"

namespace vip {

com::ClassDescriptor g_BootDisplayDescriptor{"vip::BootDisplay", nullptr, static_cast<uint32_t>(sizeof(BootDisplay)),
                                              nullptr, nullptr, nullptr};

com::ClassDescriptor* BootDisplay::GetClassDescriptor() const { return &g_BootDisplayDescriptor; }

namespace {

// The boot sequence keeps its objects as untyped words; they are the
// manager's video objects and the renderer's textures.
VideoObject* AsVideo(void* video) { return static_cast<VideoObject*>(static_cast<zev::VideoObject*>(video)); }

// Holds the renderer's frame mutex for a scope; recursive, so the sequence's
// own lock around a call nests.
class FrameLock {
 public:
  FrameLock() : mp_Render(renderer::g_pFrame.Get()) {
    if (mp_Render) mp_Render->Lock();
  }
  ~FrameLock() {
    if (mp_Render) mp_Render->Unlock();
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  renderer::FrameInterface* mp_Render;
};

}  // namespace

BootDisplay::~BootDisplay() {
  if (!mp_Background) return;
  Texture* holder = mp_Background;
  renderer::ScreenInterface* screen = renderer::g_pScreen.Get();
  renderer::TexturesInterface* textures = renderer::g_pTextures.Get();
  if (screen && textures) {
    FrameLock lock;
    screen->RemoveScreenImages(mp_Background);
    textures->ReleaseTexture(&holder);
  }
  mp_Background = nullptr;
}

void BootDisplay::RequestVideo(big::Key key, void** out) {
  if (!out) return;
  *out = nullptr;
  // A video that is not in the data is no video: its step ends at once
  // (the video loader would make an object for any key). A damaged entry
  // reads as size 0 too; either way the log says which clip was skipped.
  if (!big::g_pInterface || big::g_pInterface->GetFileSize(&key) == 0) {
    bink::LogVideoCannotOpen(key, nullptr);
    return;
  }
  // The load delivers into the sequence's word, which holds the video
  // object's pointer untyped.
  m_Manager.RequestVideo(key, reinterpret_cast<zev::VideoObject**>(out), VideoObject::kTypeScreen);
}

void BootDisplay::RequestTexture(big::Key key, void** out) {
  if (!out) return;
  *out = nullptr;
  // The boot step's word holds the texture untyped.
  if (renderer::TexturesInterface* r = renderer::g_pTextures.Get()) r->RequestTexture(key, reinterpret_cast<Texture**>(out));
}

void BootDisplay::RegisterTexture(void* texture) {
  if (renderer::TexturesInterface* r = renderer::g_pTextures.Get(); r && texture) r->RegisterTexture(static_cast<Texture*>(texture));
}

void BootDisplay::UpdateTextures() {
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->UpdateTextures();
}

void BootDisplay::ReleaseTexture(void* texture) {
  auto* holder = static_cast<Texture*>(texture);
  if (renderer::TexturesInterface* r = renderer::g_pTextures.Get(); r && texture) r->ReleaseTexture(&holder);
}

void BootDisplay::PlayVideo(void* video, big::Key) {
  VideoObject* v = AsVideo(video);
  if (!v) return;
  FrameLock lock;
  v->Open();
  if (!m_Manager.IsScreenSlotUsed(0)) m_Manager.AttachScreenVideo(v, 0);
  v->Start();
}

bool BootDisplay::IsVideoPlaying(void* video) {
  VideoObject* v = AsVideo(video);
  FrameLock lock;
  return v && v->IsPlaying();
}

bool BootDisplay::IsVideoFinished(void* video) {
  VideoObject* v = AsVideo(video);
  FrameLock lock;
  return !v || v->IsFinished();
}

void BootDisplay::StopVideo(void* video) {
  VideoObject* v = AsVideo(video);
  if (!v) return;
  FrameLock lock;
  v->RequestStop();
  m_Manager.DetachScreenVideo(v);
  m_Manager.ReleaseVideo(v);
}

void BootDisplay::Lock() {
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) r->Lock();
}

void BootDisplay::Unlock() {
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) r->Unlock();
}

void BootDisplay::Clear2DList() {
  if (renderer::ScreenInterface* r = renderer::g_pScreen.Get()) r->ClearScreenImages();
}

void BootDisplay::Add2DQuad(void* texture, float x, float y, float width, float height, uint32_t color) {
  renderer::ScreenInterface* screen = renderer::g_pScreen.Get();
  renderer::TexturesInterface* textures = renderer::g_pTextures.Get();
  if (!screen || !textures) return;
  if (!texture) {
    if (!mp_Background) {
      const uint32_t black = 0xFF000000u;
      mp_Background = textures->CreateTextureFromPixels(&black, 1, 1);
    }
    texture = mp_Background;
  }
  if (texture) screen->SetScreenImage(static_cast<Texture*>(texture), x, y, width, height, color);
}

void BootDisplay::Remove2DTexture(void* texture) {
  if (renderer::ScreenInterface* r = renderer::g_pScreen.Get(); r && texture) r->RemoveScreenImages(static_cast<Texture*>(texture));
}

void BootDisplay::GetScreenSize(uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) r->GetRenderSurfaceSize(width, height);
}

void BindBootDisplay(Manager& manager) {
  if (!g_BootDisplayDescriptor.m_Instance)
    com::Bind(g_BootDisplayDescriptor, mem::New<BootDisplay>(manager), "bootEnvironment::DisplayInterface");
}

void UnbindBootDisplay() {
  if (g_BootDisplayDescriptor.m_Instance) com::Unbind(g_BootDisplayDescriptor);
}

}  // namespace vip
