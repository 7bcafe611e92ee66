/*
 * Turns one set of surface parameters into a single draw program. InitShaders resolves technique
 * codes and define masks into the global template, and BuildPrograms combines them with the
 * material's flags, blend kind and texture records, so a program built before InitShaders has run
 * carries absent techniques. Load, CopyFrom and the parameter setters write the members that
 * BuildPrograms reads. GetPrograms lets the base class bring the program up to date and then hands
 * it out together with renderFlags.
 */
#include "materials/flumbitsbasic.h"

#include <algorithm>
#include <new>

#include "core/base/shaderkeys.h"
#include "device/graphicsdevice.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"

FlumbitsBasicTemplate g_FlumbitsBasicTemplate;

void FlumbitsBasicTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint8_t& t : techniques) t = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

// Looks techniques and defines up by name and stores each result at the index of its name. The two
// tables must therefore stay in the order of the template's enums: inserting a name without its
// enumerator shifts every later mask to the wrong feature.
void FlumbitsBasicTemplate::InitShaders(const zev::ShaderManager* shaders) {
  static constexpr const char* kTechniques[kTechniqueCount] = {"tech_GBuffer", "tech_Forward"};
  static constexpr const char* kDefines[kDefineCount] = {
      "USE_NORMALMAP_BC5",   "USE_ALPHATEST",        "DXT1_ALPHATEST", "USE_ALPHABLEND", "USE_INSTANCECOLOR",
      "USE_INSTANCECOLOR2",  "USE_UV2DETAILS",       "USE_BUMP_TEXTURE", "DO_DIFFUSE_LIGHTING",
      "DO_SPECULAR_LIGHTING", "USE_AO",              "USE_SELFILLUM",  "USE_RIM",        "USE_RIM_VERTEX_NORMAL",
      "USE_UV1_PARAMS"};
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, techniques,
                                               kTechniqueCount, kDefines, defines, kDefineCount);
}

// The nothrow form gives null when memory runs out, so the caller has to check the result.
Material* FlumbitsBasicTemplate::Create() const { return new (std::nothrow) FlumbitsBasic; }

// Shared by the constructor and Reset; the constructor needs the defaults without ResetPrograms.
void FlumbitsBasic::ResetParameters() {
  // 0xC00 is kFlagBoxEnv (0x400) plus kFlagUV2Details (0x800).
  m_Flags = 0xC00;
  m_BlendKind = 0;
  m_AoSelfIllumKind = 1;
  m_AlphaRef = 0.5f;
  for (zev::TextureRecord& r : m_Records) r.Reset();
  m_RimParams[0] = 1.0f;
  m_RimParams[1] = 4.0f;
  m_RimParams[2] = 0.5f;
  m_EnvFactor = 0.0f;
  for (uint32_t& w : m_ExtraRecord) w = 0;
  for (float& f : m_AuxVector) f = 1.0f;
}

void FlumbitsBasic::Reset() {
  ResetParameters();
  ResetPrograms();
}

// With releaseTextures false the records' references are not given back, which is what a copy made
// without addReferences needs, since it took none.
void FlumbitsBasic::Destroy(bool releaseTextures) {
  if (releaseTextures)
    for (zev::TextureRecord& r : m_Records) zev::ReleaseTexture(mp_TextureSource, &r.texture);
  Material::Destroy(releaseTextures);
}

// Opaque materials get 0x60 and blended ones 0x8, with 0x20000000 added when blended and lit.
// Alpha test adds bit 0 to either, so a blended, lit, alpha-tested material ends at 0x20000009.
// The result is also kept in renderFlags, which GetPrograms returns.
uint32_t FlumbitsBasic::ComputeRenderFlags() {
  if (m_BlendKind == 0)
    renderFlags = 0x60;
  else
    renderFlags = (m_Flags & kFlagDiffuseLighting) ? 0x20000008u : 0x8u;
  if (m_Flags & kFlagAlphaTest) renderFlags |= 0x1;
  return renderFlags;
}

void FlumbitsBasic::Prepare() {
  for (const zev::TextureRecord& r : m_Records)
    if (r.texture) zev::RegisterTexture(mp_TextureSource, r.texture);
}

// Lists a record's texture whether or not the record is switched on, so a texture that is held but
// not drawn still counts as a resource.
void FlumbitsBasic::CollectResources(MaterialResourceList* list) const {
  for (const zev::TextureRecord& r : m_Records) list->Add(r.texture);
}

