/*
 * Holds one prototype per source kind and, while a texture loads, turns the stored kind number
 * into a source made for that texture. LoadRenderSource looks the prototype up, has it create the
 * source, lets that read its parameters and hands it to the texture's generator block. With no
 * block to own it, the source is dropped and the load still succeeds.
 */
#include "materials/rendersourcekinds.h"

#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "core/base/texture.h"
#include "core/base/texturerendersource.h"

namespace zev {

namespace {

bool RenderSourceFail(const char* kind) {
  APP_Log("Texture render source damaged: %s", kind);
  return false;
}

}  // namespace

void RenderSourcePrototypes::Set(uint32_t kind, TextureRenderSource* prototype) {
  if (kind >= kSourceKinds) {
    delete prototype;
    return;
  }
  delete mp_Prototypes[kind];
  mp_Prototypes[kind] = prototype;
}

void RenderSourcePrototypes::Clear() {
  for (TextureRenderSource*& prototype : mp_Prototypes) {
    delete prototype;
    prototype = nullptr;
  }
}

bool LoadRenderSource(Texture* texture, StreamReader& reader, const RenderSourcePrototypes* prototypes) {
  SettingsReader in(reader);
  uint32_t kind = in.U32("render source kind");
  if (!in.Ok() || !texture) return RenderSourceFail("kind cut short");
  TextureRenderSource* prototype = prototypes ? prototypes->Get(kind) : nullptr;
  const bool withParameters = prototype != nullptr && kind != kSourceNone;
  // Kind 0, a number outside the table and an empty slot all become kind 2, and no parameters are
  // read from the stream for them.
  if (!withParameters) {
    kind = kSourceViewPoint;
    prototype = prototypes ? prototypes->Get(kind) : nullptr;
  }
  if (texture->m_generator) texture->m_generator->kind = kind;
  TextureRenderSource* source = prototype ? prototype->Create(texture) : nullptr;
  if (!source) return true;
  // Loading comes before attaching, so a damaged source can be deleted while nothing points to it.
  if (withParameters && !source->Load(reader)) {
    source->Release();
    delete source;
    return RenderSourceFail(prototype->GetName());
  }
  if (texture->m_generator) {
    texture->m_generator->generator = source;
  } else {
    source->Release();
    delete source;
    return true;
  }
  texture->m_flags |= source->GetFlags();
  return true;
}

}  // namespace zev
