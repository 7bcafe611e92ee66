/*
 * Implements a transparent material that is drawn with a vertex-lit or an unlit technique. The
 * shared template looks up the effect's techniques and define bits once for all instances; each
 * instance holds its parameters, its textures and two modifier stacks, one for the base layer and
 * one for the detail layer. Load and the parameter setters change that state, Update advances the
 * stacks, and BuildPrograms turns it all into one draw program. BuildPrograms reads the global
 * template, so InitShaders has to have resolved it first.
 */
#include "materials/vertexlit.h"

#include <new>

#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "device/drawrecords.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"
#include "materials/drawhelpers.h"
#include "lighting/forwardlighting.h"

VertexLitTemplate g_VertexLitTemplate;

// BuildPrograms reserves kNearFadeRecordSize bytes and writes the same number into the command's
// header, so the constant must equal the real size of the structure.
static_assert(sizeof(zev::ViewBlockCommand) == VertexLitTransparency::kNearFadeRecordSize);

void VertexLitTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint64_t& d : defines) d = 0;
  unlitTechnique = litTechnique = kTechniqueAbsent;
}

void VertexLitTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // While the effect is pending, techniques and defines keep the values they had; after Reset that
  // means absent techniques and zero bits, which add nothing when combined.
  if (effect == kEffectPending) return;
  unlitTechnique = shaders->FindTechnique(effect, "tech_Transparency_NoLighting");
  litTechnique = shaders->FindTechnique(effect, "tech_Transparency_Vertex");
  static constexpr const char* kNames[kDefineCount] = {
      "USE_INSTANCECOLOR",     "USE_UV_TRANSFORM",   "USE_BASIC_NEAR_FADE",     "USE_SPHERIC_NEAR_FADE",
      "USE_ANGULAR_NEAR_FADE", "USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK", "USE_DEPTH_BIASED_TRANSP"};
  // The array position is the define's index, so kNames must keep the order of the template's
  // define constants. The three near-fade names must also stay adjacent, because BuildPrograms
  // adds 0 to 2 to kBasicNearFade.
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kNames[i]);
}

Material* VertexLitTemplate::Create() const { return new (std::nothrow) VertexLitTransparency; }

void VertexLitTransparency::Reset() {
  p = VertexLitParams();
  for (UVModifierStack* s : {&uvStack, &detailStack}) {
    s->Clear();
    s->Init();
  }
  lit = 0;
  ResetPrograms();
}

void VertexLitTransparency::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    for (Texture** t : {&p.diffuseTexture, &p.detailTexture, &p.detailMaskTexture}) zev::ReleaseTexture(mp_TextureSource, t);
  }
  uvStack.Clear();
  detailStack.Clear();
  Material::Destroy(releaseTextures);
}

uint32_t VertexLitTransparency::ComputeRenderFlags() {
  // Derived from p.unlit rather than from lit, so a scene without lights does not change the
  // flags. With latePass and unlit both 0 the result is 0x20000008.
  renderFlags = p.latePass ? 0x800u : 0x8u;
  if (!p.unlit) renderFlags |= 0x20000000u;
  return renderFlags;
}

void VertexLitTransparency::Prepare() {
  for (Texture* t : {p.diffuseTexture, p.detailTexture, p.detailMaskTexture})
    if (t) zev::RegisterTexture(mp_TextureSource, t);
}

void VertexLitTransparency::CollectResources(MaterialResourceList* list) const {
  for (Texture* t : {p.diffuseTexture, p.detailTexture, p.detailMaskTexture}) list->Add(t);
}

void VertexLitTransparency::GetBaseTexture(BaseTextureInfo* info) {
  if (!p.diffuseTexture || !p.diffuseTexture->m_gfxTexture || !p.diffuseTextureOn) {
    info->texture = nullptr;
    return;
  }
  *info = {0, p.diffuseTexture, 0};
}

void VertexLitTransparency::Update(const zev::FrameClock& frameClock) {
  const float step = frameClock.step;
  const auto frame = static_cast<int32_t>(frameClock.number);
  uvStack.Update(step, frame);
  detailStack.Update(step, frame);
}

