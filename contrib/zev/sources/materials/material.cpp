#include "materials/material.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "kernel/big/preloader.h"
#include "materials/materiallist.h"
#include "materials/drawhelpers.h"

namespace {

// The render-state command a material adds to its programs.
struct RenderStateCommand {
  uint32_t header;
  uint32_t value;
};

}  // namespace

Material::~Material() {
  if (linkedList) linkedList->Release();
  std::free(name);
}

uint32_t Material::AccessProperty(void*) { return 0; }

void Material::Destroy(bool) {
  FreePrograms();
  delete this;
}

uint32_t Material::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                               uint32_t* outFlags) {
  EnsurePrograms(frameClock);
  uint32_t written = 0;
  for (uint32_t i = 0; i < kProgramCount; ++i) {
    if (!programs[i]) continue;
    outPrograms[i] = programs[i];
    outFlags[i] = renderFlags;
    ++written;
  }
  return written;
}

uint32_t Material::EnsurePrograms(const zev::FrameClock& frameClock) {
  if (programs[0] && programGeneration == zev::GetShaderGeneration()) return 0;
  BuildPrograms(frameClock.context);
  buildFrame = frameClock.number;
  return 1;
}

void Material::FreePrograms() {
  for (zev::DrawMaterial*& program : programs) {
    if (program) program->Release();
    program = nullptr;
  }
  programGeneration = 0;
}

void Material::GetTextureStages(uint8_t stages[8]) { std::memset(stages, 0xFF, 8); }

void Material::InvalidatePrograms() {
  for (zev::DrawMaterial* program : programs) {
    if (program) program->Invalidate();
  }
  programGeneration = 0;
}

Material* Material::Clone(bool addReferences) const {
  Material* copy = GetTemplate().Create();
  if (!copy) return nullptr;
  if (!copy->CopyFrom(*this, addReferences)) {
    copy->Destroy(false);
    return nullptr;
  }
  return copy;
}

uint32_t Material::CopyFrom(const Material& source, bool addReferences) {
  if (std::strcmp(GetTemplate().GetClassName(), source.GetTemplate().GetClassName()) != 0) return 0;
  CopyBase(source);
  if (addReferences) AddResourceReferences();
  return 1;
}

void Material::CopyBase(const Material& source) {
  FreePrograms();
  flags = source.flags;
  dirty = source.dirty;
  renderFlags = source.renderFlags;
  fileWord = source.fileWord;
  renderStateValue = source.renderStateValue;
  mp_RendererSettings = source.mp_RendererSettings;
  mp_TextureSource = source.mp_TextureSource;
  // The copy has no name of its own.
  std::free(name);
  name = nullptr;
  SetLinkedList(source.linkedList);
  buildFrame = source.buildFrame;
  spare[0] = source.spare[0];
  spare[1] = source.spare[1];
  programOverride = source.programOverride;
  // The owner stays: a copy made by Clone gets its owner from whoever places
  // it, and a material refreshed in place still belongs to its own entry.
}

void Material::AddResourceReferences() {
  MaterialResourceList list;
  CollectResources(&list);
  if (!loa::g_pInterface) return;
  for (uint32_t i = 0; i < list.count; ++i) loa::g_pInterface->AddRef(list.items[i]);
}

void Material::SetName(const char* text, uint32_t length) {
  std::free(name);
  name = nullptr;
  if (!text || !length) return;
  name = static_cast<char*>(std::malloc(length + 1));
  if (!name) return;
  std::memcpy(name, text, length);
  name[length] = 0;
}

void Material::SetLinkedList(MaterialList* list) {
  if (list == linkedList) return;
  MaterialList::AddRef(list);
  if (linkedList) linkedList->Release();
  linkedList = list;
}

void Material::StoreProgram(uint32_t index, zev::DrawMaterial* block) {
  // The block comes from DrawMaterial::Acquire with the previous program: it
  // is that program reused in place, or a new block after Acquire released
  // the previous one. Either way the material now holds exactly this one.
  if (index >= kProgramCount) {
    if (block) block->Release();
    return;
  }
  programs[index] = block;
}

void Material::PrepareMaterialRecord(zev::DrawMaterial* program) {
  AlphaTestInfo alpha;
  GetAlphaTestInfo(&alpha);
  if (alpha.texture) program->mu8_Flags |= zev::DrawMaterial::kAlphaTested;
  // The alpha-test texture goes with the program so that depth and shadow
  // passes can test against it.
  zev::ApplyAnimationRecord(program, alpha);
  if (flags & kFlagDisabled)
    program->mu8_Flags &= static_cast<uint8_t>(~zev::DrawMaterial::kDrawable);
  else
    program->mu8_Flags |= zev::DrawMaterial::kDrawable;
  if (renderStateValue != kNoRenderState) {
    const RenderStateCommand command = {zev::DrawCommandStream::MakeHeader(kRenderStateKind, 8, false),
                                        renderStateValue};
    program->AddCommand(&command);
  }
}

void Material::StampPrograms() { programGeneration = zev::GetShaderGeneration(); }
