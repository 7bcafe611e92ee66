#include "lighting/texturesource.h"

namespace zev {

namespace {
TextureSourceInterface* g_pTextureSource = nullptr;
}

TextureSourceInterface* GetTextureSource() { return g_pTextureSource; }

TextureSourceInterface* SetTextureSource(TextureSourceInterface* source) {
  TextureSourceInterface* previous = g_pTextureSource;
  g_pTextureSource = source;
  return previous;
}

void RequestTexture(big::Key key, Texture** holder) {
  if (key == big::InvalidKey) return;  // nothing named: the holder stays as it is
  // A holder that already refers to a texture gives it up first, so that a
  // second load of the same record does not leak the first one's reference.
  ReleaseTexture(holder);
  if (g_pTextureSource) g_pTextureSource->RequestLoad(key, holder);
}

void RegisterTexture(Texture* texture) {
  if (texture && g_pTextureSource) g_pTextureSource->Register(texture);
}

void ReleaseTexture(Texture** holder) {
  if (*holder && g_pTextureSource) g_pTextureSource->Release(*holder);
  *holder = nullptr;
}

void AssignTexture(Texture** holder, Texture* texture) {
  if (*holder == texture) return;
  if (texture && g_pTextureSource) g_pTextureSource->AddRef(texture);
  ReleaseTexture(holder);
  *holder = texture;
}

}  // namespace zev