uint32_t VertexLitTransparency::CopyFrom(const Material& source, bool addReferences) {
  // The base is told not to add references because this object's textures are only in place after
  // p is copied; AddResourceReferences follows that copy. The cast below is unchecked, so the
  // source must be a material of this same class.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const VertexLitTransparency&>(source);
  p = o.p;
  lit = o.lit;
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  uvStack.CopyFrom(o.uvStack);
  detailStack.CopyFrom(o.detailStack);
  return 1;
}

// ---- parameters

UVModifierStack* VertexLitTransparency::StackOfParam(uint32_t id) {
  // The high half of an identifier selects the stack and the low half the index within it: 0x10009
  // is scaleU (9) of uvStack, and 0x20013 is offsetU (19) of detailStack.
  const uint32_t index = id & 0xFFFF;
  if (index < UVModifierStack::kFirstParam || index > UVModifierStack::kLastParam) return nullptr;
  if (id >> 16 == 1) return &uvStack;
  if (id >> 16 == 2) return &detailStack;
  return nullptr;
}

float VertexLitTransparency::GetFloatParam(uint32_t id) {
  switch (id) {
    case 2:
    case 0x10006:
    case 0x10024: return p.colour[3];
    case 0x10021: return p.colour[0];
    case 0x10022: return p.colour[1];
    case 0x10023: return p.colour[2];
    default: return 0.0f;
  }
}

uint32_t VertexLitTransparency::SetFloatParam(uint32_t id, float value) {
  float* target = nullptr;
  switch (id) {
    case 2:
    case 0x10006:
    case 0x10024: target = &p.colour[3]; break;
    // The low half, 0x16, is 22 and lies inside the stack's range, so this case must be tested
    // before StackOfParam; otherwise the value would go to uvStack and intensity would never
    // change.
    case 0x10016: target = &p.intensity; break;
    case 0x10021: target = &p.colour[0]; break;
    case 0x10022: target = &p.colour[1]; break;
    case 0x10023: target = &p.colour[2]; break;
    default: break;
  }
  if (target) {
    *target = value;
    return 1;
  }
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetFloat(id & 0xFFFF, value);
  return Material::SetFloatParam(id, value);
}

uint32_t VertexLitTransparency::SetVector2Param(uint32_t id, float x, float y) {
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetFloat2(id & 0xFFFF, x, y);
  return Material::SetVector2Param(id, x, y);
}

uint32_t VertexLitTransparency::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  if (id == 0x10001) {
    // The first three components are stored in reverse: x goes to element 2 and z to element 0.
    p.colour[0] = z;
    p.colour[1] = y;
    p.colour[2] = x;
    p.colour[3] = w;
    return 1;
  }
  if (id == 0x70001) {
    p.detailParams[0] = z;
    p.detailParams[1] = y;
    p.detailParams[2] = x;
    return 1;
  }
  return Material::SetVector3Param(id, x, y, z, w);
}

uint32_t VertexLitTransparency::SetIntParam(uint32_t id, int32_t value) {
  if (id == 0x10001) {
    zev::UnpackColour(value, p.colour);
    return 1;
  }
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetSwitch(id & 0xFFFF, value);
  return Material::SetIntParam(id, value);
}

// ---- programs