// A null texture tells the caller there is no alpha test; the other fields are then left as they
// were and must not be read.
void FlumbitsBasic::GetAlphaTestInfo(AlphaTestInfo* info) {
  if (!(m_Flags & kFlagAlphaTest) || !m_Records[kColorMap].Used()) {
    info->texture = nullptr;
    return;
  }
  info->reference = m_AlphaRef;
  info->layer = 0;
  info->texture = m_Records[kColorMap].texture;
  info->zero0 = 0;
}

// Both output arrays need room for one entry. Without a program the answer is 0 and neither array
// is written.
uint32_t FlumbitsBasic::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                                    uint32_t* outFlags) {
  EnsurePrograms(frameClock);
  if (!programs[0]) return 0;
  outPrograms[0] = programs[0];
  outFlags[0] = renderFlags;
  return 1;
}

uint32_t FlumbitsBasic::CopyFrom(const Material& source, bool addReferences) {
  InvalidatePrograms();
  // The base is told not to add references because the texture pointers have not been copied yet;
  // AddResourceReferences takes them at the end, once the records are in place.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const FlumbitsBasic&>(source);
  m_Flags = o.m_Flags;
  m_BlendKind = o.m_BlendKind;
  m_AoSelfIllumKind = o.m_AoSelfIllumKind;
  m_AlphaRef = o.m_AlphaRef;
  for (uint32_t i = 0; i < kRecordCount; ++i) m_Records[i] = o.m_Records[i];
  std::copy(o.m_RimParams, o.m_RimParams + 3, m_RimParams);
  m_EnvFactor = o.m_EnvFactor;
  std::copy(o.m_ExtraRecord, o.m_ExtraRecord + 5, m_ExtraRecord);
  std::copy(o.m_AuxVector, o.m_AuxVector + 4, m_AuxVector);
  if (addReferences) AddResourceReferences();
  return 1;
}

// Ids map to array elements by subtraction: 0xD0006 reads m_RimParams[1] and 0xE0005 reads
// m_AuxVector[3]. Ids 0xD0002 to 0xD0004 belong to no member, so they read as 0 here and are
// refused by SetFloatParam.
float FlumbitsBasic::GetFloatParam(uint32_t id) {
  if (id == 0x10006) return Color()[3];
  if (id >= 0xD0002 && id <= 0xD0004) return 0.0f;
  if (id >= 0xD0005 && id <= 0xD0007) return m_RimParams[id - 0xD0005];
  if (id >= 0xE0002 && id <= 0xE0005) return m_AuxVector[id - 0xE0002];
  return Material::GetFloatParam(id);
}

uint32_t FlumbitsBasic::SetFloatParam(uint32_t id, float value) {
  if (id == 0x10006) {
    Color()[3] = value;
  } else if (id >= 0xD0002 && id <= 0xD0004) {
    return 0;
  } else if (id >= 0xD0005 && id <= 0xD0007) {
    m_RimParams[id - 0xD0005] = value;
  } else if (id >= 0xE0002 && id <= 0xE0005) {
    m_AuxVector[id - 0xE0002] = value;
  } else {
    return Material::SetFloatParam(id, value);
  }
  return 1;
}

// Writes four floats despite its name. For the colour ids that is the tint and its alpha; the
// scale in the fifth value keeps its setting.
uint32_t FlumbitsBasic::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  float* target = nullptr;
  if (id == 1 || id == 0x10000) target = Color();
  else if (id == 0xE0001) target = m_AuxVector;
  else if (id == 0xD0001) return 0;
  else return Material::SetVector3Param(id, x, y, z, w);
  target[0] = x;
  target[1] = y;
  target[2] = z;
  target[3] = w;
  return 1;
}

