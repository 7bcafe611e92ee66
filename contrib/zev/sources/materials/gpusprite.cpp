/*
 * Implements the sprite material by turning its parameters into one draw program and keeping that
 * program's clock and camera axes up to date. BuildPrograms fills m_VertexBlock, collects the
 * shader define bits and records textures, blending and constants. EnsurePrograms then runs once
 * per new frame number to advance the clock and rewrite the first three registers, without a full
 * rebuild. Load, CopyFrom and AccessProperty change the parameters. The last two also invalidate
 * the programs, because most values are baked in when a program is built.
 */
#include "materials/gpusprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/base/shaderkeys.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "kernel/container/deferredcall.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"

GpuSpriteTemplate g_GpuSpriteTemplate;

// Returns the template to the state before any shader lookup. Masks of zero make every OR in
// BuildPrograms harmless until InitShaders fills them again.
void GpuSpriteTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

void GpuSpriteTemplate::InitShaders(const zev::ShaderManager* shaders) {
  static constexpr const char* kTechniques[1] = {"tech_Forward"};
  // The names must stay in the order of the Define enum, because the mask found for entry i is
  // stored in defines[i] and BuildPrograms reads it by enum value.
  static constexpr const char* kDefines[kDefineCount] = {
      "USE_ALPHABLEND",     "DO_DIFFUSE_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_TEX_ANIM", "TEX_ANIM_IS_CLAMP",
      "USE_SUB_SPRITE",     "USE_EXTRUSION_BIT0",  "USE_EXTRUSION_BIT1",     "USE_ROTATION", "USE_ROTATION_MOD"};
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, &technique, 1,
                                               kDefines, defines, kDefineCount);
}

// Allocation failure yields null instead of an exception, so the caller has to test the result.
Material* GpuSpriteTemplate::Create() const { return new (std::nothrow) GpuSprite; }

namespace {

// What each extrusion kind defines, its extrusion row w and which camera
// axes the per-frame update writes.
enum class GpuSpriteAxes { kNone, kBothRows, kRowAndUp, kRowAndTiltedRow };
// Keeps the choices for one kind in a single row, so that BuildPrograms and WriteAxes cannot
// disagree about it.
struct GpuSpriteExtrusion {
  bool bit0, bit1;
  float rowW;
  GpuSpriteAxes axes;
};
// Maps the stored kind to its settings. Kind 4, for example, sets bit 0 alone, puts -1 in the
// row's w and asks for a camera row plus a fixed up axis. Values outside 0 to 7, negative ones
// included, take the default row, which sets bit 0 and has no axes written.
GpuSpriteExtrusion GpuSpriteExtrusionOf(int32_t kind) {
  switch (kind) {
    case 0: return {true, false, 0.0f, GpuSpriteAxes::kBothRows};
    case 1: return {false, true, 0.0f, GpuSpriteAxes::kNone};
    case 2: return {true, true, 0.0f, GpuSpriteAxes::kNone};
    case 3: return {true, false, 1.0f, GpuSpriteAxes::kRowAndUp};
    case 4: return {true, false, -1.0f, GpuSpriteAxes::kRowAndUp};
    case 5: return {true, false, 1.0f, GpuSpriteAxes::kRowAndTiltedRow};
    case 6: return {true, false, -1.0f, GpuSpriteAxes::kRowAndTiltedRow};
    case 7: return {false, false, 0.0f, GpuSpriteAxes::kNone};
    default: return {true, false, 0.0f, GpuSpriteAxes::kNone};
  }
}

// The fixed vectors the shader's sprite motion uses, as stored bit patterns.
constexpr uint32_t kGpuSpriteC24[4] = {0x3F800000u, 0xC19AB6AFu, 0x4283E0F9u, 0xC2A4A9E2u};
constexpr uint32_t kGpuSpriteC25[4] = {0x40CBF12Cu, 0xC2255DE7u, 0x42A52625u, 0xC299696Cu};

}  // namespace

