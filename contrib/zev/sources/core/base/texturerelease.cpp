#include "core/base/texturerelease.h"

#include "core/base/fonttable.h"
#include "core/base/texture.h"
#include "kernel/big/preloader.h"

namespace {

// True when the preloader lets the caller free the object.
bool LastReference(void* object) { return !loa::g_pInterface || loa::g_pInterface->Release(object); }

}  // namespace

namespace TextureResources {

void ReleaseFont(FontTable* font) {
  if (font && LastReference(font)) delete font;
}

void ReleaseImage(uint8_t* image) {
  if (image && LastReference(image)) ScriptImage::Free(image);
}

void ReleaseMipTable(TextureMipTable* table) {
  if (!table || !LastReference(table)) return;
  table->FreeLevels();
  delete table;
}

}  // namespace TextureResources
