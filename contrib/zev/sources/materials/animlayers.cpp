/*
 * Implements a material of stacked texture layers whose colour, texture transform and tile frame
 * follow looping key tracks. Load fills the parameters and tracks, the template looks up the
 * shader defines, and BuildPrograms turns both into a draw program. EnsurePrograms then moves the
 * track clocks once per frame and rewrites only the constants of the existing program.
 * ComputeConstants serves both the build and the rewrite, so the two agree on the register layout.
 */
#include "materials/animlayers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "device/drawrecords.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "kernel/math/matrix44.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"

AnimLayersTemplate g_AnimLayersTemplate;

namespace {

static_assert(sizeof(zev::ViewBlockCommand) == AnimLayers::kNearFadeRecordSize);
constexpr uint32_t kProjectionRecordSize = sizeof(zev::ProjectionCommand);
constexpr float kTwoPi = 6.28318530717958647692f;

// Rounds down rather than toward zero, so -0.25 gives 0.75 and a phase that runs backwards still
// lands on a frame.
float Frac(float x) { return x - std::floor(x); }

void Multiply(const float a[4][4], const float b[4][4], float out[4][4]) {
  mth::Matrix44 ma, mb, r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      ma.m[i][j] = a[i][j];
      mb.m[i][j] = b[i][j];
    }
  r.Multiply(ma, mb);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = r.m[i][j];
}

void Identity(float m[4][4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

// The tile of frame j in a grid of columns x rows, left to right and top
// to bottom.
void TileMatrix(int64_t j, int64_t columns, int64_t rows, float out[4][4]) {
  // Translation sits in row 3, for row vectors. In a 4 x 2 grid frame 5 is column 1 of the lower
  // row: u offset 1/4, v offset 1 - 2/2 = 0. Frame 0 gets v offset 1/2, as v grows upwards.
  Identity(out);
  out[0][0] = 1.0f / float(columns);
  out[1][1] = 1.0f / float(rows);
  out[3][0] = float(j % columns) / float(columns);
  out[3][1] = 1.0f - float(j / columns + 1) / float(rows);
}

}  // namespace

// ---- template

void AnimLayersTemplate::Reset() {
  MaterialTemplate::Reset();
  // A zero mask adds nothing when BuildPrograms ORs it in, so a define that has not been looked up
  // has no effect.
  for (uint64_t& d : defines) d = 0;
  for (uint32_t n = 0; n < kLayers; ++n) {
    for (uint64_t& d : colourOps[n]) d = 0;
    for (uint64_t& d : alphaOps[n]) d = 0;
    tileAnim[n] = planar[n] = 0;
  }
  technique = kTechniqueAbsent;
}

void AnimLayersTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // With the effect still pending, the technique and masks stay as they are, and the lookup can be
  // run again later.
  if (effect == kEffectPending) return;
  technique = shaders->FindTechnique(effect, "tech_MatAnimLayers");
  // The order has to match the template's define indices. BuildPrograms also reaches the three
  // near-fade defines by adding 0 to 2 to the first one, so they must stay together.
  static constexpr const char* kNames[kDefineCount] = {"USE_DEPTH_BIASED_TRANSP", "USE_BASIC_NEAR_FADE",
                                                       "USE_SPHERIC_NEAR_FADE", "USE_ANGULAR_NEAR_FADE", "USE_ENV_MAP"};
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kNames[i]);
  char name[32];
  for (uint32_t n = 0; n < kLayers; ++n) {
    // Layer 0 has two colour operations and no alpha operation.
    const uint32_t colourCount = n == 0 ? 2 : 4;
    for (uint32_t k = 0; k < colourCount; ++k) {
      std::snprintf(name, sizeof(name), "COLOR%u_OP_%u", n, k);
      colourOps[n][k] = shaders->FindDefine(effect, name);
    }
    for (uint32_t k = 0; n > 0 && k < 2; ++k) {
      std::snprintf(name, sizeof(name), "ALPHA%u_OP_%u", n, k);
      alphaOps[n][k] = shaders->FindDefine(effect, name);
    }
    std::snprintf(name, sizeof(name), "LAYER%u_TEX_ANIM", n);
    tileAnim[n] = shaders->FindDefine(effect, name);
    std::snprintf(name, sizeof(name), "LAYER%u_PLANAR", n);
    planar[n] = shaders->FindDefine(effect, name);
  }
}

