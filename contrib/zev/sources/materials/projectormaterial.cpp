/*
 * Draws a surface with up to four textures projected onto it, each from a slot holding a
 * placement, a projection and the bone it follows. AddProjection fills a slot and invalidates the
 * programs, and BuildPrograms sets up the one program with its textures, defines and constants.
 * EnsurePrograms then combines the slot placements with the owner's current frames in a register
 * block and writes that into the program, so movement needs no rebuild. Load restores the surface
 * settings but no projectors.
 */
#include "materials/projectormaterial.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/shaderkeys.h"
#include "device/shadermanager.h"
#include "kernel/big/preloader.h"
#include "kernel/math/vector.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/multimaterial.h"
#include "materials/programhelpers.h"
#include "materials/drawhelpers.h"

ProjectorMaterialTemplate g_ProjectorMaterialTemplate;

void ProjectorMaterialTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

// The names must stay in the order of the Define enum, because BuildPrograms indexes defines by
// enum value. The three projector defines must also stay adjacent, as they are picked by adding to
// kProj2.
void ProjectorMaterialTemplate::InitShaders(const zev::ShaderManager* shaders) {
  static constexpr const char* kTechniques[1] = {"tech_ProjMat"};
  static constexpr const char* kDefines[kDefineCount] = {
      "USE_PROJ2",           "USE_PROJ3",           "USE_PROJ4",        "USE_DIST_FADE",     "USE_ANGULAR_FADE",
      "FORCE_PROJECTION",    "USE_ALPHATEST",       "USE_BUMP_TEXTURE", "USE_NORMALMAP_BC5", "DO_DIFFUSE_LIGHTING",
      "DO_SPECULAR_LIGHTING", "USE_DIFFUSE",        "USE_UV_TRANSFORM"};
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, &technique, 1,
                                               kDefines, defines, kDefineCount);
}

Material* ProjectorMaterialTemplate::Create() const { return new (std::nothrow) ProjectorMaterial; }

namespace {

float ProjectorField(const void* description, uint32_t offset) {
  float value = 0.0f;
  std::memcpy(&value, static_cast<const uint8_t*>(description) + offset, 4);
  return value;
}

mth::Vector3 ProjectorVector(const void* description, uint32_t offset) {
  return {ProjectorField(description, offset), ProjectorField(description, offset + 4),
          ProjectorField(description, offset + 8)};
}

}  // namespace

// Shared by the constructor and Reset. The diffuse and bump texture pointers stay as they are and
// only their switches go off. The slot matrices are zeroed separately because ProjectorSlot gives
// them no initial value.
void ProjectorMaterial::ResetParameters() {
  m_Flags = 0;
  m_DiffuseTextureOn = 0;
  for (float& f : m_DiffuseParams) f = 1.0f;
  m_BumpTextureOn = 0;
  for (float& f : m_BumpParams) f = 1.0f;
  m_PixelParamA = 0.5f;
  m_ProjectorCount = m_NextProjector = 0;
  for (ProjectorSlot& slot : m_Projectors) {
    slot = ProjectorSlot();
    std::memset(&slot.placement, 0, sizeof slot.placement);
    std::memset(&slot.projection, 0, sizeof slot.projection);
  }
  std::memset(m_ProjectorBlock, 0, sizeof m_ProjectorBlock);
  m_BlendMode = 37;
  m_PixelParamsB[0] = 0.0f;
  m_PixelParamsB[1] = 1.0f;
  m_PixelParamsB[2] = 1.0f;
  m_PixelParamsB[3] = 0.5f;
  m_PixelParamC = 0.0f;
  m_UVStack.Clear();
  m_UVStack.Init();
}

void ProjectorMaterial::Reset() {
  ResetParameters();
  ResetPrograms();
}

void ProjectorMaterial::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    zev::ReleaseTexture(mp_TextureSource, &m_DiffuseTexture);
    zev::ReleaseTexture(mp_TextureSource, &m_BumpTexture);
    for (ProjectorSlot& slot : m_Projectors)
      if (slot.texture) zev::ReleaseTexture(mp_TextureSource, &slot.texture);
  }
  m_UVStack.Clear();
  Material::Destroy(releaseTextures);
}