// Collects stages, constants and defines for one program. The defines go into two masks because
// some belong to one alone: instance colour goes into first, alpha test into second, and lighting
// into both.
void FlumbitsBasic::BuildPrograms(zev::RenderContext* context) {
  const FlumbitsBasicTemplate& t = g_FlumbitsBasicTemplate;
  const uint64_t* d = t.defines;
  using T = FlumbitsBasicTemplate;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 6, 0, 3, 0, 0, 0, nullptr, 16);
  // Stored before the null check so that slot 0 also follows a failed Acquire. The early return
  // then skips StampPrograms.
  StoreProgram(0, program);
  if (!program) return;
  zev::AddInstanceCommand(program, kInstanceRegister);

  // Row 0 holds the scaled tint, row 1 the rim values and environment factor, row 2 the alpha
  // reference. Zeroed first because the rim values are written only for rim materials.
  float pixel[3][4] = {};
  float linear[4] = {Color()[0], Color()[1], Color()[2], Color()[3]};
  zev::GammaToLinear(context ? context->GetDevice() : nullptr, linear, 0);
  const float scale = Color()[4];
  for (uint32_t i = 0; i < 3; ++i) pixel[0][i] = linear[i] * scale;
  // Alpha comes from the stored colour, not from the converted copy, so it is scaled but not
  // passed through the gamma conversion: alpha 0.5 with scale 2 gives 1.0.
  pixel[0][3] = Color()[3] * scale;

  uint64_t first = 0, second = 0;
  const zev::TextureRecord& colour = m_Records[kColorMap];
  if (colour.Used()) {
    zev::BindStage(program, 0, colour.texture);
    // Tested inside the texture branch so that the define follows the same condition as
    // GetAlphaTestInfo: without a colour texture there is nothing to test.
    if (m_Flags & kFlagAlphaTest) {
      second |= d[T::kAlphaTest];
      if (colour.texture->m_format == 9) second |= d[T::kDxt1AlphaTest];
    }
  } else {
    zev::BindStage(program, 0, zev::InternalTexture(context, zev::InternalResources::kWhite));
  }
  // When both instance-colour flags are set, the second one wins and the first adds no define.
  if (m_Flags & kFlagInstanceColor2)
    first |= d[T::kInstanceColor2];
  else if (m_Flags & kFlagInstanceColor)
    first |= d[T::kInstanceColor];
  const zev::TextureRecord& normal = m_Records[kNormalMap];
  if (normal.Used()) {
    zev::BindStage(program, 1, normal.texture);
    if (normal.texture->m_format == 32) second |= d[T::kNormalMapBC5];
    first |= d[T::kBumpTexture];
    second |= d[T::kBumpTexture];
  } else {
    zev::BindStage(program, 1, zev::InternalTexture(context, zev::InternalResources::kDefaultNormalMap));
  }
  if (m_Records[kParamMap].Used()) {
    zev::BindStage(program, 2, m_Records[kParamMap].texture);
    second |= d[T::kUV1Params];
  } else {
    zev::BindStage(program, 2, zev::InternalTexture(context, zev::InternalResources::kSolidBlack));
  }
  // Stage 8 has no fallback texture, unlike stages 0 to 2. Without this map neither the occlusion
  // nor the self-illumination define is set.
  if (m_Records[kAoSelfIllumMap].Used()) {
    if (m_Flags & kFlagUV2Details) second |= d[T::kUV2Details];
    zev::BindStage(program, 8, m_Records[kAoSelfIllumMap].texture);
    // Kind 0 binds the texture without a define, 1 means occlusion and 3 means both. Any other
    // value, 2 included, is taken as self-illumination.
    switch (m_AoSelfIllumKind) {
      case 0: break;
      case 1: second |= d[T::kAO]; break;
      case 3: second |= d[T::kAO] | d[T::kSelfIllum]; break;
      default: second |= d[T::kSelfIllum]; break;
    }
  }
  // Opaque materials ignore the lighting, smog, fog and box-environment flags; these are evaluated
  // in the forward branch.
  if (m_BlendKind == 0) {
    program->mu8_Effect = t.effect;
    program->mu8_Technique = t.techniques[T::kGBuffer];
    zev::SetBlendEntry(context, program, 0);
  } else {
    if (!(m_Flags & kFlagBoxEnv)) zev::RemoveBoxEnvironment(context, program);
    zev::RestrictFogAndSmog(context, program, m_Flags & kFlagSmog, m_Flags & kFlagFog);
    uint64_t both = d[T::kAlphaBlend];
    if (m_Flags & kFlagDiffuseLighting) both |= d[T::kDiffuseLighting];
    if (m_Flags & kFlagSpecularLighting) both |= d[T::kSpecularLighting];
    first |= both;
    second |= both;
    program->mu8_Effect = t.effect;
    program->mu8_Technique = t.techniques[T::kForward];
    zev::SetBlendEntry(context, program, zev::EffectBlendEntry(m_BlendKind, 1));
  }
  if (m_Flags & (kFlagRim | kFlagRimVertexNormal)) {
    // The first two rim values change places on the way to the shader: the defaults 1, 4, 0.5
    // arrive as 4, 1, 0.5.
    pixel[1][0] = m_RimParams[1];
    pixel[1][1] = m_RimParams[0];
    pixel[1][2] = m_RimParams[2];
    uint64_t rim = 0;
    if (m_Flags & kFlagRim) rim |= d[T::kRim];
    // With both rim flags set, the vertex-normal define is dropped once the third rim value
    // reaches 1. The default 0.5 keeps both defines.
    if ((m_Flags & kFlagRimVertexNormal) && (!(m_Flags & kFlagRim) || m_RimParams[2] < 1.0f))
      rim |= d[T::kRimVertexNormal];
    first |= rim;
    second |= rim;
  }
  // Written outside the rim branch because the factor shares the row but not the condition. A
  // factor of 1 is sent as 0.25.
  pixel[1][3] = m_EnvFactor * 0.25f;
  pixel[2][0] = m_AlphaRef;
  program->SetPixelConstants(kFirstPixelRegister, &pixel[0][0], 3);
  zev::AddDefines(program, first, second);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