// Also serves the constructor, so it touches neither the texture pointer nor the registry link. A
// period of 1 keeps the reciprocal taken in BuildPrograms finite.
void GpuSprite::ResetParameters() {
  m_Time = 0.0f;
  m_Flags = 0;
  m_LastFrame = 0;
  m_BlendKind = 0;
  m_TextureOn = 0;
  for (float& c : m_Color) c = 1.0f;
  m_Spare = 1.0f;
  m_PixelParams[0] = 0.0f;
  m_PixelParams[1] = 1.0f;
  m_Period = 1.0f;
  m_ExtrusionKind = 7;
  m_SubSpriteColumns = m_SubSpriteRows = 1;
  m_TileColumns = m_TileRows = 1;
  m_VertexParam = 1.0f;
  m_ExtraParam = 10.0f;
  m_VertexParams2A[0] = m_VertexParams2A[1] = 1.0f;
  m_VertexParams2B[0] = m_VertexParams2B[1] = 0.0f;
  m_InvParamA = m_InvParamB = 0.0f;
  m_VertexVectorW = 0.0f;
  for (float& v : m_VertexVector) v = 0.0f;
  m_ExtraParam2 = 1.0f;
  std::memset(m_VertexBlock, 0, sizeof m_VertexBlock);
}

void GpuSprite::Reset() {
  ResetParameters();
  ResetPrograms();
}

void GpuSprite::Destroy(bool releaseTextures) {
  // Removing the record clears the note; a registry that went first has
  // cleared it already.
  if (mp_Registry) mp_Registry->RemoveMaterial(this);
  // A caller that passes false keeps the texture reference. The base class is torn down last,
  // after the members here have used what they need.
  if (releaseTextures) zev::ReleaseTexture(mp_TextureSource, &m_Texture);
  Material::Destroy(releaseTextures);
}

uint32_t GpuSprite::ComputeRenderFlags() {
  // Lighting adds the single bit 0x20000000 to the common value 0x800088. The result is stored as
  // well as returned, so the member follows the current flags.
  renderFlags = (m_Flags & kFlagLit) ? 0x20800088u : 0x800088u;
  return renderFlags;
}

void GpuSprite::Prepare() {
  if (m_Texture) zev::RegisterTexture(mp_TextureSource, m_Texture);
}

uint32_t GpuSprite::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                                uint32_t* outFlags) {
  // Must come before programs[0] is read, because a rebuild can put a different program in that
  // slot.
  EnsurePrograms(frameClock);
  outPrograms[0] = programs[0];
  outFlags[0] = ComputeRenderFlags();
  return 1;
}

// Copies the parameters that Load and CopyFrom have in common. The clock, frame stamp, texture,
// spare value and vertex block are left out, so loading a block does not restart a running clock.
// A new parameter must be added here, or both callers will drop it.
void GpuSprite::CopyParameters(const GpuSprite& o) {
  m_Flags = o.m_Flags;
  m_BlendKind = o.m_BlendKind;
  m_TextureOn = o.m_TextureOn;
  std::copy(o.m_Color, o.m_Color + 4, m_Color);
  std::copy(o.m_PixelParams, o.m_PixelParams + 2, m_PixelParams);
  m_Period = o.m_Period;
  m_ExtrusionKind = o.m_ExtrusionKind;
  m_SubSpriteColumns = o.m_SubSpriteColumns;
  m_SubSpriteRows = o.m_SubSpriteRows;
  m_TileColumns = o.m_TileColumns;
  m_TileRows = o.m_TileRows;
  m_VertexParam = o.m_VertexParam;
  m_ExtraParam = o.m_ExtraParam;
  std::copy(o.m_VertexParams2A, o.m_VertexParams2A + 2, m_VertexParams2A);
  std::copy(o.m_VertexParams2B, o.m_VertexParams2B + 2, m_VertexParams2B);
  m_InvParamA = o.m_InvParamA;
  m_InvParamB = o.m_InvParamB;
  m_VertexVectorW = o.m_VertexVectorW;
  std::copy(o.m_VertexVector, o.m_VertexVector + 3, m_VertexVector);
  m_ExtraParam2 = o.m_ExtraParam2;
}