// The zero case uses the same test as EnsurePrograms, which then frees the programs, so the two
// conditions must change together. Either lighting flag adds 0x20000000 to the value.
uint32_t ProjectorMaterial::ComputeRenderFlags() {
  if (m_ProjectorCount == 0 && !(m_Flags & kFlagForce))
    renderFlags = 0;
  else
    renderFlags = (m_Flags & (kFlagDiffuseLighting | kFlagSpecularLighting)) ? 0x20808088u : 0x808088u;
  return renderFlags;
}

void ProjectorMaterial::Prepare() {
  if (m_DiffuseTexture) zev::RegisterTexture(mp_TextureSource, m_DiffuseTexture);
  if (m_BumpTexture) zev::RegisterTexture(mp_TextureSource, m_BumpTexture);
  for (const ProjectorSlot& slot : m_Projectors)
    if (slot.texture) zev::RegisterTexture(mp_TextureSource, slot.texture);
}

void ProjectorMaterial::Update(const zev::FrameClock& frameClock) {
  m_UVStack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

void ProjectorMaterial::CollectResources(MaterialResourceList* list) const {
  list->Add(m_DiffuseTexture);
  list->Add(m_BumpTexture);
  for (const ProjectorSlot& slot : m_Projectors) list->Add(slot.texture);
}

// The cast needs source to be a ProjectorMaterial. The base copy is told not to add references;
// they are added below, once the texture pointers are copied. Count and next index come along, so
// the copy goes on replacing slots in the same order.
uint32_t ProjectorMaterial::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const ProjectorMaterial&>(source);
  m_Flags = o.m_Flags;
  m_DiffuseTexture = o.m_DiffuseTexture;
  m_DiffuseTextureOn = o.m_DiffuseTextureOn;
  std::copy(o.m_DiffuseParams, o.m_DiffuseParams + 4, m_DiffuseParams);
  m_BumpTexture = o.m_BumpTexture;
  m_BumpTextureOn = o.m_BumpTextureOn;
  std::copy(o.m_BumpParams, o.m_BumpParams + 4, m_BumpParams);
  m_PixelParamA = o.m_PixelParamA;
  m_ProjectorCount = o.m_ProjectorCount;
  m_NextProjector = o.m_NextProjector;
  for (uint32_t i = 0; i < kSlots; ++i) m_Projectors[i] = o.m_Projectors[i];
  std::memcpy(m_ProjectorBlock, o.m_ProjectorBlock, sizeof m_ProjectorBlock);
  m_BlendMode = o.m_BlendMode;
  std::copy(o.m_PixelParamsB, o.m_PixelParamsB + 4, m_PixelParamsB);
  m_PixelParamC = o.m_PixelParamC;
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  m_UVStack.CopyFrom(o.m_UVStack);
  return 1;
}

bool ProjectorMaterial::OwnerFrame(int32_t bone, mth::Matrix44* out) const {
  const MaterialInstanceOwner* instance = owner ? owner->owner : nullptr;
  return instance && instance->GetAttachFrame(bone, out);
}

