/*
 * Turns a resource key into a texture, mip table, font table or script image when the preloader
 * calls back. Textures and their pixel data go through OpenPayload, which checks the header before
 * anything is allocated, while fonts and images open the resource directly. Per-request input
 * comes from the request's user argument.
 */
#include "materials/textureresource.h"

#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "core/base/fonttable.h"
#include "materials/openresource.h"
#include "core/base/texture.h"
#include "materials/textureload.h"

namespace {

// The payload of a resource read with its header (reference table
// skipped); Ok() is false when the key cannot be opened, the header is
// refused or the payload is empty.
class OpenPayload {
 public:
  explicit OpenPayload(big::Key key)
      : m_Resource(key), m_Reader(m_Resource.Stream(), false), m_Header(true),
        mb_Ok(m_Resource.Stream() && m_Header.Read(m_Reader) && m_Header.GetPayloadSize() != 0) {}
  bool Ok() const { return mb_Ok; }
  StreamReader& Reader() { return m_Reader; }
  uint32_t Version() const { return m_Header.GetVersion(); }

 private:
  // Declaration order matters: the reader is built on the resource's stream, and mb_Ok is computed
  // last by reading the header through that reader.
  OpenResource m_Resource;
  StreamReader m_Reader;
  big::FileHeader m_Header;
  bool mb_Ok;
};

}  // namespace

void* TextureResource_Load(const big::Key* key) {
  OpenPayload payload(*key);
  if (!payload.Ok()) return nullptr;
  Texture* texture = new (std::nothrow) Texture;
  if (!texture) return nullptr;
  const auto* prototypes =
      reinterpret_cast<const zev::RenderSourcePrototypes*>(loa::Request::FromKey(key)->m_UserArgument);
  if (!TextureResources::LoadTexture(texture, payload.Reader(), payload.Version(), prototypes)) {
    APP_Log("Texture 0x%08X not loaded", *key);
    texture->Destroy();
    return nullptr;
  }
  // The request is given the address of m_font inside this texture, so it is made only once
  // loading can no longer fail and destroy the texture.
  if (texture->m_fontKey != 0 && loa::g_pInterface) {
    loa::g_pInterface->RequestLoad(texture->m_fontKey, reinterpret_cast<void**>(&texture->m_font), FontResource_Load, 0,
                                   0, false, *key);
  }
  return texture;
}

void* TextureDataResource_Load(const big::Key* key) {
  auto* texture = reinterpret_cast<Texture*>(loa::Request::FromKey(key)->m_UserArgument);
  if (!texture) return nullptr;
  OpenPayload payload(*key);
  if (!payload.Ok()) return nullptr;
  auto* table = new (std::nothrow) TextureMipTable;
  if (!table) return nullptr;
  // m_mipSkip is read when this callback runs, not when the data was requested, so a skip changed
  // in between still takes effect.
  if (!TextureResources::LoadMipTable(table, payload.Reader(), texture->m_mipSkip)) {
    APP_Log("Texture data 0x%08X not loaded", *key);
    delete table;
    return nullptr;
  }
  return table;
}

void* FontResource_Load(const big::Key* key) {
  OpenResource resource(*key);
  if (!resource.Stream()) return nullptr;
  StreamReader reader(resource.Stream(), false);
  big::FileHeader header;
  if (!header.Read(reader)) return nullptr;
  return FontTable::Load(reader, header.GetPayloadSize());
}

void* ImageResource_Load(const big::Key* key) {
  OpenResource resource(*key);
  return resource.Stream() ? ScriptImage::Load(*resource.Stream()) : nullptr;
}
