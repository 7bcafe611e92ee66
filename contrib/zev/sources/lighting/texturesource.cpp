#include "lighting/texturesource.h"

namespace zev {

void RequestTexture(TextureSourceInterface* source, big::Key key, Texture** holder) {
  if (key == big::InvalidKey) return;  // nothing named: the holder stays as it is
  // A holder that already refers to a texture gives it up first, so that a
  // second load of the same record does not leak the first one's reference.
  ReleaseTexture(source, holder);
  if (source) source->RequestLoad(key, holder);
}

void RegisterTexture(TextureSourceInterface* source, Texture* texture) {
  if (texture && source) source->Register(texture);
}

void ReleaseTexture(TextureSourceInterface* source, Texture** holder) {
  if (*holder && source) source->Release(*holder);
  *holder = nullptr;
}

void AssignTexture(TextureSourceInterface* source, Texture** holder, Texture* texture) {
  if (*holder == texture) return;
  if (texture && source) source->AddRef(texture);
  ReleaseTexture(source, holder);
  *holder = texture;
}

void AdoptTextureSource(TextureSourceInterface** own, TextureSourceInterface* other,
                        std::initializer_list<Texture**> holders) {
  if (*own == other) return;
  for (Texture** holder : holders) ReleaseTexture(*own, holder);
  *own = other;
}


}  // namespace zev
