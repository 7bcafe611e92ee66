#pragma once
// How records reach textures: each holds the source it was loaded with
// (its renderer's build target's) and asks only that one. Without a source
// every texture a record names is absent and registration does nothing.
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

// Holder helpers; each does nothing without a source or a texture. Each
// record uses the source it was loaded with (its loader's build target's).
void RequestTexture(TextureSourceInterface* source, big::Key key, Texture** holder);
void RegisterTexture(TextureSourceInterface* source, Texture* texture);
// Drops the holder's reference and clears the holder.
void ReleaseTexture(TextureSourceInterface* source, Texture** holder);
// Points the holder at another texture: the new one gains a reference, the
// old one loses one. Nothing happens when both are the same.
void AssignTexture(TextureSourceInterface* source, Texture** holder, Texture* texture);
// A record that holds textures from *own and is to hold them from another
// source: when the two differ, the holders given go back to *own (and are
// cleared) before *own becomes the other one.
void AdoptTextureSource(TextureSourceInterface** own, TextureSourceInterface* other,
                        std::initializer_list<Texture**> holders);

}  // namespace zev