uint32_t GpuSprite::CopyFrom(const Material& source, bool addReferences) {
  // The base copy is told not to add references. They are taken further down, once the texture
  // pointer has been copied. The source must really be a GpuSprite for the cast that follows.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const GpuSprite&>(source);
  CopyParameters(o);
  m_Time = o.m_Time;
  m_LastFrame = o.m_LastFrame;
  m_Texture = o.m_Texture;
  m_Spare = o.m_Spare;
  std::memcpy(m_VertexBlock, o.m_VertexBlock, sizeof m_VertexBlock);
  if (addReferences) AddResourceReferences();
  // The program still holds constants made from the old parameters, so it has to be built again.
  InvalidatePrograms();
  return 1;
}

float GpuSprite::GetFloatParam(uint32_t id) { return id == kParamClock ? m_Time : Material::GetFloatParam(id); }

uint32_t GpuSprite::SetFloatParam(uint32_t id, float value) {
  // The shader sees the new time at the next new frame, after EnsurePrograms has added that
  // frame's step. Setting 2.0 with a step of 0.5 sends 2.5.
  if (id == kParamClock) m_Time = value;
  if (id == 0x10006) m_Color[3] = value;
  return 1;
}

uint32_t GpuSprite::SetVector3Param(uint32_t id, float a, float b, float c, float d) {
  // Two ids lead to the same colour, and the components are stored in the order given. Other ids
  // go to the base class.
  if (id != 1 && id != 0x10000) return Material::SetVector3Param(id, a, b, c, d);
  m_Color[0] = a;
  m_Color[1] = b;
  m_Color[2] = c;
  m_Color[3] = d;
  return 1;
}

// Reads or writes one parameter through a request record that carries its own payload. Ids 0 to 4
// are switches in m_Flags, and ids 5 to 21 name fields of one to three 32-bit words. Id 14, for
// example, moves 12 bytes.
uint32_t GpuSprite::AccessProperty(void* request) {
  auto* call = static_cast<DeferredCall*>(request);
  const uint32_t id = call->m_Operation;
  // This bound also protects kFlagBits. Each id from 5 to 21 has a case below, so a null field can
  // only mean an id from 0 to 4.
  if (id > kLastProperty) return 0;
  // Indexed directly by property id, so the order is part of the request format.
  static constexpr uint32_t kFlagBits[5] = {kFlagSubSprites, kFlagRotation, kFlagRotationMod, kFlagTexAnim,
                                            kFlagTexAnimClamp};
  void* field = nullptr;
  uint32_t words = 1;
  switch (id) {
    case 5: field = &m_PixelParams[0]; break;
    case 6: field = &m_PixelParams[1]; break;
    case 7: field = &m_Period; break;
    case 8: field = &m_VertexParam; break;
    case 9: field = &m_ExtraParam; break;
    case 10: field = &m_InvParamA; break;
    case 11: field = &m_InvParamB; break;
    case 12: field = &m_VertexVectorW; break;
    case 13: field = &m_ExtraParam2; break;
    case 14: field = m_VertexVector, words = 3; break;
    case 15: field = m_VertexParams2A, words = 2; break;
    case 16: field = m_VertexParams2B, words = 2; break;
    case 17: field = &m_SubSpriteColumns; break;
    case 18: field = &m_SubSpriteRows; break;
    case 19: field = &m_TileColumns; break;
    case 20: field = &m_TileRows; break;
    case 21: field = &m_ExtrusionKind; break;
    default: break;
  }
  // The payload must lie inside the record.
  if (call->m_ArgOffset < sizeof(DeferredCall) || call->m_ArgOffset + 4u * words > call->m_Size) return 0;
  uint8_t* payload = reinterpret_cast<uint8_t*>(call) + call->m_ArgOffset;
  // Kind 1 writes the parameter and kind 2 reads it back into the same payload. Other kinds change
  // nothing but still return 1.
  if (call->m_Kind == 1) {
    if (field) {
      // A byte copy suits float and integer fields alike and makes no demand on the payload's
      // alignment.
      std::memcpy(field, payload, 4u * words);
    } else {
      uint32_t on = 0;
      std::memcpy(&on, payload, 4);
      // Any nonzero word turns the switch on. Reading it back later gives exactly 1 or 0.
      m_Flags = on ? (m_Flags | kFlagBits[id]) : (m_Flags & ~kFlagBits[id]);
    }
    InvalidatePrograms();
    m_Flags |= kFlagPropertyWritten;
  } else if (call->m_Kind == 2) {
    if (field) {
      std::memcpy(payload, field, 4u * words);
    } else {
      const uint32_t on = (m_Flags & kFlagBits[id]) ? 1 : 0;
      std::memcpy(payload, &on, 4);
    }
  }
  return 1;
}