// Returns the slot index, or -1 without a description. The first four calls take slots 0 to 3;
// after that the fifth reuses slot 0, the sixth slot 1 and the ninth slot 0 again. An index
// returned earlier can therefore come to mean another projector.
int32_t ProjectorMaterial::AddProjection(const void* description, uint32_t bone, uint32_t relative) {
  if (!description) return -1;
  uint32_t index;
  if (m_ProjectorCount < kSlots) {
    index = m_ProjectorCount++;
  } else {
    index = m_NextProjector;
    m_NextProjector = (m_NextProjector + 1) % kSlots;
  }
  ProjectorSlot& slot = m_Projectors[index];
  using D = ProjectorDescription;
  const float halfWidth = ProjectorField(description, D::kHalfWidth);
  const float halfHeight = ProjectorField(description, D::kHalfHeight);
  mth::Matrix44 ortho;
  mth::Matrix44::OrthoOffCenter(ortho, -halfWidth, halfWidth, -halfHeight, halfHeight,
                                ProjectorField(description, D::kNear), ProjectorField(description, D::kFar));
  // Applied after the projection, this turns clip coordinates into texture coordinates: x and y
  // become 0.5 * v + 0.5, and z becomes 2 * z - 1. With a half width of 2, x = -2 projects to -1
  // and ends at 0, x = 2 ends at 1, and the axis lands on 0.5.
  mth::Matrix44 bias = mth::Matrix44::Identity();
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = 0.5f;
  bias.m[2][2] = 2.0f;
  bias.m[3][0] = 0.5f;
  bias.m[3][1] = 0.5f;
  bias.m[3][2] = -1.0f;
  slot.projection.Multiply(ortho, bias);

  // The matrix starts at byte 68 and its sixteen floats run to byte 131, so the field tested at
  // 128 is also its last element. An affine matrix has 1 there and is taken as it stands; zero
  // selects the direction, roll and position fields.
  if (ProjectorField(description, D::kUseMatrix) != 0.0f) {
    std::memcpy(&slot.placement, static_cast<const uint8_t*>(description) + D::kMatrix, sizeof slot.placement);
  } else {
    const mth::Vector3 direction = ProjectorVector(description, D::kDirection).Normalized();
    mth::Matrix44 basis;
    mth::Matrix44::FromZY(basis, direction, mth::Vector3(0.0f, 0.0f, 1.0f));
    mth::Matrix44::RotateAboutAxis(slot.placement, basis, ProjectorField(description, D::kRoll), direction);
    slot.placement.SetRow3(3, ProjectorVector(description, D::kPosition));
  }
  slot.fade = ProjectorField(description, D::kFade);
  slot.bone = static_cast<int32_t>(bone);
  slot.value = ProjectorField(description, D::kValue);

  // EnsurePrograms multiplies every placement by the owner's frame, so a world placement must have
  // that frame divided out first. With an unrotated owner at x = 10 and a projector at x = 12, the
  // slot stores x = 2; when the owner moves to 15 the projector is at 17. When relative is zero,
  // the placement is taken as already being in the owner's space.
  mth::Matrix44 frame;
  if (relative && OwnerFrame(slot.bone, &frame)) {
    // Keep the current world placement and follow the owner from now on.
    mth::Matrix44 inverse;
    inverse.InvertAffine(frame);
    mth::Matrix44 placement = slot.placement;
    slot.placement.MultiplyAffine(placement, inverse);
  }

  uint32_t keyWord = 0;
  std::memcpy(&keyWord, static_cast<const uint8_t*>(description) + D::kKey, 4);
  // A reused slot still holds the texture of the projector it replaces, which has to be released
  // before the pointer is overwritten. If no new texture is found the slot stays null and
  // BuildPrograms binds white instead.
  if (slot.texture) zev::ReleaseTexture(mp_TextureSource, &slot.texture);
  slot.texture = nullptr;
  if (loa::Interface* loader = loa::g_pInterface) {
    if (void* object = loader->GetObject(keyWord)) {
      loader->AddRef(object);
      slot.texture = static_cast<Texture*>(object);
      zev::RegisterTexture(mp_TextureSource, slot.texture);
    }
  }
  // The projector defines, texture bindings and the fade and value constants are set only in
  // BuildPrograms, so a new projector needs a rebuild.
  InvalidatePrograms();
  return static_cast<int32_t>(index);
}