// Reads the fields in stream order, gating each by version, and converts old data to the current
// meaning. Members not present in an older block keep their present value unless a default is
// given here.
bool FlumbitsBasic::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  uint32_t flags = in.U32("flags");
  if (version < 15) flags &= ~kFlagUnused;
  if (version < 18) flags |= kFlagBoxEnv;
  // Read into a scratch set: a damaged block changes nothing.
  zev::TextureRecord records[kRecordCount];
  big::Key keys[kRecordCount] = {};
  const uint32_t recordCount = version >= 3 ? 5 : 4;
  for (uint32_t i = 0; i < recordCount; ++i) {
    keys[i] = in.U32("texture");
    for (uint32_t v = 0; v < 4; ++v) records[i].values[v] = in.F32("textureValues");
    records[i].values[4] = version >= 6 ? in.F32("textureValue5") : 1.0f;
    records[i].on = in.U32("textureOn");
  }
  // Blocks before version 3 hold four records, so the fifth is carried over; otherwise the commit
  // below would blank it.
  if (recordCount == 4) records[kExtraMap] = m_Records[kExtraMap];
  uint32_t blendKind = m_BlendKind;
  if (version >= 1) blendKind = in.U32("blendKind");
  // In these versions kind 1 stood for alpha test, which is now a flag on an opaque material.
  // Other non-zero kinds collapse to 1, so a stored 3 becomes 1.
  if (version <= 2) {
    if (blendKind == 1) {
      blendKind = 0;
      flags |= kFlagAlphaTest;
    } else if (blendKind != 0) {
      blendKind = 1;
    }
  }
  uint32_t aoKind = m_AoSelfIllumKind;
  if (version >= 4) aoKind = in.U32("aoSelfIllumKind");
  if (version < 5) flags |= kFlagUV2Details;
  // Skipped bytes must still be consumed, or every later field would be read from the wrong place.
  if (version >= 7 && version <= 16) in.Skip(60);
  float rim[3] = {m_RimParams[0], m_RimParams[1], m_RimParams[2]};
  if (version >= 8) {
    if (version < 16) in.Skip(12);
    rim[0] = in.F32("rim.x");
    rim[1] = in.F32("rim.y");
    if (version >= 9) rim[2] = in.F32("rim.z");
  }
  float envFactor;
  if (version >= 10)
    envFactor = in.F32("envFactor");
  else
    envFactor = (flags & kFlagBoxEnv) ? 1.0f : 0.0f;
  uint32_t extra[5] = {m_ExtraRecord[0], m_ExtraRecord[1], m_ExtraRecord[2], m_ExtraRecord[3], m_ExtraRecord[4]};
  if (version >= 11)
    for (uint32_t& w : extra) w = in.U32("extraRecord");
  if (version == 12 || version == 13) in.Skip(84);
  float aux[4] = {m_AuxVector[0], m_AuxVector[1], m_AuxVector[2], m_AuxVector[3]};
  if (version >= 13)
    for (float& f : aux) f = in.F32("auxVector");
  float alphaRef = m_AlphaRef;
  if (version >= 19) alphaRef = in.F32("alphaRef");
  // Everything below commits, so a new field must be read above this check.
  if (!in.Ok()) return false;
  m_Flags = flags;
  for (uint32_t i = 0; i < kRecordCount; ++i) {
    // The scratch records carry no loaded texture. Keeping the old pointer prevents the held
    // texture from being lost before RequestTexture receives its slot.
    Texture* kept = m_Records[i].texture;
    m_Records[i] = records[i];
    m_Records[i].texture = kept;
  }
  m_BlendKind = blendKind;
  m_AoSelfIllumKind = aoKind;
  std::copy(rim, rim + 3, m_RimParams);
  m_EnvFactor = envFactor;
  std::copy(extra, extra + 5, m_ExtraRecord);
  std::copy(aux, aux + 4, m_AuxVector);
  m_AlphaRef = alphaRef;
  for (uint32_t i = 0; i < recordCount; ++i)
    if (keys[i] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[i], &m_Records[i].texture);
  return true;
}