// Returns null when the allocation fails.
Material* AnimLayersTemplate::Create() const { return new (std::nothrow) AnimLayers; }

// ---- a layer's track

void AnimLayer::AdvanceTo(float x) {
  // Walks forward from the key of the last call to the segment that holds the time, looping at the
  // last key. With keys at 0, 1 and 2 a time of 2.5 passes all three, becomes 0.5 and ends on key
  // 0. A time of exactly 2 does not loop: it stays in the last segment and shows the last key.
  const size_t count = keys.size();
  if (count <= 1) {
    time = 0.0f;
    currentKey = 0;
    return;
  }
  // A clock that cannot loop back (infinite or not a number) restarts.
  if (!std::isfinite(x)) x = 0.0f;
  time = x;
  // Starting on the last key would make keys[i + 1] run past the end, so such an index starts over
  // at 0.
  size_t i = currentKey < count - 1 ? currentKey : 0;
  while (time > keys[i + 1].time) {
    ++i;
    if (i != count - 1) continue;
    const float last = keys[i].time;
    // A track whose last key is not later than 0 has no period, and subtracting it would never
    // bring the time down. The index is left on the last key, which Evaluate returns unblended.
    if (!(last > 0.0f)) {
      time = 0.0f;
      break;
    }
    time -= last;
    // A clock many periods ahead loops in one step: subtracting the period
    // from a large value may leave it unchanged.
    if (time > last) time = std::fmod(time, last);
    i = 0;
  }
  currentKey = static_cast<uint16_t>(i);
}

AnimLayerKey AnimLayer::Evaluate() const {
  if (keys.empty()) return AnimLayerKey();
  const size_t cur = currentKey < keys.size() ? currentKey : 0;
  const AnimLayerKey& a = keys[cur];
  // The last key has no next one to blend towards.
  if (keys.size() == 1 || cur + 1 >= keys.size() || !(a.time < time)) return a;
  const AnimLayerKey& b = keys[cur + 1];
  const float span = b.time - a.time;
  // Keys at 1 and 3 with the time at 1.5 give 0.25. Two keys at the same time have no span, and
  // the test avoids dividing by zero.
  const float f = span > 0.0f ? (time - a.time) / span : 0.0f;
  AnimLayerKey out;
  // Treats a key as 16 consecutive floats from time onwards: time, param and tile phase, four of
  // colour, two each of translation, scale and pivot, the rotation and two of centre. A member
  // added to the key must keep this run unbroken and change the count. The rotation is lerped like
  // the rest, so 0.9 to 0.1 turns back through 0.5 instead of passing 1.
  const float* pa = &a.time;
  const float* pb = &b.time;
  float* po = &out.time;
  for (int c = 0; c < 16; ++c) po[c] = pa[c] + (pb[c] - pa[c]) * f;
  out.time = time;
  return out;
}