void ProjectorMaterial::BuildPrograms(zev::RenderContext* context) {
  const ProjectorMaterialTemplate& t = g_ProjectorMaterialTemplate;
  const uint64_t* d = t.defines;
  const bool uvActive = m_UVStack.count || m_UVStack.mode == 1;
  const zev::UVTransformLayerDesc desc = {m_UVStack.count, m_UVStack.mode == 1 ? 1u : 0u};
  // Room is reserved for six textures (stages 0 to 3 for projectors, 4 diffuse, 5 bump), sixteen
  // vertex registers and six pixel registers. These sizes must match what is bound and set below.
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 6, kVertexRegisters, 6, 0, 0,
                                                          uvActive ? 1 : 0, &desc, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  zev::ApplyLayerUVModifiers(program, m_UVStack, 0);
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) zev::AddDefines(program, d[ProjectorMaterialTemplate::kUVTransform], 0);
  }
  const Texture* white = zev::InternalTexture(context, zev::InternalResources::kWhite);
  for (uint32_t k = 0; k < m_ProjectorCount; ++k) {
    // The defines add up: three projectors set both kProj2 and kProj3, while a single one needs
    // neither.
    if (k >= 1) zev::AddBoth(program, d[ProjectorMaterialTemplate::kProj2 + (k - 1)]);
    if (m_Projectors[k].texture)
      zev::BindStage(program, k, m_Projectors[k].texture,
                     zev::InternalSampler(context, zev::InternalResources::kProjectorSampler));
    else
      zev::BindStage(program, k, white);
  }
  uint64_t both = 0;
  if (m_Flags & kFlagDistFade) both |= d[ProjectorMaterialTemplate::kDistFade];
  if (m_Flags & kFlagAngularFade) both |= d[ProjectorMaterialTemplate::kAngularFade];
  if (m_Flags & kFlagForce) both |= d[ProjectorMaterialTemplate::kForceProjection];
  if (m_Flags & kFlagDiffuseLighting) both |= d[ProjectorMaterialTemplate::kDiffuseLighting];
  if (m_Flags & kFlagSpecularLighting) both |= d[ProjectorMaterialTemplate::kSpecularLighting];
  zev::AddBoth(program, both);
  if (m_Flags & kFlagAlphaTest) zev::AddDefines(program, 0, d[ProjectorMaterialTemplate::kAlphaTest]);
  if (!(m_Flags & kFlagBoxEnv)) zev::RemoveBoxEnvironment(context, program);
  zev::SetBlendEntry(context, program, m_BlendMode);
  if (zev::TextureUsed(m_DiffuseTexture, m_DiffuseTextureOn)) {
    zev::BindStage(program, 4, m_DiffuseTexture);
    zev::AddDefines(program, 0, d[ProjectorMaterialTemplate::kDiffuse]);
  } else {
    zev::BindStage(program, 4, white);
  }
  // The bump texture counts only with a lighting flag set; otherwise the default normal map fills
  // stage 5.
  if (zev::TextureUsed(m_BumpTexture, m_BumpTextureOn) &&
      (m_Flags & (kFlagDiffuseLighting | kFlagSpecularLighting))) {
    zev::BindStage(program, 5, m_BumpTexture);
    zev::AddBoth(program, d[ProjectorMaterialTemplate::kBumpTexture]);
    if (m_BumpTexture->m_format == 32) zev::AddDefines(program, 0, d[ProjectorMaterialTemplate::kNormalMapBC5]);
  } else {
    zev::BindStage(program, 5, zev::InternalTexture(context, zev::InternalResources::kDefaultNormalMap));
  }
  // Registers 0 to 11 of the block hold three matrix columns per projector, and 12 to 15 one
  // direction each. They start as identity columns and the X axis, which remain for a slot until
  // EnsurePrograms gets an owner frame for it.
  std::memset(m_ProjectorBlock, 0, sizeof m_ProjectorBlock);
  for (uint32_t k = 0; k < kSlots; ++k) {
    for (uint32_t r = 0; r < 3; ++r) m_ProjectorBlock[3 * k + r][r] = 1.0f;
    m_ProjectorBlock[12 + k][0] = 1.0f;
  }
  program->SetVertexConstants(kFirstVertexRegister, &m_ProjectorBlock[0][0], kVertexRegisters);
  float pixel[6][4] = {};
  for (uint32_t k = 0; k < kSlots; ++k) {
    // The lower clamp keeps the division finite: a fade of 0 counts as 0.01 and gives -100 and
    // 100, while 0.25 gives -4 and 4. Two projectors share a register, so slot 3 uses z and w of
    // the second.
    const float e = std::clamp(m_Projectors[k].fade, 0.01f, 1.0f);
    pixel[k / 2][(k % 2) * 2] = -1.0f / e;
    pixel[k / 2][(k % 2) * 2 + 1] = 1.0f / e;
    pixel[2][k] = m_Projectors[k].value;
  }
  pixel[3][0] = m_PixelParamA;
  pixel[3][1] = m_PixelParamC;
  std::copy(m_DiffuseParams, m_DiffuseParams + 4, pixel[4]);
  // The last two values swap places here: the defaults 0, 1, 1, 0.5 go out as 0, 1, 0.5, 1.
  pixel[5][0] = m_PixelParamsB[0];
  pixel[5][1] = m_PixelParamsB[1];
  pixel[5][2] = m_PixelParamsB[3];
  pixel[5][3] = m_PixelParamsB[2];
  program->SetPixelConstants(kFirstPixelRegister, &pixel[0][0], 6);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