void VertexLitTransparency::BuildPrograms(zev::RenderContext* context) {
  const VertexLitTemplate& t = g_VertexLitTemplate;
  const uint64_t* d = t.defines;
  // Each texture depends on the one before it: without a usable diffuse texture there is no
  // detail, and without detail no mask, whatever their own switches say.
  const bool diffuseUsed = zev::TextureUsed(p.diffuseTexture, p.diffuseTextureOn);
  const bool detailUsed = diffuseUsed && zev::TextureUsed(p.detailTexture, p.detailTextureOn);
  const bool maskUsed = detailUsed && zev::TextureUsed(p.detailMaskTexture, p.detailMaskTextureOn);
  const bool nearFade = p.nearFadeOn[0] || p.nearFadeOn[1] || p.nearFadeOn[2];

  // A detail stack in mode 1 claims the second slot even when no detail texture is used. Slots are
  // counted from 0, so needing the second always reserves both.
  const bool bothLayers =
      detailStack.mode == 1 ||
      (detailStack.count && diffuseUsed && zev::TextureUsed(p.detailTexture, p.detailTextureOn));
  const uint32_t slots = bothLayers ? 2 : (uvStack.count || uvStack.mode == 1) ? 1 : 0;
  const zev::UVTransformLayerDesc descs[2] = {{uint32_t(uvStack.count), uvStack.mode == 1 ? 1u : 0u},
                                              {uint32_t(detailStack.count), detailStack.mode == 1 ? 1u : 0u}};
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 5, kVertexRegisters, kPixelRegisters, 0, 0,
                                                          slots, descs, 8 + (nearFade ? kNearFadeRecordSize : 0));
  // Stored before the null test, so a failed Acquire is recorded too, instead of leaving the old
  // program in place.
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  zev::SetBlendEntry(context, program, p.blendMode == 1 ? 18 : p.blendMode);

  uint64_t first = 0, second = 0;
  zev::ViewBlockCommand fade = {zev::DrawCommandStream::MakeHeader(zev::kCmdViewBlock, kNearFadeRecordSize, false),
                                p.nearFade[0], p.nearFade[1], p.nearFade[2], 0, {}};
  // Each active fade sets one mode bit and one define: fades 0 and 2 together give mode 5. The
  // command is added only if some bit is set, the same condition under which its space was
  // reserved.
  for (uint32_t i = 0; i < 3; ++i) {
    if (!p.nearFadeOn[i]) continue;
    first |= d[VertexLitTemplate::kBasicNearFade + i];
    fade.mu8_Mode = static_cast<uint8_t>(fade.mu8_Mode | (1u << i));
  }
  if (fade.mu8_Mode) program->AddCommand(&fade);

  const zev::ForwardLighting* lighting = context ? context->GetForwardLighting() : nullptr;
  // Without a lighting object the material counts as lit; only p.unlit or a scene with nothing lit
  // selects the unlit technique. The choice is fixed here until the program is built again.
  lit = (p.unlit || (lighting && lighting->mu32_NothingLit)) ? 0 : 1;
  program->mu8_Technique = lit ? t.litTechnique : t.unlitTechnique;
  if (!p.fog) {
    zev::RemoveFromFilter(program, 0, zev::GlobalDefine(context, zev::kDefineFog));
    zev::RemoveFromFilter(program, 1, zev::GlobalDefine(context, zev::kDefineFog) | zev::GlobalDefine(context, zev::kDefineSmog));
  }

  if (diffuseUsed) {
    zev::BindStage(program, kDiffuseStage, p.diffuseTexture);
    if (detailUsed) zev::BindStage(program, kDetailStage, p.detailTexture);
    if (maskUsed) zev::BindStage(program, kDetailMaskStage, p.detailMaskTexture);
  } else {
    zev::BindStage(program, kDiffuseStage, zev::InternalTexture(context, zev::InternalResources::kWhite));
  }

  float vertex[kVertexRegisters][4] = {};
  // Intensity scales the fourth component as well as the colour: 0.5 with intensity 2 becomes 1.
  // In the rows below, the fourth detail parameter is not passed on, and unused features send 0.
  for (int i = 0; i < 4; ++i) vertex[0][i] = p.colour[i] * p.intensity;
  vertex[1][0] = p.vertexParam * 0.25f;
  vertex[1][1] = p.depthBiased ? p.depthBias : 0.0f;
  for (int i = 0; i < 3; ++i) vertex[2][i] = p.detailParams[i];
  const float pixel[kPixelRegisters][4] = {{detailUsed ? p.detailBlend : 0.0f, 0, 0, 0}, {p.pixelParam * 3.0f, 0, 0, 0}};
  program->SetVertexConstants(kFirstVertexRegister, vertex[0], kVertexRegisters);
  program->SetPixelConstants(kFirstPixelRegister, pixel[0], kPixelRegisters);

  if (detailUsed) {
    first |= d[VertexLitTemplate::kDiffuseDetail];
    second |= d[VertexLitTemplate::kDiffuseDetail];
  }
  if (maskUsed) second |= d[VertexLitTemplate::kDiffuseDetailMask];
  if (p.depthBiased) {
    first |= d[VertexLitTemplate::kDepthBiased];
    second |= d[VertexLitTemplate::kDepthBiased];
  }
  if (p.instanceColour) {
    first |= d[VertexLitTemplate::kInstanceColour];
    second |= d[VertexLitTemplate::kInstanceColour];
  }
  zev::ApplyLayerUVModifiers(program, uvStack, 0);
  if (detailUsed) zev::ApplyLayerUVModifiers(program, detailStack, 1);
  // Has to follow the ApplyLayerUVModifiers calls, since the active flag depends on what they put
  // into the block, and precede AddDefines, which takes the finished words.
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) first |= d[VertexLitTemplate::kUVTransform];
  }
  zev::AddDefines(program, first, second);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool VertexLitTransparency::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  if (version < 6) return true;
  // Values are read into a copy so that a failed load leaves p as it was. The stacks are filled in
  // place instead, which is why failure empties and initialises them.
  VertexLitParams q = p;
  const auto colour = [&in](float c[4], const char* field) {
    // The stream holds the last component first: stored values 1, 2, 3, 4 end up as c = {4, 3, 2,
    // 1}.
    for (int i = 3; i >= 0; --i) c[i] = in.F32(field);
  };
  big::Key keys[3];
  keys[0] = in.U32("diffuseTexture");
  q.diffuseTextureOn = in.U32("diffuseTextureOn");
  colour(q.colour, "colour");
  q.intensity = in.F32("intensity");
  keys[1] = in.U32("detailTexture");
  q.detailTextureOn = in.U32("detailTextureOn");
  keys[2] = in.U32("detailMaskTexture");
  q.detailMaskTextureOn = in.U32("detailMaskTextureOn");
  colour(q.detailParams, "detailParams");
  q.detailBlend = in.F32("detailBlend");
  for (float& f : q.detailExtra) f = in.F32("detailExtra");
  q.depthBiased = in.U32("depthBiased");
  for (uint32_t& on : q.nearFadeOn) on = in.U32("nearFadeOn");
  q.depthBias = in.F32("depthBias");
  for (float& f : q.nearFade) f = in.F32("nearFade");
  uvStack.Clear();
  detailStack.Clear();
  // The order and the short circuit both matter: the stacks follow each other in the stream, so
  // the second can be read only after the first has consumed all its data.
  bool ok = in.Ok() && uvStack.Load(reader) && detailStack.Load(reader);
  if (ok) {
    q.unlit = in.U32("unlit");
    // Fields missing from older versions, here and for instanceColour below, keep the value copied
    // from p.
    if (version > 6) q.latePass = in.U32("latePass");
    q.vertexParam = in.F32("vertexParam");
    q.pixelParam = in.F32("pixelParam");
    q.fog = in.U32("fog");
    q.blendMode = in.U32("blendMode");
    if (version >= 8) q.instanceColour = in.U32("instanceColour");
    ok = in.Ok();
  }
  if (!ok) {
    for (UVModifierStack* s : {&uvStack, &detailStack}) {
      s->Clear();
      s->Init();
    }
    return false;
  }
  p = q;
  // The holders point into p, not into q, which is gone when Load returns. Requests start only
  // after the whole load has succeeded, and an invalid key leaves its holder untouched.
  Texture** holders[3] = {&p.diffuseTexture, &p.detailTexture, &p.detailMaskTexture};
  for (uint32_t i = 0; i < 3; ++i)
    if (keys[i] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[i], holders[i]);
  return true;
}