// Rebuilds the whole program from the current parameters. Define bits gather in one 64-bit value
// while the registers are filled, and both are handed over near the end.
void GpuSprite::BuildPrograms(zev::RenderContext* context) {
  const GpuSpriteTemplate& t = g_GpuSpriteTemplate;
  const uint64_t* d = t.defines;
  // The register counts must match the SetVertexConstants and SetPixelConstants calls below, and
  // the last argument must cover the commands added here. A further command or register needs a
  // larger figure.
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 2, kVertexRegisters, 3, 0, 0, 0, nullptr,
                                                          28 + sizeof(zev::ViewBlockCommand));
  StoreProgram(0, program);
  if (!program) return;
  zev::AddInstanceCommand(program, kInstanceRegister);
  // A sprite pack's age, the draw instance's point, reaches the vertex
  // shader through the view block's point mode (register 45.x): the
  // sprites' birth ages are counted on the pack's clock, not this one.
  const zev::ViewBlockCommand age = {
      zev::DrawCommandStream::MakeHeader(zev::kCmdViewBlock, sizeof(zev::ViewBlockCommand), false), 0, 0, 0,
      zev::ViewBlockCommand::kModePoint, {}};
  program->AddCommand(&age);
  const Texture* texture = zev::TextureUsed(m_Texture, m_TextureOn)
                               ? m_Texture
                               : zev::InternalTexture(context, zev::InternalResources::kWhite);
  zev::BindStage(program, 0, texture);

  zev::RestrictFogAndSmog(context, program, m_Flags & kFlagSmog, m_Flags & kFlagFog);

  // Blending is always part of the define set. The other bits depend on the flags, the extrusion
  // kind and the grid settings.
  uint64_t both = d[GpuSpriteTemplate::kAlphaBlend];
  if (m_Flags & kFlagLit) both |= d[GpuSpriteTemplate::kDiffuseLighting];
  if (m_Flags & kFlagDepthTransparency) both |= d[GpuSpriteTemplate::kDepthTransparency];
  if (m_Flags & kFlagRotation) both |= d[GpuSpriteTemplate::kRotation];
  if (m_Flags & kFlagRotationMod) both |= d[GpuSpriteTemplate::kRotationMod];
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  // Kinds 0 to 3 select blend entries 37 to 40, so kind 2 gives 39. Larger kinds fall back to
  // entry 0.
  zev::SetBlendEntry(context, program, m_BlendKind <= 3 ? 37 + m_BlendKind : 0);

  // The branches below write just some of the registers. Without this clear, grid values from an
  // earlier build would survive after animation is switched off.
  std::memset(m_VertexBlock, 0, sizeof m_VertexBlock);
  // Stored as a reciprocal, so a period of 4 becomes 0.25. The clock itself goes into the y
  // component, which EnsurePrograms writes.
  Register(17)[0] = 1.0f / m_Period;
  Register(17)[2] = m_VertexParam;
  const GpuSpriteExtrusion extrusion = GpuSpriteExtrusionOf(m_ExtrusionKind);
  float* c22 = Register(22);
  c22[0] = c22[1] = 1.0f;
  c22[3] = extrusion.rowW;
  if (extrusion.bit0) both |= d[GpuSpriteTemplate::kExtrusionBit0];
  if (extrusion.bit1) both |= d[GpuSpriteTemplate::kExtrusionBit1];
  // The z and w components are set here, while x and y of the same register are left for the
  // sub-sprite settings further down.
  Register(21)[2] = m_VertexParams2A[0];
  Register(21)[3] = m_VertexParams2A[1];
  Register(27)[0] = m_VertexParams2B[0];
  Register(27)[1] = m_VertexParams2B[1];
  // The constants are bit patterns held as integers. Assigning them to floats would convert their
  // integer values, so the bytes are copied instead.
  std::memcpy(Register(24), kGpuSpriteC24, sizeof kGpuSpriteC24);
  std::memcpy(Register(25), kGpuSpriteC25, sizeof kGpuSpriteC25);
  float* c20 = Register(20);
  c20[0] = m_VertexVector[0];
  c20[1] = m_VertexVector[1];
  c20[2] = m_VertexVector[2];
  c20[3] = m_VertexVectorW;
  float* c28 = Register(28);
  // A parameter of zero selects fixed values instead of a division by zero. With m_InvParamB = 4
  // and m_InvParamA = 2 the register becomes (0.25, -0.5, 0, 0.5). With both zero it is (0, 0, 1,
  // 1).
  c28[0] = m_InvParamB != 0.0f ? 1.0f / m_InvParamB : 0.0f;
  c28[2] = m_InvParamB != 0.0f ? 0.0f : 1.0f;
  c28[1] = m_InvParamA != 0.0f ? -1.0f / m_InvParamA : 0.0f;
  c28[3] = m_InvParamA != 0.0f ? 1.0f / m_InvParamA : 1.0f;

  const float columns = static_cast<float>(m_TileColumns), rows = static_cast<float>(m_TileRows);
  const float subColumns = static_cast<float>(m_SubSpriteColumns), subRows = static_cast<float>(m_SubSpriteRows);
  float* c26 = Register(26);
  float* c21 = Register(21);
  if (m_Flags & kFlagTexAnim) {
    // The share of one frame in the whole grid: 4 columns by 2 rows give 0.125. It sits in w
    // because WriteAxes uses x, y and z of this register.
    Register(18)[3] = 1.0f / (columns * rows);
    // The factor just below 1 keeps a product with an input of at most 1 under the column count.
    // For 4 columns the limit is 3.9996, which still truncates to 3.
    c26[0] = columns * 0.9999f;
    c26[1] = rows * 0.9999f;
    both |= d[GpuSpriteTemplate::kTexAnim];
    if (m_Flags & kFlagSubSprites) {
      // Each tile is divided again, so 4 tile columns with 2 sub-columns make one cell 1/8 of the
      // texture wide.
      c26[2] = 1.0f / (columns * subColumns);
      c26[3] = 1.0f / (rows * subRows);
      c21[0] = subColumns;
      c21[1] = subRows;
      both |= d[GpuSpriteTemplate::kSubSprite];
    } else {
      // Without sub-sprites a cell is a whole tile, so 4 columns give a width of 0.25.
      c26[2] = 1.0f / columns;
      c26[3] = 1.0f / rows;
    }
    if (m_Flags & kFlagTexAnimClamp) both |= d[GpuSpriteTemplate::kTexAnimClamp];
  } else if (m_Flags & kFlagSubSprites) {
    // Here the register holds reciprocals, while the flip-book branch stores the counts
    // themselves. The kTexAnim define is set in that branch alone and tells the two layouts apart.
    c21[0] = 1.0f / subColumns;
    c21[1] = 1.0f / subRows;
    both |= d[GpuSpriteTemplate::kSubSprite];
  }
  zev::AddBoth(program, both);
  program->SetVertexConstants(kFirstVertexRegister, &m_VertexBlock[0][0], kVertexRegisters);
  // The three rows land in pixel registers 5, 6 and 7, with the colour in the last one.
  const float pixel[3][4] = {{0, 0, 0, 0},
                             {1, 1, m_PixelParams[0], m_PixelParams[1]},
                             {m_Color[0], m_Color[1], m_Color[2], m_Color[3]}};
  program->SetPixelConstants(kFirstPixelRegister, &pixel[0][0], 3);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