uint32_t ProjectorMaterial::EnsurePrograms(const zev::FrameClock& frameClock) {
  if (m_ProjectorCount == 0 && !(m_Flags & kFlagForce)) {
    FreePrograms();
    return 0;
  }
  // This has to come before the loop, because a rebuild resets the register block to its defaults
  // and would wipe out matrices computed earlier.
  const uint32_t result = Material::EnsurePrograms(frameClock);
  if (owner && owner->owner) {
    for (uint32_t k = 0; k < kSlots; ++k) {
      const ProjectorSlot& slot = m_Projectors[k];
      mth::Matrix44 frame;
      if (!OwnerFrame(slot.bone, &frame)) continue;
      mth::Matrix44 w;
      w.MultiplyAffine(slot.placement, frame);
      // Row 2 is the projector's Z axis in world space, sent negated so that it points back
      // against the projection.
      for (uint32_t i = 0; i < 3; ++i) m_ProjectorBlock[12 + k][i] = -w.m[2][i];
      m_ProjectorBlock[12 + k][3] = 0.0f;
      w.m[0][3] = w.m[1][3] = w.m[2][3] = 0.0f;
      w.m[3][3] = 1.0f;
      // The inverse takes a world position into the projector's space, and the projection with its
      // bias takes it on to texture coordinates. Positions are row vectors, so each coordinate is
      // a dot product with one column, and the translation ends up in w. Slot 2's second column
      // goes to block register 3 * 2 + 1 = 7, vertex register 24.
      mth::Matrix44 inverse, t;
      inverse.InvertAffine(w);
      t.Multiply(inverse, slot.projection);
      // One column of T per register.
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < 4; ++r) m_ProjectorBlock[3 * k + c][r] = t.m[r][c];
    }
  }
  // The offset counts from the start of the program's vertex constants, not from register 17. The
  // write also runs without an owner, so the block's present contents still reach the program.
  if (programs[0]) programs[0]->WriteVertexConstants(0, &m_ProjectorBlock[0][0], kVertexRegisters);
  return result;
}

// Version 0 carries flags only. Later versions are read into locals first, so a failed read leaves
// the settings unchanged, though a failing UV stack is put back to its initial state. The force
// flag is masked out: stored flags of 0x15 become 0x11.
bool ProjectorMaterial::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  const uint32_t flags = in.U32("flags") & ~kFlagForce;
  if (!in.Ok()) return false;
  if (version == 0) {
    m_Flags = flags;
    return true;
  }
  big::Key keys[2];
  float params[2][4];
  uint32_t on[2];
  for (uint32_t i = 0; i < 2; ++i) {
    keys[i] = in.U32("texture");
    for (float& f : params[i]) f = in.F32("textureParams");
    on[i] = in.U32("textureOn");
  }
  const float pixelA = in.F32("pixelParamA");
  const uint32_t blend = in.U32("blendMode");
  float b[4];
  // The stream order differs from the array order: m_PixelParamC sits between the second and
  // fourth values, and the third comes last.
  b[0] = in.F32("pixelParamsB.first");
  b[1] = in.F32("pixelParamsB.second");
  const float c = in.F32("pixelParamC");
  b[3] = in.F32("pixelParamsB.fourth");
  b[2] = in.F32("pixelParamsB.third");
  if (!in.Ok()) return false;
  m_UVStack.Clear();
  if (!m_UVStack.Load(reader)) {
    m_UVStack.Clear();
    m_UVStack.Init();
    return false;
  }
  m_Flags = flags;
  std::copy(params[0], params[0] + 4, m_DiffuseParams);
  m_DiffuseTextureOn = on[0];
  std::copy(params[1], params[1] + 4, m_BumpParams);
  m_BumpTextureOn = on[1];
  m_PixelParamA = pixelA;
  m_BlendMode = blend;
  std::copy(b, b + 4, m_PixelParamsB);
  m_PixelParamC = c;
  // Textures are requested only after every read has succeeded; an invalid key leaves the current
  // pointer alone.
  if (keys[0] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[0], &m_DiffuseTexture);
  if (keys[1] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[1], &m_BumpTexture);
  return true;
}