// Combines the key's parts for row vectors: a coordinate is translated first, then rotated, then
// scaled. A planar projection goes in front of all this and a tile matrix behind it.
void AnimLayer::Matrix(const AnimLayerKey& k, float out[4][4], float* blend) const {
  float t[4][4], r[4][4], s[4][4], tr[4][4], m[4][4];
  Identity(t);
  t[3][0] = k.translation[0];
  t[3][1] = k.translation[1];
  // Rotation is stored in whole turns: 0.25 is a quarter turn.
  const float angle = k.rotation * kTwoPi;
  const float c = std::cos(angle), sn = std::sin(angle);
  const float cu = k.centre[0], cv = k.centre[1];
  Identity(r);
  r[0][0] = c;
  r[0][1] = -sn;
  r[1][0] = sn;
  r[1][1] = c;
  // These offsets keep the centre where it is: putting (cu, cv) through the rotation and adding
  // them gives (cu, cv) again.
  r[3][0] = cu - cu * c - cv * sn;
  r[3][1] = cv - cv * c + cu * sn;
  Identity(s);
  s[0][0] = k.scale[0];
  s[1][1] = k.scale[1];
  // Keeps the pivot fixed under the scale: pivot 0.5 with scale 2 gives the offset -0.5, and 0.5 *
  // 2 - 0.5 is 0.5 again.
  s[3][0] = k.pivot[0] * (1.0f - k.scale[0]);
  s[3][1] = k.pivot[1] * (1.0f - k.scale[1]);
  Multiply(t, r, tr);
  Multiply(tr, s, m);

  if (planarKind >= 1 && planarKind <= kMaxPlanarKind) {
    float projection[4][4];
    // Kinds in the range without a branch below keep this identity, which takes (u, v) = (x, y).
    Identity(projection);
    if (planarKind == 1 || planarKind == 4) {
      // (u, v) = (z, x)
      const float rows[4][4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) projection[i][j] = rows[i][j];
    } else if (planarKind == 2 || planarKind == 5) {
      // (u, v) = (x, z)
      const float rows[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) projection[i][j] = rows[i][j];
    }
    float projected[4][4];
    Multiply(projection, m, projected);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i][j] = projected[i][j];
  }

  *blend = 0.0f;
  if (!tileAnim) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) out[i][j] = m[i][j];
    return;
  }
  // A grid without tiles counts as one tile.
  const int64_t columns = tileColumns > 0 ? tileColumns : 1;
  const int64_t rows = tileRows > 0 ? tileRows : 1;
  // Computed in 64 bits, since the product of two 32-bit grid sizes can exceed 32 bits.
  const int64_t frames = columns * rows;
  // The fraction is below 1, but its product may round up to the count.
  const auto frameAt = [frames](float phase, float* g) {
    *g = Frac(phase) * float(frames);
    return std::min(static_cast<int64_t>(*g), frames - 1);
  };
  float g = 0.0f, unused = 0.0f;
  // Picks the current frame and the one after it, with blend as the way between them. For 8 frames
  // phase 0.3 gives 2.4: frame 2, blend 0.4, next frame 3. Phase 0.95 gives frame 7, and the next
  // one wraps to frame 0.
  const int64_t j0 = frameAt(k.tilePhase, &g);
  *blend = g - float(j0);
  const int64_t j1 = frameAt(k.tilePhase + 1.0f / float(frames), &unused);
  float tile[4][4], m1[4][4], m2[4][4];
  TileMatrix(j0, columns, rows, tile);
  Multiply(m, tile, m1);
  TileMatrix(j1, columns, rows, tile);
  Multiply(m, tile, m2);
  // Only u and v of each product are needed, so one matrix carries both frames: columns 0 and 1
  // for the current one, columns 2 and 3 for the next.
  for (int i = 0; i < 4; ++i) {
    out[i][0] = m1[i][0];
    out[i][1] = m1[i][1];
    out[i][2] = m2[i][0];
    out[i][3] = m2[i][1];
  }
}

// ---- material

AnimLayers::AnimLayers() {
  layers[0].colourOps = 0;
  layers[0].alphaOps = 0;
  layers[0].enabled = 1;
  Reset();
}

void AnimLayers::Reset() {
  p = Params();
  layers[0].enabled = 1;
  layers[0].colourOps = 0;
  layers[0].alphaOps = 0;
  ResetPrograms();
}

void AnimLayers::Destroy(bool releaseTextures) {
  // Only a material that holds its own references gives them back (a copy
  // made without references shares its source's).
  if (releaseTextures) {
    for (AnimLayer& layer : layers) zev::ReleaseTexture(mp_TextureSource, &layer.texture);
    zev::ReleaseTexture(mp_TextureSource, &p.envMap);
  }
  Material::Destroy(releaseTextures);
}

uint32_t AnimLayers::ComputeRenderFlags() {
  renderFlags = p.latePass ? 0x800800u : 0x800008u;
  return renderFlags;
}

void AnimLayers::Prepare() {
  for (const AnimLayer& layer : layers)
    if (layer.texture) zev::RegisterTexture(mp_TextureSource, layer.texture);
  if (p.envMap) zev::RegisterTexture(mp_TextureSource, p.envMap);
}

void AnimLayers::CollectResources(MaterialResourceList* list) const {
  for (const AnimLayer& layer : layers) list->Add(layer.texture);
  list->Add(p.envMap);
}

// Rewinds the tracks to their start and ignores the clock; running time is added in
// EnsurePrograms.
void AnimLayers::Update(const zev::FrameClock&) {
  for (AnimLayer& layer : layers) {
    layer.currentKey = 0;
    layer.time = 0.0f;
  }
}