// Refreshes the directions in registers 18 and 19 that stretch a sprite into a quad. Without a
// context, or for a kind that uses no axes, both registers keep what they hold.
void GpuSprite::WriteAxes(const zev::RenderContext* context) {
  if (!context) return;
  const mth::Matrix44& camera = context->GetTransformsConst().m_Camera;
  const GpuSpriteAxes axes = GpuSpriteExtrusionOf(m_ExtrusionKind).axes;
  if (axes == GpuSpriteAxes::kNone) return;
  float* c18 = Register(18);
  float* c19 = Register(19);
  // Three components are copied and w is left alone, since it carries the flip-book frame share.
  for (uint32_t i = 0; i < 3; ++i) c18[i] = camera.m[0][i];
  if (axes == GpuSpriteAxes::kBothRows) {
    for (uint32_t i = 0; i < 3; ++i) c19[i] = camera.m[1][i];
  } else if (axes == GpuSpriteAxes::kRowAndUp) {
    c19[0] = c19[1] = 0.0f;
    c19[2] = 1.0f;
  } else {
    // Adding 1 to z before normalising gives the direction halfway between the camera row and the
    // z axis. A row of (0, 1, 0) becomes about (0, 0.707, 0.707). A row of (0, 0, -1) sums to
    // zero, and the length test then yields zeros instead of a division by zero.
    float v[3] = {camera.m[1][0], camera.m[1][1], camera.m[1][2] + 1.0f};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (uint32_t i = 0; i < 3; ++i) c19[i] = length > 0.0f ? v[i] / length : 0.0f;
  }
}

