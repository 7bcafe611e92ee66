/*
 * Builds one program that adds its colour to the target and animates it with time-driven noise.
 * BuildPrograms sets what depends on the parameters: texture, blend state, defines and initial
 * constants. EnsurePrograms then refreshes two vertex rows on each call, a plane just beyond the
 * camera's near plane and the current noise phase, so camera movement and time need no rebuild.
 * The blend state is reference counted and passes through Reset, Destroy, CopyFrom and
 * BuildPrograms, which have to agree on who holds a reference.
 */
#include "materials/flumbitssmog.h"

#include <algorithm>
#include <new>

#include "lighting/viewsettings.h"
#include "core/base/rendercontext.h"
#include "core/base/viewport.h"
#include "device/materialcommands.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "kernel/math/vector.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"

FlumbitsSmogTemplate g_FlumbitsSmogTemplate;

void FlumbitsSmogTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

// The define names follow the order of the template's define enumerators, since each mask is
// stored at the index of its name.
void FlumbitsSmogTemplate::InitShaders(const zev::ShaderManager* shaders) {
  static constexpr const char* kTechniques[1] = {"tech_3D"};
  static constexpr const char* kDefines[kDefineCount] = {"SMOG_DEBUG", "SMOG_NEGATIVE", "SMOG_SPRITE",
                                                         "USE_GEOM_NOISE"};
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, &technique, 1,
                                               kDefines, defines, kDefineCount);
}

Material* FlumbitsSmogTemplate::Create() const { return new (std::nothrow) FlumbitsSmog; }

namespace {

// The blend the smog pass composites with: additive colour, alpha kept.
zev::BlendState* SmogBlendState(zev::GraphicsDevice* device) {
  // Without a device the result is null. BuildPrograms keeps that null and so asks again at its
  // next build.
  if (!device) return nullptr;
  zev::BlendStateDesc desc;
  desc.SetColorWriteMask(15);
  desc.SetBlendEnable(1);
  desc.SetColorBlend(3, 1, 1, 0);
  desc.SetAlphaBlend(0, 1, 1);
  return device->BlendStateFor(desc);
}

}  // namespace

void FlumbitsSmog::Reset() {
  m_Flags = 0;
  m_SmogMode = 0;
  m_TextureOn = 0;
  for (float& c : m_Color) c = 1.0f;
  // A reset material takes a fresh reference of its own when its programs
  // are next built (on the device of the renderer building them).
  if (m_BlendState) zev::DropState(m_BlendState);
  m_BlendState = nullptr;
  m_NoiseRate = 0.5f;
  m_NoiseParam = 0.5f;
  m_NoiseScale = 1.0f;
  m_SmogTime = 0.0f;
  ResetPrograms();
}

void FlumbitsSmog::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    zev::ReleaseTexture(mp_TextureSource, &m_Texture);
    if (m_BlendState) zev::DropState(m_BlendState);
  }
  // Cleared in both cases, so a later Reset or CopyFrom cannot drop the same state a second time.
  m_BlendState = nullptr;
  Material::Destroy(releaseTextures);
}

void FlumbitsSmog::Prepare() {
  if (m_Texture) zev::RegisterTexture(mp_TextureSource, m_Texture);
}

uint32_t FlumbitsSmog::CopyFrom(const Material& source, bool addReferences) {
  // A refused base copy leaves the smog members untouched. References are held back until the new
  // texture pointer is in place and are taken at the end.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const FlumbitsSmog&>(source);
  m_Flags = o.m_Flags;
  m_SmogMode = o.m_SmogMode;
  m_Texture = o.m_Texture;
  m_TextureOn = o.m_TextureOn;
  std::copy(o.m_Color, o.m_Color + 4, m_Color);
  // A copy with references shares the state with one more reference; a
  // render-thread shadow copy shares it without one and is destroyed
  // without releasing. The reference this copy held before goes.
  if (m_BlendState) zev::DropState(m_BlendState);
  m_BlendState = o.m_BlendState;
  if (addReferences && m_BlendState) ++m_BlendState->ms16_RefCount;
  m_NoiseRate = o.m_NoiseRate;
  m_NoiseParam = o.m_NoiseParam;
  m_NoiseScale = o.m_NoiseScale;
  m_SmogTime = o.m_SmogTime;
  if (addReferences) AddResourceReferences();
  return 1;
}

// Gives the plane as normal and offset, so that n.x*x + n.y*y + n.z*z + w is 0 on it. The offset
// is taken from a point at distance d in front of the eye, which needs a unit normal. With normal
// (0, 0, 1), eye z 5 and near distance 0.1, d is 0.11 and w is -5.11.
void FlumbitsSmog::NearPlane(const zev::RenderContext* context, float out[4]) const {
  mth::Vector3 n(0.0f, 0.0f, 1.0f);
  // The direction comes from the cull camera and the eye from the current transforms. Without a
  // cull camera the plane faces along +Z; without a context the eye is the origin and the near
  // distance a default camera's.
  if (const mth::Matrix44* camera = context ? context->GetCullCamera() : nullptr) n = camera->GetRow3(2);
  const mth::Vector3 eye = context ? context->GetTransformsConst().m_Camera.GetRow3(3) : mth::Vector3();
  const float nearPlane = context ? context->GetViewportState().m_Main.m_Camera.mf_NearPlane
                                  : renderer::CameraParams{}.mf_NearPlane;
  // The extra 0.01 moves the plane slightly past the near plane instead of exactly onto it.
  const float d = nearPlane + 0.01f;
  out[0] = n.x;
  out[1] = n.y;
  out[2] = n.z;
  out[3] = -n.Dot(eye + n * d);
}