uint32_t AnimLayers::CopyFrom(const Material& source, bool addReferences) {
  // The keys go before the base class has accepted the source, so a refused copy leaves this
  // material without keys.
  for (AnimLayer& layer : layers) layer.keys.clear();
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const AnimLayers&>(source);
  p = o.p;
  for (uint32_t n = 0; n < kLayers; ++n) layers[n] = o.layers[n];
  // Taking over the frame number together with the layer clocks keeps a copy from advancing again
  // in a frame in which its source already has.
  lastFrame = o.lastFrame;
  // References can be added only now that the texture pointers are the source's, which is why the
  // base copy above is told not to add them.
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  return 1;
}

void AnimLayers::AdvanceLayers(float step) {
  if (step == 0.0f) return;
  for (AnimLayer& layer : layers) layer.AdvanceTo(layer.time + step);
}

uint32_t AnimLayers::EnsurePrograms(const zev::FrameClock& frameClock) {
  const uint32_t frame = frameClock.number;
  // Later calls in the same frame still build a missing or stale program,
  // but the clocks move once per frame.
  if (frame == lastFrame) return Material::EnsurePrograms(frameClock);
  lastFrame = frame;
  const uint32_t rebuilt = Material::EnsurePrograms(frameClock);
  AdvanceLayers(frameClock.step);
  // Constants are written after the clocks have moved, so a program built just above does not keep
  // the previous step's values. A missing program, or one of an older shader generation, is left
  // alone.
  if (programs[0] && GetProgramGeneration() == zev::GetShaderGeneration()) WriteConstants();
  return rebuilt;
}

// Layer n owns vertex registers 4n to 4n + 3 and pixel registers n and 4 + n: layer 2 has vertex 8
// to 11 and pixel 2 and 6. Vertex 16 holds the depth bias and pixel 8 the environment colour.
// Registers of layers that are not drawn or have no keys stay zero.
void AnimLayers::ComputeConstants(float vertex[kVertexRegisters][4], float pixel[kPixelRegisters][4],
                                  zev::ProjectionCommand* projection) const {
  for (uint32_t r = 0; r < kVertexRegisters; ++r)
    for (int i = 0; i < 4; ++i) vertex[r][i] = 0.0f;
  for (uint32_t r = 0; r < kPixelRegisters; ++r)
    for (int i = 0; i < 4; ++i) pixel[r][i] = 0.0f;
  for (uint32_t n = 0; n < kLayers; ++n) {
    const AnimLayer& layer = layers[n];
    if (!LayerDrawn(n) || layer.keys.empty()) continue;
    const AnimLayerKey key = layer.Evaluate();
    float m[4][4], blend = 0.0f;
    layer.Matrix(key, m, &blend);
    // One register per column.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) vertex[4 * n + c][r] = m[r][c];
    for (int i = 0; i < 4; ++i) pixel[n][i] = layer.colour[i] * key.colour[i] * layer.intensity;
    pixel[4 + n][0] = key.param;
    pixel[4 + n][1] = blend;
    // An object-relative layer also hands its u and v rows to the projection command, under their
    // shader register numbers. The second pair is the next tile frame and goes along only when the
    // tile define is in use.
    if (projection && layer.ObjectRelative()) {
      projection->AddItem(vertex[4 * n], vertex[4 * n + 1], kFirstVertexRegister + 4 * n);
      if (layer.tileAnim && layer.tileAnimDefine)
        projection->AddItem(vertex[4 * n + 2], vertex[4 * n + 3], kFirstVertexRegister + 2 + 4 * n);
    }
  }
  vertex[16][0] = p.depthBiased ? p.depthBias : 0.0f;
  if (p.envMap && p.envMapOn)
    for (int i = 0; i < 4; ++i) pixel[8][i] = p.envColour[i] * p.envIntensity;
}

void AnimLayers::WriteConstants() {
  float vertex[kVertexRegisters][4], pixel[kPixelRegisters][4];
  zev::ProjectionCommand projection;
  ComputeConstants(vertex, pixel, &projection);
  zev::DrawMaterial* program = programs[0];
  // The start 0 counts from the register ranges that BuildPrograms set up, not from the shader's
  // register 0. The caller must have checked that programs[0] exists.
  program->WriteVertexConstants(0, vertex[0], kVertexRegisters);
  program->WritePixelConstants(0, pixel[0], kPixelRegisters);
  if (projection.mu8_Count) program->SetCommand(&projection);
}

