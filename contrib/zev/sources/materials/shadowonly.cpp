/*
 * Keeps one program in both slots and offers it twice, under two flag masks, so a surface appears
 * only in the passes those flags admit. Load, CopyFrom and ResetParameters set m_ShadowMode, which
 * ComputeRenderFlags turns into renderFlags for GetPrograms and which decides whether
 * GetAlphaTestInfo hands out the texture. The slots hold separate references to the same program,
 * so BuildPrograms must give one back before it builds again.
 */
#include "materials/shadowonly.h"

#include <new>

#include "device/shadermanager.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"
#include "materials/uvmodifierstack.h"
#include "materials/drawhelpers.h"

ShadowOnlyTemplate g_ShadowOnlyTemplate;

Material* ShadowOnlyTemplate::Create() const { return new (std::nothrow) ShadowOnly; }

void ShadowOnly::ResetParameters() {
  m_ShadowMode = 0;
  m_TextureOn = 0;
  for (float& f : m_ExtraParams0) f = 1.0f;
}

void ShadowOnly::Reset() {
  ResetParameters();
  ResetPrograms();
}

void ShadowOnly::Destroy(bool releaseTextures) {
  if (releaseTextures) zev::ReleaseTexture(mp_TextureSource, &m_Texture);
  Material::Destroy(releaseTextures);
}

uint32_t ShadowOnly::ComputeRenderFlags() {
  renderFlags = m_ShadowMode == kModeAlphaTested ? 3 : 2;
  return renderFlags;
}

void ShadowOnly::Prepare() {
  if (m_Texture) zev::RegisterTexture(mp_TextureSource, m_Texture);
}

void ShadowOnly::GetAlphaTestInfo(AlphaTestInfo* info) {
  if (m_ShadowMode != kModeAlphaTested) {
    // Only the null texture is written here; the other fields keep what the caller had in them.
    info->texture = nullptr;
    return;
  }
  info->reference = 0.5f;
  info->layer = 0xFFFFFFFF;
  info->texture = m_Texture;
  info->zero0 = 0;
  info->uvScale = 1.0f;
}

uint32_t ShadowOnly::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                                 uint32_t* outFlags) {
  EnsurePrograms(frameClock);
  // A failed build leaves slot 1 null, so the caller gets a count of 0 and untouched outputs.
  if (!programs[0] || !programs[1]) return 0;
  // The same program twice: once for each shadow flavour of the pass.
  outPrograms[0] = programs[0];
  // Neither mask takes a bit from the 2 or 3 that ComputeRenderFlags sets.
  outFlags[0] = renderFlags & ~0x20u;
  outPrograms[1] = programs[0];
  outFlags[1] = renderFlags & ~0x48u;
  return 2;
}

void ShadowOnly::BuildPrograms(zev::RenderContext* context) {
  // Program 1 is a second reference to program 0: drop it first so the
  // block can be reused in place.
  if (programs[1]) programs[1]->Release();
  // Cleared before Acquire, so the early return below cannot leave a pointer whose reference is
  // already gone.
  programs[1] = nullptr;
  const zev::UVTransformLayerDesc desc = {0, 0};
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 6, 0, 0, 0, 0, 1, &desc, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->AddReference();
  programs[1] = program;
  program->mu8_Effect = zev::ShaderManager::kGlobalEffect;
  program->mu8_Technique = 0;
  UVModifierStack empty;
  // The program is acquired with one UV layer, which is filled here from a stack without
  // modifiers.
  empty.Init();
  zev::ApplyLayerUVModifiers(program, empty, 0);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

uint32_t ShadowOnly::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const ShadowOnly&>(source);
  m_ShadowMode = o.m_ShadowMode;
  m_Texture = o.m_Texture;
  m_TextureOn = o.m_TextureOn;
  for (uint32_t i = 0; i < 5; ++i) m_ExtraParams0[i] = o.m_ExtraParams0[i];
  if (addReferences) AddResourceReferences();
  return 1;
}

bool ShadowOnly::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("version");
  const big::Key key = in.U32("texture");
  const uint32_t on = in.U32("textureOn");
  float extra[5];
  for (float& f : extra) f = in.F32("extraParams0");
  const uint32_t mode = in.U32("shadowMode");
  // Up to this point only locals were filled, so a failed read leaves the material as it was.
  if (!in.Ok()) return false;
  m_TextureOn = on;
  for (uint32_t i = 0; i < 5; ++i) m_ExtraParams0[i] = extra[i];
  m_ShadowMode = mode;
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &m_Texture);
  return true;
}
