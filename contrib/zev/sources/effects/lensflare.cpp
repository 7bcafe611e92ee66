/*
 * Draws a light's flare in steps spread over a frame: in the scene pass the flare only joins the
 * pipeline's list, an occlusion step draws an invisible box inside a query, and a sprite step
 * turns the query result into textured quads. The sprite step goes through ComputeDraws, which
 * also advances the view's visibility, so a second call for a view moves the smoothing on again.
 * Update sets the intensity that step uses. Query ids and visibilities are indexed by view, up to
 * kViews. Textures belong to the current texture source and must go back to it before it changes.
 */
#include "effects/lensflare.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/viewowner.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "lighting/renderstatetables.h"
#include "lighting/texturesource.h"
#include "visuals/visualinstance.h"

namespace zev {

LensFlareClass LensFlareClass::s_Class;

const LensFlareShaders& Zev_LensFlare::ShadersFor(const ShaderManager* shaders) {
  // While the effect is unknown, each call looks it up again, so one that turns up later is still
  // found for the same shader system.
  if (shaders != mp_ShadersOf || m_Shaders.mu8_Effect == ShaderKey::kNoEffect) {
    m_Shaders.LookUp(shaders);
    mp_ShadersOf = shaders;
  }
  return m_Shaders;
}

void LensFlareShaders::LookUp(const ShaderManager* shaders) {
  // The order must match the Technique enum, because the handles are stored and read by that
  // index.
  static const char* const kTechniques[kTechniqueCount] = {"tech_LensFlare_Render", "tech_LensFlare_OcclQuery",
                                                           "tech_LensFlare_RenderWireFrame", "tech_LensFlare_Picking",
                                                           "tech_LensFlare_PickingZ"};
  static const char* const kDefines[1] = {"USE_DIRT_TEXTURE"};
  mu8_Effect = ShaderManager::FindEffectParts(shaders, "lighting/lensFlare.fx", kTechniques,
                                              mu8_Techniques, kTechniqueCount, kDefines, &mu64_DirtDefine, 1);
}

Visual* LensFlareClass::Create() const { return new (std::nothrow) Zev_LensFlare(); }

namespace {

constexpr float kFlareDegrees = 0.017453292f;
constexpr float kSqrt2 = 1.4142135f;
// Blend state that writes no colour, for the occlusion box.
constexpr uint32_t kFlareNoColourWrites = 20;
// The sampler of a dirt texture.
constexpr uint32_t kFlareDirtSampler = 5;
constexpr uint32_t kFlareTransformRegister = 16;

float FlareClamp(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The ramp from 0 at start to 1 at end; a ramp of no length steps at start.
float Ramp(float d, float start, float end) {
  if (end == start) return d < start ? 0.0f : 1.0f;
  return FlareClamp((d - start) / (end - start));
}

// out = a x b with row vectors.
void FlareMultiply(float out[4][4], const float a[4][4], const float b[4][4]) {
  // Collected in a local array so that out may be the same matrix as a or b, as ComputeDraws does
  // when it chains its products.
  float r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  std::memcpy(out, r, sizeof(r));
}

}  // namespace

float LensFlareFade(uint32_t flags, float d, float nearStart, float nearEnd, float farStart, float farEnd) {
  float f = 1.0f;
  if (flags & Zev_LensFlare::kFlagNearFade) f = Ramp(d, nearStart, nearEnd);
  if (flags & Zev_LensFlare::kFlagFarFade) f *= 1.0f - Ramp(d, farStart, farEnd);
  return f;
}

Zev_LensFlare::Zev_LensFlare() {
  kind = kKindLensFlare;
}

Zev_LensFlare::~Zev_LensFlare() { delete[] elements; }

VisualClass* Zev_LensFlare::GetClass() { return &LensFlareClass::s_Class; }

// Gives back the textures of the elements at from and up to, but not including, to. It uses the
// current textureSource, so it must run before that pointer changes or the elements leave the
// array.
void Zev_LensFlare::ReleaseElementTextures(uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    ReleaseTexture(textureSource, &elements[i].texture);
    ReleaseTexture(textureSource, &elements[i].dirt);
  }
}

void Zev_LensFlare::UseTextureSource(TextureSourceInterface* source) {
  if (source == textureSource) return;
  ReleaseElementTextures(0, elementCount);
  textureSource = source;
}

void Zev_LensFlare::Release() {
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  ReleaseElementTextures(0, elementCount);
  if (curve) ColorCurve::Release(&curve);
  curve = nullptr;
  Visual::Release();
}

bool Zev_LensFlare::SetElementCount(uint32_t n) {
  if (n < elementCount) ReleaseElementTextures(n, elementCount);
  if (n > elementCapacity) {
    LensFlareElement* grown = new (std::nothrow) LensFlareElement[n];
    if (!grown) return false;
    // The texture pointers move over with the elements: no reference is added, and the old array
    // is deleted without releasing any.
    for (uint32_t i = 0; i < elementCount; ++i) grown[i] = elements[i];
    delete[] elements;
    elements = grown;
    elementCapacity = n;
  }
  // Slots within the capacity may still hold removed elements. Going from 5 elements to 2 and then
  // to 4 resets slots 2 and 3 here.
  for (uint32_t i = elementCount; i < n; ++i) elements[i] = LensFlareElement{};
  elementCount = n;
  return true;
}

LensFlareElement* Zev_LensFlare::GetFlareElement(uint32_t i) { return i < elementCount ? &elements[i] : nullptr; }

bool Zev_LensFlare::SetParameter(uint32_t id, float value) {
  if (id != kParamIntensity) return false;
  baseIntensity = intensity = FlareClamp(value);
  return true;
}

bool Zev_LensFlare::PostIntensity(CommandSink* commands, float value) {
  struct Command {
    DeferredCall header;
    float value;
  } command{{this, kParamIntensity, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset, sizeof(Command)}, value};
  return commands && commands->PushCommand(&command.header);
}

uint32_t Zev_LensFlare::Execute(DeferredCall* record) {
  if (record->m_Kind != PropertyRequest::kClassSet || record->m_Size < record->m_ArgOffset + sizeof(float)) return 0;
  float value;
  std::memcpy(&value, reinterpret_cast<uint8_t*>(record) + record->m_ArgOffset, sizeof(value));
  return SetParameter(record->m_Operation, value) ? 1 : 0;
}

void Zev_LensFlare::Reset() {
  // The next ComputeDraws takes its target directly instead of smoothing. The flag is shared by
  // the views, so the first view drawn clears it and the others smooth on from the baseIntensity
  // set below.
  flags |= kFlagReset;
  curveTime = 0.0f;
  intensity = baseIntensity;
  for (float& v : visibility) v = baseIntensity;
}

void Zev_LensFlare::RegisterTextures() {
  for (uint32_t i = 0; i < elementCount; ++i) {
    RegisterTexture(textureSource, elements[i].texture);
    RegisterTexture(textureSource, elements[i].dirt);
  }
}

void Zev_LensFlare::CopyFrom(const Visual& other) {
  Visual::CopyFrom(other);
  const Zev_LensFlare& source = static_cast<const Zev_LensFlare&>(other);
  if (!SetElementCount(source.elementCount)) return;
  flags = source.flags;
  nearStart = source.nearStart;
  nearEnd = source.nearEnd;
  farStart = source.farStart;
  farEnd = source.farEnd;
  smoothing = source.smoothing;
  ColorCurve::Assign(&curve, source.curve);
  baseIntensity = source.baseIntensity;
  curveTime = source.curveTime;
  intensity = source.intensity;
  UseTextureSource(source.textureSource);
  for (uint32_t i = 0; i < elementCount; ++i) {
    LensFlareElement& e = elements[i];
    ReleaseTexture(textureSource, &e.texture);
    ReleaseTexture(textureSource, &e.dirt);
    e = source.elements[i];
    // The struct copy brought over the other flare's raw pointers, to which this flare holds no
    // reference. They are cleared so that AssignTexture starts from empty slots.
    e.texture = e.dirt = nullptr;
    AssignTexture(textureSource, &e.texture, source.elements[i].texture);
    AssignTexture(textureSource, &e.dirt, source.elements[i].dirt);
  }
}

void Zev_LensFlare::Update(VisualInstance*, float dt, uint32_t) {
  // Starts from baseIntensity each time, so the curve factor does not build up. A base of 0.8 and
  // a curve value of 0.5 give 0.4; once curveTime passes 1 the curve's end value holds.
  intensity = baseIntensity;
  if (!curve) return;
  curveTime += dt;
  intensity *= ColorCurve::EvaluateShape(curve, FlareClamp(curveTime));
}

int32_t Zev_LensFlare::BeginOcclusion(GraphicsDevice& device, uint32_t view) {
  if (view >= kViews) return -1;
  const int32_t id = device.AllocOcclusionQuery();
  // Stored even when it is -1, so an id from an earlier frame is not read again and the flare
  // counts as hidden.
  queryIds[view] = id;
  if (id >= 0) device.BeginOcclusionQuery(id);
  return id;
}

void Zev_LensFlare::EndOcclusion(GraphicsDevice& device, uint32_t view) {
  if (view < kViews && queryIds[view] >= 0) device.EndOcclusionQuery(queryIds[view]);
}

float Zev_LensFlare::QueryTarget(GraphicsDevice* device, uint32_t view) const {
  if (view >= kViews || queryIds[view] < 0) return 0.0f;
  if (!device) return 1.0f;
  return device->GetOcclusionResult(queryIds[view], 0) != 0 ? 1.0f : 0.0f;
}

uint32_t Zev_LensFlare::ComputeDraws(const LensFlareView& view, const mth::Matrix44& world, float target,
                                     LensFlareDraw* out) {
  if (view.index >= kViews) return 0;
  const mth::Vector3 P = world.GetTranslation();
  const float d = (P - view.cameraPosition).Length();
  const float fade = LensFlareFade(flags, d, nearStart, nearEnd, farStart, farEnd);
  const float* m = &view.viewProjection.m[0][0];
  float clip[4];
  for (int c = 0; c < 4; ++c) clip[c] = P.x * m[c] + P.y * m[4 + c] + P.z * m[8 + c] + m[12 + c];
  const bool inFront = clip[3] > 0.0f;
  const float invW = clip[3] != 0.0f ? 1.0f / clip[3] : 0.0f;
  // Screen position from 0 to 1, with y growing upwards; the flip to downward y is made in the
  // place matrix. A zero w puts the flare at the centre, where inFront then hides it.
  const float sx = 0.5f + 0.5f * clip[0] * invW, sy = 0.5f + 0.5f * clip[1] * invW;
  const float dx = 0.5f - sx, dy = 0.5f - sy;
  const float r = std::sqrt(dx * dx + dy * dy);

  float& vis = visibility[view.index];
  const float t = target * fade;
  if (flags & kFlagReset) {
    vis = t * intensity;
    flags &= ~kFlagReset;
  } else {
    // Moves the stored value a fraction of the way to the target. With smoothing 0.1 and intensity
    // 1, going from 0 towards 1 gives 0.1, then 0.19.
    vis = ((t - vis) * smoothing + vis) * intensity;
  }
  // Falls from 1 at the screen centre to 0 at a corner, where r is about 0.71; a light at the
  // middle of a side has r = 0.5 and gets about 0.29. Behind the camera it is 0, which drops every
  // element at the brightness test.
  const float edge = inFront ? 1.0f - r * kSqrt2 : 0.0f;
  const float colorFactor = view.reducedFlare ? 0.25f : 1.0f;
  uint32_t n = 0;
  for (uint32_t i = 0; i < elementCount; ++i) {
    const LensFlareElement& e = elements[i];
    // The lerps run on r, so the edge value has full weight at r = 1, beyond the corners. Size 0.4
    // at the centre and 0.8 at the edge give 0.6 at r = 0.5.
    float size = (e.flags & LensFlareElement::kLerpSize) ? (1.0f - r) * e.sizeCentre + r * e.sizeEdge : e.sizeCentre;
    const float alpha = (e.flags & LensFlareElement::kLerpAlpha) ? (1.0f - r) * e.alphaCentre + r * e.alphaEdge : e.alphaCentre;
    const float aspect =
        (e.flags & LensFlareElement::kLerpAspect) ? (1.0f - r) * e.aspectCentre + r * e.aspectEdge : e.aspectCentre;
    // With the light at x = 0.8, dx is -0.3: an axisPosition of -1 gives 0.8, 0 gives 0.5 and 1
    // gives 0.2.
    const float x = 0.5f + e.axisPosition * dx, y = 0.5f + e.axisPosition * dy;
    // Shrinks with depth like an object in the world: size 1 at w = 10 with tanHalfFov 0.5 becomes
    // 0.2.
    if ((e.flags & LensFlareElement::kWorldSize) && clip[3] != 0.0f) size /= clip[3] * view.tanHalfFov;
    const float i_ = vis * alpha * FlareClamp(e.edgeFade * edge);
    // Less than one step of an 8-bit channel is skipped before a slot is taken, so out stays
    // packed and draw.element keeps the original index.
    if (i_ < 1.0f / 255.0f) continue;
    float a = e.rotation * kFlareDegrees;
    LensFlareDraw& draw = out[n++];
    const float rect[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    std::memcpy(draw.rect, rect, sizeof(rect));
    if (e.flags & LensFlareElement::kAlignToAxis) {
      const float ax = 0.5f - x, ay = 0.5f - y;
      const float len = std::sqrt(ax * ax + ay * ay);
      // The angle from the horizontal, 0 to 90 degrees, of the line to the centre; the tests below
      // set its sign. Rounding can push the ratio above 1, so it is clamped before acos. An
      // element at the centre gets 0.
      float b = len > 0.0f ? std::acos(FlareClamp(std::fabs(ax) / len)) : 0.0f;
      if (x < 0.5f) {
        const float flipped[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        std::memcpy(draw.rect, flipped, sizeof(flipped));
        b = -b;
      }
      // Both tests negate, so where x and y are both below 0.5 the two cancel: x = y = 0.25 gives
      // +45 degrees with the mirrored rectangle.
      if (y < 0.5f) b = -b;
      a += b;
    }
    const float ca = std::cos(a), sa = std::sin(a);
    // Row vectors apply these in the order offset, scale, rotate, place. Offset comes before
    // scale, so an offset of 1 shifts the sprite by half its own width or height, along its
    // rotated axes.
    const float offset[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {e.offsetX, e.offsetY, 0, 1}};
    const float scale[4][4] = {{size * aspect * 0.5f, 0, 0, 0}, {0, size * 0.5f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float rotate[4][4] = {{ca, -sa, 0, 0}, {sa, ca, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The division by the screen aspect comes after the rotation, so turned sprites keep their
    // shape on a wide screen. The result is in 0 to 1 screen space with y downwards.
    const float place[4][4] = {{1.0f / view.screenAspect, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, 1.0f - y, 0, 1}};
    float full[4][4];
    FlareMultiply(full, offset, scale);
    FlareMultiply(full, full, rotate);
    FlareMultiply(full, full, place);
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col) draw.transform[row][col] = full[col][row];
    for (int c = 0; c < 3; ++c) draw.pixel[c] = e.color.Byte(c) / 255.0f * e.colorScale * colorFactor;
    draw.pixel[3] = i_;
    draw.element = i;
    draw.blendState = e.blendState;
    draw.texture = e.texture;
    draw.dirt = e.dirt;
  }
  return n;
}

namespace {

// The passes draw with a full depth range, whatever the view set.
void FullDepthRange(GraphicsDevice& device) {
  if (device.GetViewport().mf_MaxZ == 1.0f) return;
  Viewport viewport = device.GetViewport();
  viewport.mf_MaxZ = 1.0f;
  device.SetViewport(viewport);
}

// Column by column, as the shaders read their matrices.
void UploadTransposed(GraphicsDevice& device, uint32_t first, const mth::Matrix44& m) {
  float columns[4][4];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) columns[col][row] = m.m[row][col];
  device.SetVertexShaderConstants(first, &columns[0][0], 4);
}

}  // namespace

void Zev_LensFlare::RenderDirect(VisualInstance* instance, RenderContext* context) {
  // The pass and the pipeline's lens-flare list are the frame's.
  FrameServices* pipeline = context ? context->GetFramePipeline() : nullptr;
  if (!instance || !pipeline) return;
  switch (pipeline->GetLensFlareStep()) {
    case FrameServices::LensFlareStep::kElsewhere: pipeline->AddLensFlare(instance); break;
    case FrameServices::LensFlareStep::kOcclusion: RenderOcclusion(*instance, *context); break;
    case FrameServices::LensFlareStep::kSprites: RenderSprites(*instance, *context); break;
  }
}

void Zev_LensFlare::RenderOcclusion(VisualInstance& instance, RenderContext& context) {
  GraphicsDevice* device = context.GetDevice();
  RenderStateTables* tables = context.GetStateTables();
  const LensFlareShaders& shaders = ShadersFor(device ? device->Shaders() : nullptr);
  // Our box volume spans -1 to 1; the flare's box is the unit box around
  // its position, so it is drawn at half scale.
  FrameServices* pipeline = context.GetFramePipeline();
  Zev_geometric* box = pipeline->GetLightVolume(FrameServices::kVolumeBox);
  const uint32_t view = context.GetViewIndex();
  if (!device || !tables || view >= kViews) return;
  tables->SetDepthStencilStateByIndex(1, 0);
  FullDepthRange(*device);
  if (!box || shaders.mu8_Effect == ShaderKey::kNoEffect) {
    // Nothing can be drawn to ask about: the flare counts as hidden.
    queryIds[view] = -1;
    return;
  }
  if (BeginOcclusion(*device, view) < 0) return;
  device->SetTechniqueDefines(shaders.mu8_Effect, shaders.mu8_Techniques[LensFlareShaders::kOcclusion], 0, 0, 0, 0);
  tables->SetCullMode(0, 0);
  tables->SetBlendStateByIndex(kFlareNoColourWrites);
  mth::Matrix44 half = mth::Matrix44::Identity();
  half.m[0][0] = half.m[1][1] = half.m[2][2] = 0.5f;
  mth::Matrix44 world, clip;
  // The halving comes first, in the box's own space, so the instance's translation is not halved.
  world.Multiply(half, instance.m_Matrix);
  clip.Multiply(world, context.GetTransformsConst().m_ViewProjection);
  UploadTransposed(*device, 0, clip);
  pipeline->RenderLightPass(box);
  EndOcclusion(*device, view);
  // Culling stays off: what draws next in the frame (the post chain's and
  // the bloom's screen quads) takes it as it is, and instance draws set
  // their own.
  tables->SetBlendStateByIndex(0);
}

void Zev_LensFlare::RenderSprites(VisualInstance& instance, RenderContext& context) {
  GraphicsDevice* device = context.GetDevice();
  RenderStateTables* tables = context.GetStateTables();
  const LensFlareShaders& shaders = ShadersFor(device ? device->Shaders() : nullptr);
  if (!device || !tables || !elementCount) return;
  const TransformBlock& transforms = context.GetTransformsConst();
  LensFlareView view;
  view.index = context.GetViewIndex();
  view.viewProjection = transforms.m_ViewProjection;
  view.cameraPosition = transforms.m_Camera.GetRow3(3);
  // Element [1][1] of a perspective projection is the cotangent of half the vertical field of
  // view: 60 degrees gives about 1.73, so the tangent is 0.58.
  const float cotHalfFov = transforms.m_Projection.m[1][1];
  view.tanHalfFov = cotHalfFov != 0.0f ? 1.0f / cotHalfFov : 1.0f;
  const Viewport& viewport = device->GetViewport();
  view.screenAspect = viewport.mu16_Width && viewport.mu16_Height
                          ? static_cast<float>(viewport.mu16_Width) / static_cast<float>(viewport.mu16_Height)
                          : 1.0f;
  tables->SetDepthStencilStateByIndex(0, 0);
  FullDepthRange(*device);
  // Axis alignment and the mirrored texture rectangle may turn a quad over.
  tables->SetCullMode(0, 0);
  LensFlareDraw* draws = new (std::nothrow) LensFlareDraw[elementCount];
  if (!draws) return;
  // Runs even when the effect was not found, so the visibility keeps smoothing; the loop condition
  // then draws nothing.
  const uint32_t n = ComputeDraws(view, instance.m_Matrix, QueryTarget(device, view.index), draws);
  for (uint32_t k = 0; k < n && shaders.mu8_Effect != ShaderKey::kNoEffect; ++k) {
    const LensFlareDraw& draw = draws[k];
    device->SetVertexShaderConstants(kFlareTransformRegister, &draw.transform[0][0], 4);
    device->SetPixelShaderConstants(0, draw.pixel, 1);
    tables->BindTexture(0, draw.texture);
    uint64_t defines = 0;
    if (draw.dirt) {
      tables->BindTextureWithSampler(1, draw.dirt, kFlareDirtSampler);
      defines = shaders.mu64_DirtDefine;
    }
    tables->SetBlendStateByIndex(draw.blendState);
    const auto low = static_cast<uint32_t>(defines), high = static_cast<uint32_t>(defines >> 32);
    device->SetTechniqueDefines(shaders.mu8_Effect, shaders.mu8_Techniques[LensFlareShaders::kRender], low, high,
                                low, high);
    context.DrawQuadMapped(-1.0f, -1.0f, 1.0f, 1.0f, draw.rect[0], draw.rect[1], draw.rect[2], draw.rect[3], 0.5f);
    if (draw.dirt) tables->BindTexture(1, nullptr);
  }
  delete[] draws;
  tables->BindTexture(0, nullptr);
  // Culling stays off, as the occlusion pass leaves it.
  tables->SetBlendStateByIndex(0);
}

}  // namespace zev