void AnimLayers::BuildPrograms(zev::RenderContext* context) {
  const AnimLayersTemplate& t = g_AnimLayersTemplate;
  const bool nearFade = p.nearFadeOn[0] || p.nearFadeOn[1] || p.nearFadeOn[2];
  bool objectRelative = false;
  for (const AnimLayer& layer : layers) objectRelative = objectRelative || layer.ObjectRelative();
  // The command space is fixed when the record is acquired, so it has to cover each command added
  // later: the near-fade block and the projection. A further command needs its size added here.
  const uint32_t room = 8 + (nearFade ? kNearFadeRecordSize : 0) + (objectRelative ? kProjectionRecordSize : 0);
  zev::DrawMaterial* program =
      zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 5, kVertexRegisters, kPixelRegisters, 0, 0, 0, nullptr, room);
  // Stored before the null test, so the slot matches the result even when no record could be had.
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;

  // The two define masks differ on purpose of use: planar mapping and near fade go into the first
  // only, depth bias into the second only, and the layer operations, tile animation and
  // environment map into both.
  uint64_t first = 0, second = 0;
  const Texture* white = zev::InternalTexture(context, zev::InternalResources::kWhite);
  for (uint32_t n = 0; n < kLayers; ++n) {
    const AnimLayer& layer = layers[n];
    if (!LayerDrawn(n)) continue;
    // A drawn layer that is disabled or has no texture samples the white texture, so its stage is
    // still bound.
    zev::BindStage(program, n, layer.texture && layer.enabled ? layer.texture : white);
    uint64_t both = 0;
    const uint32_t colourCount = n == 0 ? 2 : 4;
    // Bit k of the word selects define k: a value of 5 takes operations 0 and 2. For layer 0 only
    // bits 0 and 1 count.
    for (uint32_t k = 0; k < colourCount; ++k)
      if (layer.colourOps & (1u << k)) both |= t.colourOps[n][k];
    for (uint32_t k = 0; n > 0 && k < 2; ++k)
      if (layer.alphaOps & (1u << k)) both |= t.alphaOps[n][k];
    if (layer.tileAnim && layer.tileAnimDefine) both |= t.tileAnim[n];
    if (layer.planarKind >= 1 && layer.planarKind <= AnimLayer::kMaxPlanarKind) first |= t.planar[n];
    first |= both;
    second |= both;
  }
  zev::SetBlendEntry(context, program, p.blendMode == 1 ? 18 : p.blendMode);

  zev::ViewBlockCommand fade = {zev::DrawCommandStream::MakeHeader(zev::kCmdViewBlock, kNearFadeRecordSize, false),
                                p.nearFade[0], p.nearFade[1], p.nearFade[2], 0, {}};
  // Each switch sets its define and the mode bit of the same index, so switches 0 and 2 give mode
  // 5. The mode is non-zero exactly when nearFade is true, which keeps the command within the room
  // reserved above.
  for (uint32_t i = 0; i < 3; ++i) {
    if (!p.nearFadeOn[i]) continue;
    first |= t.defines[AnimLayersTemplate::kBasicNearFade + i];
    fade.mu8_Mode = static_cast<uint8_t>(fade.mu8_Mode | (1u << i));
  }
  if (fade.mu8_Mode) program->AddCommand(&fade);
  if (p.depthBiased) second |= t.defines[AnimLayersTemplate::kDepthBiased];
  if (p.envMap && p.envMapOn) {
    zev::BindStage(program, kEnvStage, p.envMap);
    first |= t.defines[AnimLayersTemplate::kEnvMap];
    second |= t.defines[AnimLayersTemplate::kEnvMap];
  }

  float vertex[kVertexRegisters][4], pixel[kPixelRegisters][4];
  zev::ProjectionCommand projection;
  ComputeConstants(vertex, pixel, &projection);
  program->SetVertexConstants(kFirstVertexRegister, vertex[0], kVertexRegisters);
  program->SetPixelConstants(kFirstPixelRegister, pixel[0], kPixelRegisters);
  if (projection.mu8_Count) program->SetCommand(&projection);
  // Fog is a global define, so a material without fog has to take it out of both filters.
  if (!p.fog) {
    zev::RemoveFromFilter(program, 0, zev::GlobalDefine(context, zev::kDefineFog));
    zev::RemoveFromFilter(program, 1, zev::GlobalDefine(context, zev::kDefineFog));
  }
  zev::AddDefines(program, first, second);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

