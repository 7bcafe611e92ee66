#pragma once
// The renderer's services in the role of textures asked of the preloader,
// registered, made from pixels and given back.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class TexturesInterface {
 public:
  virtual ~TexturesInterface() = default;

  // A texture asked of the preloader with the renderer's texture loader
  // into the holder (the invalid key 0 asks for nothing), and the holder's
  // reference given back (the holder cleared).
  virtual void RequestTexture(uint32_t key, Texture** holder) = 0;
  virtual void ReleaseTexture(Texture** holder) = 0;
  // A texture that showed a render target's picture (a movie's target
  // shared with the texture its key names) takes its own pixels back: it
  // forgets the target's device texture and the registry loads its data
  // again. Nothing for a texture that shows no target.
  virtual void StopSharingRenderTarget(Texture* texture) = 0;
  // True when the texture has its device texture (it can be drawn).
  virtual bool IsTextureReady(const Texture* texture) = 0;
  // Puts the texture into the registry unless it is there; the registry's
  // update then provides its device texture.
  virtual void RegisterTexture(Texture* texture) = 0;
  // The texture's size in pixels; false without texture.
  virtual bool GetTextureSize(const Texture* texture, uint32_t* width, uint32_t* height) = 0;
  // A one-level texture of width x height pixels 0xAARRGGBB, top row first,
  // uploaded and not registered; null when none can be made. ReleaseTexture
  // gives it back.
  virtual Texture* CreateTextureFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height) = 0;

  // Gives back the render target a holder received from the renderer (the
  // holder is cleared); a holder that goes away first must do this.
  virtual void ReleaseRenderTarget(Texture** holder) = 0;
};
extern com::InterfacePointer<TexturesInterface> g_pTextures;

}  // namespace renderer
