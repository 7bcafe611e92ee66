#include "video/bootdisplay.h"

#include "kernel/big/interface.h"
#include "kernel/mem/new.h"
#include "kernel/services/renderer.h"
#include "video/binkplayer.h"
#include "video/manager.h"
#include "video/videoobject.h"

namespace vip {

com::ClassDescriptor g_BootDisplayDescriptor{"vip::BootDisplay", nullptr, static_cast<uint32_t>(sizeof(BootDisplay)),
                                              nullptr, nullptr, nullptr};

com::ClassDescriptor* BootDisplay::GetClassDescriptor() const { return &g_BootDisplayDescriptor; }

namespace {

renderer::ServicesInterface* Render() { return renderer::g_pServices.Get(); }

// The boot sequence keeps its objects as untyped words; they are the
// manager's video objects and the renderer's textures.
VideoObject* AsVideo(void* video) { return static_cast<VideoObject*>(static_cast<zev::VideoObject*>(video)); }

// Holds the renderer's frame mutex for a scope; recursive, so the sequence's
// own lock around a call nests.
class FrameLock {
 public:
  FrameLock() : mp_Render(Render()) {
    if (mp_Render) mp_Render->Lock();
  }
  ~FrameLock() {
    if (mp_Render) mp_Render->Unlock();
  }
  FrameLock(const FrameLock&) = delete;
  FrameLock& operator=(const FrameLock&) = delete;

 private:
  renderer::ServicesInterface* mp_Render;
};

}  // namespace

BootDisplay::~BootDisplay() {
  if (!mp_Background) return;
  Texture* holder = mp_Background;
  if (renderer::ServicesInterface* r = Render()) {
    FrameLock lock;
    r->RemoveScreenImages(mp_Background);
    r->ReleaseTexture(&holder);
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
  if (renderer::ServicesInterface* r = Render()) r->RequestTexture(key, reinterpret_cast<Texture**>(out));
}

void BootDisplay::RegisterTexture(void* texture) {
  if (renderer::ServicesInterface* r = Render(); r && texture) r->RegisterTexture(static_cast<Texture*>(texture));
}

void BootDisplay::UpdateTextures() {
  if (renderer::ServicesInterface* r = Render()) r->UpdateTextures();
}

void BootDisplay::ReleaseTexture(void* texture) {
  auto* holder = static_cast<Texture*>(texture);
  if (renderer::ServicesInterface* r = Render(); r && texture) r->ReleaseTexture(&holder);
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
  if (renderer::ServicesInterface* r = Render()) r->Lock();
}

void BootDisplay::Unlock() {
  if (renderer::ServicesInterface* r = Render()) r->Unlock();
}

void BootDisplay::Clear2DList() {
  if (renderer::ServicesInterface* r = Render()) r->ClearScreenImages();
}

void BootDisplay::Add2DQuad(void* texture, float x, float y, float width, float height, uint32_t color) {
  renderer::ServicesInterface* r = Render();
  if (!r) return;
  if (!texture) {
    if (!mp_Background) {
      const uint32_t black = 0xFF000000u;
      mp_Background = r->CreateTextureFromPixels(&black, 1, 1);
    }
    texture = mp_Background;
  }
  if (texture) r->SetScreenImage(static_cast<Texture*>(texture), x, y, width, height, color);
}

void BootDisplay::Remove2DTexture(void* texture) {
  if (renderer::ServicesInterface* r = Render(); r && texture) r->RemoveScreenImages(static_cast<Texture*>(texture));
}

void BootDisplay::GetScreenSize(uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  if (renderer::ServicesInterface* r = Render()) r->GetRenderSurfaceSize(width, height);
}

void BindBootDisplay(Manager& manager) {
  if (!g_BootDisplayDescriptor.m_Instance)
    com::Bind(g_BootDisplayDescriptor, mem::New<BootDisplay>(manager), "bootEnvironment::DisplayInterface");
}

void UnbindBootDisplay() {
  if (g_BootDisplayDescriptor.m_Instance) com::Unbind(g_BootDisplayDescriptor);
}

}  // namespace vip
