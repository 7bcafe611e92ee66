#pragma once
// The slot through which settings records reach textures. The texture code
// installs an implementation when it starts; until then (a null slot) every
// texture a record names is absent and registration does nothing.
#include <initializer_list>

#include "kernel/big/key.h"

class Texture;

namespace zev {

class TextureSourceInterface {
 public:
  virtual ~TextureSourceInterface() = default;
  // Asks for the texture resource of the key; the holder is filled when the
  // texture is loaded, possibly before the call returns.
  virtual void RequestLoad(big::Key key, Texture** holder) = 0;
  // The texture registry: makes the texture available to the device, and
  // drops one reference (destroying the texture on the last one).
  virtual void Register(Texture* texture) = 0;
  virtual void Release(Texture* texture) = 0;
  // One more reference to a texture that is already loaded.
  virtual void AddRef(Texture* texture) = 0;
};

// The installed source, or null.
TextureSourceInterface* GetTextureSource();
// Installs a source (null removes it) and returns the previous one, so that
// whoever installs one can restore what was there.
TextureSourceInterface* SetTextureSource(TextureSourceInterface* source);

// Holder helpers; each does nothing without a source or a texture. The
// forms taking a source use that one (materials use the source they were
// loaded with); the others use the installed one.
void RequestTexture(TextureSourceInterface* source, big::Key key, Texture** holder);
void RegisterTexture(TextureSourceInterface* source, Texture* texture);
void ReleaseTexture(TextureSourceInterface* source, Texture** holder);
void AssignTexture(TextureSourceInterface* source, Texture** holder, Texture* texture);
// A record that holds textures from *own and is to hold them from another
// source: when the two differ, the holders given go back to *own (and are
// cleared) before *own becomes the other one.
void AdoptTextureSource(TextureSourceInterface** own, TextureSourceInterface* other,
                        std::initializer_list<Texture**> holders);
void RequestTexture(big::Key key, Texture** holder);
void RegisterTexture(Texture* texture);
// Drops the holder's reference and clears the holder.
void ReleaseTexture(Texture** holder);
// Points the holder at another texture: the new one gains a reference, the
// old one loses one. Nothing happens when both are the same.
void AssignTexture(Texture** holder, Texture* texture);

}  // namespace zev