// The second value is the phase, rate times accumulated time: rate 0.5 after 10 units of time
// gives 5.
void FlumbitsSmog::NoiseRow(float out[4]) const {
  out[0] = m_NoiseScale * kInverseTwoPi;
  out[1] = m_NoiseRate * m_SmogTime;
  out[2] = m_NoiseParam;
  out[3] = 0.0f;
}

void FlumbitsSmog::BuildPrograms(zev::RenderContext* context) {
  const FlumbitsSmogTemplate& t = g_FlumbitsSmogTemplate;
  const uint64_t* d = t.defines;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 1, 2, 1, 0, 0, 0, nullptr, 16);
  StoreProgram(0, program);
  if (!program) return;
  const zev::RegisterCommand objectView = {zev::DrawCommandStream::MakeHeader(zev::kCmdWorldView, 8, false),
                                           static_cast<uint8_t>(kObjectViewRegister), {}};
  program->AddCommand(&objectView);
  // A texture that is missing or switched off is replaced by white, so stage 0 does not depend on
  // the texture being there.
  zev::BindStage(program, 0,
                 zev::TextureUsed(m_Texture, m_TextureOn) ? m_Texture
                                                          : zev::InternalTexture(context, zev::InternalResources::kWhite));
  const RenderSettings* settings = context ? context->GetCurrentRenderSettings() : nullptr;
  // Read while building, so the choice is fixed in the program until the next build. The debug
  // view uses blend entry 0 in place of the additive state.
  if (settings && zev::viewsettings::IsSmogDebug(*settings)) {
    zev::SetBlendEntry(context, program, 0);
    zev::AddBoth(program, d[FlumbitsSmogTemplate::kSmogDebug]);
  } else {
    // Fetched once and kept across rebuilds, so that repeated builds do not collect further
    // references.
    if (!m_BlendState) m_BlendState = SmogBlendState(context ? context->GetDevice() : nullptr);
    program->SetBlendState(m_BlendState);
  }
  // Modes 1 and 2 exclude each other; any other mode adds neither define.
  if (m_SmogMode == 1) zev::AddBoth(program, d[FlumbitsSmogTemplate::kSmogNegative]);
  if (m_SmogMode == 2) zev::AddBoth(program, d[FlumbitsSmogTemplate::kSmogSprite]);
  zev::AddBoth(program, d[FlumbitsSmogTemplate::kGeomNoise]);
  // Starting values that reserve both rows: the plane is still zero and the second value is the
  // bare rate. EnsurePrograms overwrites them with the plane and the phase.
  float vertex[2][4] = {};
  vertex[1][0] = m_NoiseScale * kInverseTwoPi;
  vertex[1][1] = m_NoiseRate;
  vertex[1][2] = m_NoiseParam;
  program->SetVertexConstants(kFirstVertexRegister, &vertex[0][0], 2);
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

uint32_t FlumbitsSmog::EnsurePrograms(const zev::FrameClock& frameClock) {
  // Runs first because it may replace programs[0]; the constants below have to reach the program
  // that will be drawn.
  const uint32_t result = Material::EnsurePrograms(frameClock);
  // Advanced on every call, so a material asked twice in a frame runs
  // twice as fast.
  float vertex[2][4];
  NearPlane(frameClock.context, vertex[0]);
  m_SmogTime += frameClock.step;
  // Subtracting keeps the remainder: 999.5 plus a step of 1 becomes 0.5. It is done once per call,
  // so the time stays in range as long as a step is below 1000.
  if (m_SmogTime > 1000.0f) m_SmogTime -= 1000.0f;
  NoiseRow(vertex[1]);
  if (programs[0]) programs[0]->WriteVertexConstants(0, &vertex[0][0], 2);
  return result;
}

// Reads into locals and commits after the check, so a failed read leaves the material as it was.
// The field order is the stream's: the mode, present from version 1, lies before the texture key.
bool FlumbitsSmog::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  const uint32_t flags = in.U32("flags");
  uint32_t mode = m_SmogMode;
  if (version >= 1) mode = in.U32("smogMode");
  const big::Key key = in.U32("texture");
  float color[4];
  for (float& c : color) c = in.F32("color");
  const uint32_t on = in.U32("textureOn");
  float rate = m_NoiseRate, param = m_NoiseParam, scale = m_NoiseScale;
  if (version >= 2) {
    rate = in.F32("noiseRate");
    param = in.F32("noiseParam");
    // Only version 2 has these 24 bytes; they have to be passed over for the reader to end up
    // behind the block.
    if (version == 2) in.Skip(24);
  }
  if (version >= 3) scale = in.F32("noiseScale");
  if (!in.Ok()) return false;
  m_Flags = flags;
  m_SmogMode = mode;
  std::copy(color, color + 4, m_Color);
  m_TextureOn = on;
  m_NoiseRate = rate;
  m_NoiseParam = param;
  m_NoiseScale = scale;
  // Requested after the commit, so a block that fails to read starts no texture load. An invalid
  // key leaves the present texture in place.
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &m_Texture);
  return true;
}
