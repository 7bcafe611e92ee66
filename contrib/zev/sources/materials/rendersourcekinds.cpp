#include "materials/rendersourcekinds.h"

#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "core/base/texture.h"
#include "core/base/texturerendersource.h"

namespace zev {

namespace {

TextureRenderSource* s_RenderSourcePrototypes[kSourceKinds] = {};

bool RenderSourceFail(const char* kind) {
  APP_Log("Texture render source damaged: %s", kind);
  return false;
}

}  // namespace

void SetRenderSourcePrototype(uint32_t kind, TextureRenderSource* prototype) {
  if (kind >= kSourceKinds) {
    delete prototype;
    return;
  }
  delete s_RenderSourcePrototypes[kind];
  s_RenderSourcePrototypes[kind] = prototype;
}

void DestroyRenderSourcePrototypes() {
  for (TextureRenderSource*& prototype : s_RenderSourcePrototypes) {
    delete prototype;
    prototype = nullptr;
  }
}

TextureRenderSource* GetRenderSourcePrototype(uint32_t kind) {
  return kind < kSourceKinds ? s_RenderSourcePrototypes[kind] : nullptr;
}

bool LoadRenderSource(Texture* texture, StreamReader& reader) {
  SettingsReader in(reader);
  uint32_t kind = in.U32("render source kind");
  if (!in.Ok() || !texture) return RenderSourceFail("kind cut short");
  TextureRenderSource* prototype = GetRenderSourcePrototype(kind);
  const bool withParameters = prototype != nullptr && kind != kSourceNone;
  if (!withParameters) {
    kind = kSourceViewPoint;
    prototype = GetRenderSourcePrototype(kind);
  }
  if (texture->m_generator) texture->m_generator->kind = kind;
  TextureRenderSource* source = prototype ? prototype->Create(texture) : nullptr;
  if (!source) return true;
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
