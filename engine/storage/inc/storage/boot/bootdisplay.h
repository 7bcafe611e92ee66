#pragma once
// What the boot sequence needs of the renderer and its video player, as a
// component interface of this library that the renderer implements and
// binds by name ("bootEnvironment::DisplayInterface"). Unbound, the
// sequence has nothing to show: its video and picture steps end at once.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace bootEnvironment {

class DisplayInterface : public com::Component {
 public:
  // Queue the load of a video object or a picture texture of the key
  // through the preloader into *out (null when it fails).
  virtual void RequestVideo(big::Key key, void** out) = 0;
  virtual void RequestTexture(big::Key key, void** out) = 0;
  // Texture registry: a loaded picture is registered for drawing, and
  // released again when its step is over.
  virtual void RegisterTexture(void* texture) = 0;
  virtual void UpdateTextures() = 0;
  virtual void ReleaseTexture(void* texture) = 0;
  // Prepares the video object, opens the key's video in layer 0 of the
  // video manager when that layer is free, and starts it.
  virtual void PlayVideo(void* video, big::Key key) = 0;
  virtual bool IsVideoPlaying(void* video) = 0;
  virtual bool IsVideoFinished(void* video) = 0;
  // Stops the video and hands it to the video manager, which frees it.
  virtual void StopVideo(void* video) = 0;
  // The renderer frame lock, and the 2D draw list it protects.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Clear2DList() = 0;
  // A null texture is the renderer's background texture.
  virtual void Add2DQuad(void* texture, float x, float y, float width, float height, uint32_t color) = 0;
  virtual void Remove2DTexture(void* texture) = 0;
  virtual void GetScreenSize(uint32_t* width, uint32_t* height) = 0;
};
extern com::InterfacePointer<DisplayInterface> g_pDisplay;

}  // namespace bootEnvironment