uint32_t GpuSprite::EnsurePrograms(const zev::FrameClock& frameClock) {
  // Comes first because a rebuild clears the vertex block. The clock and axes written below would
  // otherwise be lost.
  const uint32_t result = Material::EnsurePrograms(frameClock);
  const uint32_t frame = frameClock.number;
  // Several calls within one frame advance the clock just once.
  if (frame == m_LastFrame) return result;
  m_LastFrame = frame;
  m_Time += frameClock.step;
  Register(17)[1] = m_Time;
  WriteAxes(frameClock.context);
  // Registers 17 to 19 hold the values that change per frame, so the other nine of the block are
  // not sent again.
  if (programs[0]) programs[0]->WriteVertexConstants(0, &m_VertexBlock[0][0], 3);
  return result;
}

bool GpuSprite::Load(StreamReader& reader) {
  SettingsReader in(reader);
  GpuSprite v;  // read into a scratch copy: a damaged block changes nothing
  // The value is not needed, but reading it moves the stream on to the flags.
  in.U32("version");
  v.m_Flags = in.U32("flags");
  const big::Key key = in.U32("texture");
  for (float& c : v.m_Color) c = in.F32("color");
  v.m_TextureOn = in.U32("textureOn");
  v.m_BlendKind = in.U32("blendKind");
  // The stream holds y before x, so these two reads must not be swapped.
  v.m_PixelParams[1] = in.F32("pixelParams.y");
  v.m_PixelParams[0] = in.F32("pixelParams.x");
  v.m_Period = in.F32("period");
  v.m_ExtrusionKind = static_cast<int32_t>(in.U32("extrusionKind"));
  v.m_SubSpriteColumns = static_cast<int32_t>(in.U32("subSpriteColumns"));
  v.m_SubSpriteRows = static_cast<int32_t>(in.U32("subSpriteRows"));
  v.m_TileColumns = static_cast<int32_t>(in.U32("tileColumns"));
  v.m_TileRows = static_cast<int32_t>(in.U32("tileRows"));
  v.m_VertexParam = in.F32("vertexParam");
  v.m_ExtraParam = in.F32("extraParam");
  for (float& f : v.m_VertexParams2A) f = in.F32("vertexParams2A");
  for (float& f : v.m_VertexParams2B) f = in.F32("vertexParams2B");
  v.m_InvParamA = in.F32("invParamA");
  v.m_InvParamB = in.F32("invParamB");
  v.m_VertexVectorW = in.F32("vertexVectorW");
  for (float& f : v.m_VertexVector) f = in.F32("vertexVector");
  v.m_ExtraParam2 = in.F32("extraParam2");
  // Tested before anything reaches this object. CopyParameters and the texture request run only
  // after a complete read.
  if (!in.Ok()) return false;
  CopyParameters(v);
  // An invalid key leaves the present texture in place.
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &m_Texture);
  return true;
}