// Reads versions up to kNewestVersion: 1 adds the layer colour, 2 the tile phase, 3 the tile
// define switch, 4 the alpha operations and 5 the environment map. Apart from the tile phase,
// which becomes 0, fields that an older block lacks keep the material's present values, as the
// copies start from them.
bool AnimLayers::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  Params q = p;
  q.fog = in.U32("fog");
  q.latePass = in.U32("latePass");
  q.blendMode = in.U32("blendMode");
  q.depthBiased = in.U32("depthBiased");
  for (uint32_t& on : q.nearFadeOn) on = in.U32("nearFadeOn");
  q.depthBias = in.F32("depthBias");
  for (float& f : q.nearFade) f = in.F32("nearFade");
  big::Key envKey = big::InvalidKey;
  if (version >= 5) {
    q.envMapOn = in.U32("envMapOn");
    envKey = in.U32("envMap");
    for (float& f : q.envColour) f = in.F32("envColour");
    q.envIntensity = in.F32("envIntensity");
  }
  // Layers are read into copies: a damaged block changes nothing.
  AnimLayer read[kLayers];
  big::Key layerKeys[kLayers];
  // Words per key: version 1 has 15, version 2 adds the tile phase, and version 0 has an extra
  // word that is skipped below.
  const uint32_t keyWords = version >= 2 ? 16 : version == 1 ? 15 : 16;
  for (uint32_t n = 0; n < kLayers && in.Ok(); ++n) {
    AnimLayer& layer = read[n];
    layer = layers[n];
    layerKeys[n] = in.U32("layerTexture");
    layer.colourOps = in.U32("colourOps");
    if (version >= 4) layer.alphaOps = in.U32("alphaOps");
    const uint16_t count = in.U16("keyCount");
    layer.enabled = in.U32("enabled");
    layer.tileAnim = in.U32("tileAnim");
    if (version >= 3) layer.tileAnimDefine = in.U32("tileAnimDefine");
    layer.tileColumns = static_cast<int32_t>(in.U32("tileColumns"));
    layer.tileRows = static_cast<int32_t>(in.U32("tileRows"));
    layer.planarKind = in.U32("planarKind");
    // Kinds past the known ones have no projection.
    if (layer.planarKind > AnimLayer::kMaxPlanarKind) layer.planarKind = 0;
    if (version >= 1)
      for (float& f : layer.colour) f = in.F32("layerColour");
    // Checks the key count against the bytes left before allocating: 100 keys of version 1 need
    // 100 * 15 * 4 = 6000 bytes.
    if (!in.Ok() || uint64_t(count) * keyWords * 4 > in.Remaining()) return false;
    layer.keys.assign(count, AnimLayerKey());
    for (AnimLayerKey& k : layer.keys) {
      k.time = in.F32("keyTime");
      k.param = in.F32("keyParam");
      k.tilePhase = version >= 2 ? in.F32("keyTilePhase") : 0.0f;
      for (float& f : k.colour) f = in.F32("keyColour");
      if (version == 0) in.Skip(4);
      k.translation[0] = in.F32("keyTranslation");
      k.translation[1] = in.F32("keyTranslation");
      k.scale[0] = in.F32("keyScale");
      k.scale[1] = in.F32("keyScale");
      k.pivot[0] = in.F32("keyPivot");
      k.pivot[1] = in.F32("keyPivot");
      k.rotation = in.F32("keyRotation");
      k.centre[0] = in.F32("keyCentre");
      k.centre[1] = in.F32("keyCentre");
    }
    layer.time = 0.0f;
    layer.currentKey = 0;
  }
  // Catches a read that failed part way through the keys, before anything is committed.
  if (!in.Ok()) return false;
  p = q;
  for (uint32_t n = 0; n < kLayers; ++n) layers[n] = read[n];
  // Textures are requested only after the commit, because the source keeps the holder's address
  // and may fill it later; it must point into the material, not into the local copies. A layer
  // without a texture key keeps the texture it had.
  for (uint32_t n = 0; n < kLayers; ++n)
    if (layerKeys[n] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, layerKeys[n], &layers[n].texture);
  if (envKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, envKey, &p.envMap);
  return true;
}
