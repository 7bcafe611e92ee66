/*
 * Lights a visual instance in the forward pass by writing constants and shader switches into its
 * draw instance. Local lights are picked by channel and volume overlap, turned into a constant
 * block, and the box lights that remain then decide the switches, so the block must be filled
 * before the switches are set. The sun goes another way, straight to device registers shared by
 * the draws. Probe lighting finds the tetrahedron around a position, blends its four corner probes
 * and remembers the hit in the draw instance to shorten the next search. The light source and the
 * current render settings are looked up anew on use, and either may be absent.
 */
#include "lighting/forwardlighting.h"

#include <cmath>
#include <cstring>

#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/viewservices.h"
#include "core/base/viewowner.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

// Turns a 64-bit shader switch on or off in the requested words. Set 0 is words 0 and 1, set 1 is
// words 2 and 3, low half first; without vertexSet only set 1 changes. Mask bit 33, for example,
// becomes value 2 in words 1 and 3.
void FwdSetSwitch(DrawInstance* d, uint64_t mask, bool on, bool vertexSet) {
  const uint32_t lo = static_cast<uint32_t>(mask), hi = static_cast<uint32_t>(mask >> 32);
  for (uint32_t set = vertexSet ? 0 : 1; set < 2; ++set) {
    uint32_t* words = &d->mu32_Requested[2 * set];
    if (on) {
      words[0] |= lo;
      words[1] |= hi;
    } else {
      words[0] &= ~lo;
      words[1] &= ~hi;
    }
  }
}

void FwdPosition(const ViewOwner& owner, float out[4]) {
  const mth::Vector3 p = owner.m_Matrix.GetTranslation();
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
  out[3] = 1.0f;
}

// Gives the slope and offset of a linear falloff, so that distance * out[0] + out[1] is 1 at start
// and 0 at end. Start 2 and end 10 give k = 0.125 and the pair (-0.125, 1.25). The result is not
// clamped here; outside the range it leaves 0..1.
void FwdAttenuation(float start, float end, float out[2]) {
  // An end at or before start is moved just past it, which turns the falloff into a steep step
  // instead of a division by zero or a reversed slope.
  const float m = std::fmax(start + 0.0001f, end);
  const float k = 1.0f / (m - start);
  out[0] = -k;
  out[1] = k * m;
}

// Rows (M[0][k], M[1][k], M[2][k], M[3][k]) of a matrix.
void FwdColumns(const mth::Matrix44& m, float rows[3][4]) {
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 4; ++c) rows[k][c] = m.m[c][k];
}

}  // namespace

// Returns null when memory runs out, since the allocation does not throw.
ForwardLighting* ForwardLighting::Create(const RenderContext* context) {
  return new (std::nothrow) ForwardLighting(context);
}

const Renderer* ForwardLighting::GetRenderer() const { return FrameOf(mp_Context).renderer; }

// Null without a context or without view services, so callers have to test the result and carry on
// with their defaults.
const ::RenderSettings* ForwardLighting::Settings() const {
  const ViewServices* views = mp_Context ? mp_Context->GetViewServices() : nullptr;
  return views ? views->GetCurrentRenderSettings() : nullptr;
}

// Views the draw instance's constants as the lighting block. The capacity is counted in registers
// and tested first, because the callers write the block through this pointer without further
// checks.
ForwardLightingBlock* ForwardLighting::BlockOf(DrawInstance* instance) {
  if (!instance || instance->mu8_ConstantCapacity < kBlockRegisters) return nullptr;
  return reinterpret_cast<ForwardLightingBlock*>(instance->Constants());
}

// Unpacks the colour from the lowest byte up and scales it by intensity. A byte of 255 at
// intensity 2 gives 2.0, so results above 1 are normal. The settings' light scale joins in only
// for lights that carry the viewport flag.
void ForwardLighting::LightColour(const LightView& light, float out[4]) const {
  const uint32_t c = light.GetColour();
  const float intensity = light.GetIntensity();
  float factor = 1.0f;
  if (light.GetLightFlags() & LightView::kFlagViewportScaled)
    if (const RenderSettings* settings = Settings()) factor = settings->m_lightScale;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xff) * intensity / 255.0f * factor;
  out[3] = 1.0f;
}

// Distance falloff in out[0..1], cone falloff in out[2..3]. The second pair maps the cosine c of
// the angle to c * out[2] + out[3], which is (c - c1) / (c0 - c1): 1 at the inner angle and 0 at
// the outer.
void ForwardLighting::ConeFactors(float start, float end, float inner, float outer, float out[4]) {
  FwdAttenuation(start, end, out);
  // Keeping the inner angle a little below the outer one keeps the two cosines apart, so equal
  // angles do not divide by zero.
  const float c0 = std::cos(std::fmin(inner, outer - 0.001f));
  const float c1 = std::cos(outer);
  const float u = -1.0f / (c1 - c0);
  out[2] = u;
  out[3] = -u * c1;
}

// Walks the light source's list once and keeps the lights that share a channel bit with the
// instance and reach its volume. Lights without a volume are never culled by position. When the
// list of a kind is full, later lights of that kind are dropped, so the order of the source
// decides which ones win.
void ForwardLighting::SelectLights(VisualInstance* instance, LightSelection& selection) const {
  // Cleared before the early return below, so a missing light source or disabled local lights
  // leave an empty selection and not that of an earlier call.
  selection = LightSelection{};
  // The instance's volume in world space: a box for box-like volumes,
  // otherwise a sphere (a point without volume).
  bool asBox = false;
  BoxBounds box{};
  SphereBounds sphere{instance->m_Matrix.GetTranslation(), 0.0f};
  if (instance->mp_Volume) {
    // The lowest bit of the volume's kind tells box-like volumes apart; it also decides which
    // overlap test the lights' volumes are asked for.
    asBox = (instance->mp_Volume->GetKind() & 1) != 0;
    if (asBox)
      instance->mp_Volume->GetTransformedBounds(instance->m_Matrix, box);
    else
      instance->mp_Volume->GetTransformedSphere(instance->m_Matrix, sphere);
  }
  const RenderSettings* settings = Settings();
  LightSourceInterface* source = g_pLightSource.Get();
  if ((settings && settings->m_noLocalLights) || !source) return;
  for (uint32_t i = 0; i < source->GetLightCount(); ++i) {
    ViewOwner* owner = source->GetLight(i);
    const LightView* light = owner ? owner->AsLight() : nullptr;
    if (!light || !(light->GetChannel() & instance->m_LightChannels)) continue;
    if (owner->mp_Volume) {
      const int overlaps = asBox ? owner->mp_Volume->OverlapsBounds(owner->m_Matrix, box)
                                 : owner->mp_Volume->OverlapsSphere(owner->m_Matrix, sphere);
      if (!overlaps) continue;
    }
    switch (light->GetLightType()) {
      case kPoint:
        if (selection.mu32_PointCount < LightSelection::kMaxPoint) selection.mp_Point[selection.mu32_PointCount++] = owner;
        break;
      case kSpot:
        if (selection.mu32_SpotCount < LightSelection::kMaxSpot) selection.mp_Spot[selection.mu32_SpotCount++] = owner;
        break;
      case kBox:
      case kExclusiveBox:
        if (selection.mu32_BoxCount < LightSelection::kMaxBox) selection.mp_Box[selection.mu32_BoxCount++] = owner;
        break;
      default:
        break;
    }
  }
}

// Selects the lights and writes their constants. Point and spot slots past the selected number
// keep their former contents, so the counts stored near the end are what tells used slots from
// stale ones. The selection is changed as well: its box list ends up holding only the lights
// taken.
void ForwardLighting::FillBlock(VisualInstance* instance, ForwardLightingBlock& block,
                                LightSelection& selection) const {
  SelectLights(instance, selection);
  for (uint32_t i = 0; i < selection.mu32_PointCount; ++i) {
    const ViewOwner& owner = *selection.mp_Point[i];
    const LightView& light = *owner.AsLight();
    FwdPosition(owner, block.mf_PointPositions[i]);
    LightColour(light, block.mf_PointColors[i]);
    FwdAttenuation(light.GetParameters().mf_Start, light.GetParameters().mf_End, block.mf_PointAttenuation[i]);
  }
  for (uint32_t i = 0; i < selection.mu32_SpotCount; ++i) {
    const ViewOwner& owner = *selection.mp_Spot[i];
    const LightView& light = *owner.AsLight();
    const LightView::Parameters& p = light.GetParameters();
    FwdPosition(owner, block.mf_SpotPositions[i]);
    // A spot light shines along its local +Y axis.
    const mth::Vector3 axis = owner.m_Matrix.GetRow3(1);
    block.mf_SpotDirections[i][0] = axis.x;
    block.mf_SpotDirections[i][1] = axis.y;
    block.mf_SpotDirections[i][2] = axis.z;
    block.mf_SpotDirections[i][3] = 1.0f;
    LightColour(light, block.mf_SpotColors[i]);
    ConeFactors(p.mf_Start, p.mf_End, p.mf_InnerAngle, p.mf_OuterAngle, block.mf_SpotFactors[i]);
  }
  // Box lights: records stay in the slot of their place in the list.
  const RenderSettings* settings = Settings();
  // The settings can switch off box lights as a whole; the loop then takes none and the box count
  // becomes zero.
  const bool boxesOff = settings && (settings->m_miscBlock.word & kNoBoxLights);
  ViewOwner* taken[LightSelection::kMaxBox] = {};
  uint32_t takenCount = 0;
  for (uint32_t i = 0; i < selection.mu32_BoxCount; ++i) {
    ViewOwner* owner = selection.mp_Box[i];
    const LightView& light = *owner->AsLight();
    if (!light.IsActive() || !(light.GetLightFlags() & LightView::kFlagEnabled) || boxesOff) continue;
    // An exclusive box light displaces the box lights taken before it and ends the search. The
    // records are zeroed and none is written for it; it is represented by its texture in slot 0
    // and by its own switch.
    if (light.GetLightType() == kExclusiveBox) {
      std::memset(block.m_Boxes, 0, sizeof(block.m_Boxes));
      taken[0] = owner;
      takenCount = 1;
      break;
    }
    taken[takenCount++] = owner;
    BoxLightRecord& record = block.m_Boxes[i];
    FwdPosition(*owner, record.mf_Position);
    const LightView::Parameters& p = light.GetParameters();
    // With B the second extent and A the first, the factor is B / (A - B), a negative number: A =
    // 3 and B = 4 give 4 / -1 = -4. Holding A at least 0.001 below B avoids a division by zero
    // when both are equal.
    for (int a = 0; a < 3; ++a)
      record.mf_Factors[a] = p.m_ExtentB[a] / (std::fmin(p.m_ExtentA[a], p.m_ExtentB[a] - 0.001f) - p.m_ExtentB[a]);
    mth::Matrix44 inverse;
    inverse.InvertAffine(owner->m_Matrix);
    FwdColumns(inverse, record.mf_Rows);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) record.mf_Rows[k][c] *= record.mf_Factors[k];
  }
  // SetLightSwitches reads the first box light and the count from the selection, so inactive and
  // displaced lights must be gone from it by then.
  for (uint32_t i = 0; i < LightSelection::kMaxBox; ++i) selection.mp_Box[i] = i < takenCount ? taken[i] : nullptr;
  selection.mu32_BoxCount = takenCount;
  block.mu8_Counts[0] = static_cast<uint8_t>(selection.mu32_PointCount);
  block.mu8_Counts[1] = static_cast<uint8_t>(selection.mu32_SpotCount);
  block.mu8_Counts[2] = 0;
  block.mu8_Counts[3] = static_cast<uint8_t>(takenCount);
  // Unused slots are set to null too, so no texture of an earlier fill stays bound to the block.
  for (uint32_t i = 0; i < LightSelection::kMaxBox; ++i) {
    const Texture* holder =
        i < takenCount ? static_cast<const Texture*>(taken[i]->AsLight()->GetParameters().mp_TextureHolder) : nullptr;
    block.mp_BoxTextures[i] = holder ? holder->m_gfxTexture : nullptr;
  }
}

// Fills the draw instance's block and sets its switches; false, with nothing changed, when the
// block does not fit. A caller that passes selectionOut gets the selection after filtering, in the
// form CopyBlock takes to light another draw instance without selecting again.
bool ForwardLighting::Apply(VisualInstance* instance, DrawInstance* drawInstance, LightSelection* selectionOut) const {
  ForwardLightingBlock* block = BlockOf(drawInstance);
  if (!block) return false;
  LightSelection own;
  LightSelection& selection = selectionOut ? *selectionOut : own;
  FillBlock(instance, *block, selection);
  drawInstance->mu8_ConstantCount = static_cast<uint8_t>(kBlockRegisters);
  drawInstance->mu8_ConstantsChanged = 0;
  SetLightSwitches(drawInstance, selection, instance->m_LightChannels);
  return true;
}

// Reuses the lighting of one draw instance for another. The selection must be the one the source
// block was filled from, since the switches are derived from it and not from the copied constants.
bool ForwardLighting::CopyBlock(DrawInstance* to, DrawInstance* from, const LightSelection& selection,
                                uint8_t channels) const {
  ForwardLightingBlock* target = BlockOf(to);
  const ForwardLightingBlock* source = BlockOf(from);
  if (!target || !source) return false;
  std::memcpy(target, source, sizeof(ForwardLightingBlock));
  SetLightSwitches(to, selection, channels);
  return true;
}

bool ForwardLighting::CopyProbeBlock(DrawInstance* to, DrawInstance* from) const {
  DrawInstanceBlock80* target = to ? to->Block80() : nullptr;
  const DrawInstanceBlock80* source = from ? from->Block80() : nullptr;
  if (!target || !source) return false;
  *target = *source;
  // The third word holds the tetrahedron found, with -1 for none, so the copy uses probe lighting
  // only when the source had a hit.
  FwdSetSwitch(to, GlobalDefine(mp_Context, kDefineSh), static_cast<int32_t>(target->mu32_Words[2]) != -1, false);
  return true;
}

// Sets box, sun and shadow switches on or off explicitly in each case, so nothing lingers from the
// instance's earlier lighting. No box light clears both box switches, one ordinary light sets the
// first, two set both, and an exclusive one sets only the second.
void ForwardLighting::SetLightSwitches(DrawInstance* d, const LightSelection& selection, uint8_t channels) const {
  const uint64_t box0 = GlobalDefine(mp_Context, kDefineBoxEnv0), box1 = GlobalDefine(mp_Context, kDefineBoxEnv1);
  const LightView* first = selection.mu32_BoxCount ? selection.mp_Box[0]->AsLight() : nullptr;
  if (!first) {
    FwdSetSwitch(d, box0, false, true);
    FwdSetSwitch(d, box1, false, true);
  } else if (first->GetLightType() == kExclusiveBox) {
    FwdSetSwitch(d, box1, true, true);
    FwdSetSwitch(d, box0, false, true);
  } else {
    FwdSetSwitch(d, box0, true, true);
    FwdSetSwitch(d, box1, selection.mu32_BoxCount == 2, true);
  }
  LightSourceInterface* source = g_pLightSource.Get();
  const ViewOwner* sunOwner = source ? source->GetSun() : nullptr;
  const LightView* sun = sunOwner ? sunOwner->AsLight() : nullptr;
  // The sun obeys the same channel mask as local lights. Its shadow switch goes on only beneath
  // this test, and the other paths fall through to the line that clears it.
  if (sun && (sun->GetChannel() & channels)) {
    FwdSetSwitch(d, GlobalDefine(mp_Context, kDefineSun), true, true);
    if (sun->GetLightFlags() & LightView::kFlagCastShadows) {
      FwdSetSwitch(d, GlobalDefine(mp_Context, kDefineSunShadow), true, true);
      return;
    }
  } else {
    FwdSetSwitch(d, GlobalDefine(mp_Context, kDefineSun), false, true);
  }
  FwdSetSwitch(d, GlobalDefine(mp_Context, kDefineSunShadow), false, true);
}

// Builds the sun registers without touching the device. Without a usable sun the colour is black
// and the direction stays (1, 0, 0), so the shader still reads a unit vector. Pixel rows hold
// colour, direction, ambient and second colour in 0 to 3 and the view matrix in 4 to 6.
void ForwardLighting::ComputeSunConstants(bool onlyEnabled, float vertex[2][4], float pixel[7][4]) const {
  LightSourceInterface* source = g_pLightSource.Get();
  const ViewOwner* sunOwner = source ? source->GetSun() : nullptr;
  const LightView* sun = sunOwner ? sunOwner->AsLight() : nullptr;
  float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float direction[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  if (sun && !(onlyEnabled && !(sun->GetLightFlags() & LightView::kFlagEnabled))) {
    LightColour(*sun, colour);
    // The sun shines along its local +Y axis; the shader wants the way to it.
    const mth::Vector3 d = -sunOwner->m_Matrix.GetRow3(1);
    direction[0] = d.x;
    direction[1] = d.y;
    direction[2] = d.z;
  }
  float ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float second[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Without settings both colours stay zero. Only the ambient colour goes through the gamma
  // conversion; the second keeps its plain byte / 255 values, the fourth byte included.
  if (const RenderSettings* settings = Settings()) {
    for (int i = 0; i < 3; ++i) ambient[i] = static_cast<float>(settings->m_color1.Byte(i)) / 255.0f;
    for (int i = 0; i < 4; ++i) second[i] = static_cast<float>(settings->m_color2.Byte(i)) / 255.0f;
    GammaToLinear(mp_Context ? mp_Context->GetDevice() : nullptr, ambient, 0);
  }
  std::memcpy(vertex[0], colour, sizeof(colour));
  std::memcpy(vertex[1], direction, sizeof(direction));
  std::memcpy(pixel[0], colour, sizeof(colour));
  std::memcpy(pixel[1], direction, sizeof(direction));
  std::memcpy(pixel[2], ambient, sizeof(ambient));
  std::memcpy(pixel[3], second, sizeof(second));
  mth::Matrix44 view = mth::Matrix44::Identity();
  if (mp_Context) view = mp_Context->GetTransformsConst().m_View;
  float rows[3][4];
  FwdColumns(view, rows);
  // The twelve floats fill the last three pixel rows in one copy, which relies on the array being
  // contiguous.
  std::memcpy(pixel[4], rows, sizeof(rows));
}

void ForwardLighting::SetSunConstants(bool onlyEnabled) const {
  float vertex[2][4], pixel[7][4];
  ComputeSunConstants(onlyEnabled, vertex, pixel);
  GraphicsDevice* device = mp_Context ? mp_Context->GetDevice() : nullptr;
  if (!device) return;
  // Vertex registers 99 and 100 and pixel registers 24 to 30 must match the array sizes and the
  // row order of ComputeSunConstants.
  device->SetVertexShaderConstants(99, &vertex[0][0], 2);
  device->SetPixelShaderConstants(24, &pixel[0][0], 7);
}

bool ForwardLighting::LookUpProbes(VisualInstance* instance, DrawInstance* drawInstance) const {
  DrawInstanceBlock80* block = drawInstance ? drawInstance->Block80() : nullptr;
  if (!block) return false;
  // The position defaults to the instance's origin; a deformer's position replaces it, and failing
  // that the transformed centre of the volume, if there is one.
  mth::Vector3 position = instance->m_Matrix.GetTranslation();
  if (const DeformationRecord* deformer = instance->GetDeformer())
    position = deformer->m_Position;
  else if (instance->mp_Volume)
    instance->mp_Volume->GetTransformedCenter(instance->m_Matrix, position);
  const int32_t found = FindProbe(position, *block);
  FwdSetSwitch(drawInstance, GlobalDefine(mp_Context, kDefineSh), true, false);
  return found >= 0;
}

// Searches the probe volumes in order and returns the tetrahedron of the first that contains the
// position, or -1. The block's words carry the cache: word 1 the source's volume counter, word 2
// the tetrahedron and word 3 the volume's index + 1. They are rewritten only on a hit.
int32_t ForwardLighting::FindProbe(const mth::Vector3& position, DrawInstanceBlock80& block) const {
  LightSourceInterface* source = g_pLightSource.Get();
  if (!source) return -1;
  const uint32_t counter = source->GetVolumeCounter();
  // A changed counter makes the remembered index meaningless, so it is forgotten before a volume
  // is tried.
  if (block.mu32_Words[1] != counter) block.mu32_Words[2] = 0xFFFFFFFFu;
  for (uint32_t v = 0; v < source->GetProbeVolumeCount(); ++v) {
    const ProbeVolume* volume = source->GetProbeVolume(v);
    if (!volume || !volume->mu32_TetrahedronCount) continue;
    const bool inside = position.x >= volume->m_Min.x && position.x <= volume->m_Max.x &&
                        position.y >= volume->m_Min.y && position.y <= volume->m_Max.y &&
                        position.z >= volume->m_Min.z && position.z <= volume->m_Max.z;
    if (!inside) continue;
    // The cached tetrahedron belongs to the volume recorded (index + 1).
    const int32_t cached = block.mu32_Words[3] == v + 1 ? static_cast<int32_t>(block.mu32_Words[2]) : -1;
    const int32_t found = FindTetrahedron(*volume, position, block, cached);
    // Being inside the bounds does not mean a tetrahedron covers the point, so later, overlapping
    // volumes still get their turn.
    if (found < 0) continue;
    block.mu32_Words[0] = volume->mu8_Byte;
    block.mu32_Words[1] = counter;
    block.mu32_Words[2] = static_cast<uint32_t>(found);
    block.mu32_Words[3] = v + 1;
    return found;
  }
  return -1;
}

// Finds the tetrahedron holding the point and leaves the blended probe values in the block. The
// volume is divided into a grid over x and y only; each cell lists its candidate tetrahedra
// whatever their height.
int32_t ForwardLighting::FindTetrahedron(const ProbeVolume& volume, const mth::Vector3& p, DrawInstanceBlock80& block,
                                         int32_t cached) const {
  const float cellX = (volume.m_Max.x - volume.m_Min.x) / ProbeVolume::kGrid;
  const float cellY = (volume.m_Max.y - volume.m_Min.y) / ProbeVolume::kGrid;
  const float fx = (p.x - volume.m_Min.x) / cellX, fy = (p.y - volume.m_Min.y) / cellY;
  // The negated comparisons also reject NaN, which a volume of zero width produces as 0 / 0. A
  // point exactly on the upper x or y face is rejected too, as its cell would lie outside the
  // grid.
  if (!(fx >= 0.0f) || !(fy >= 0.0f) || fx >= ProbeVolume::kGrid || fy >= ProbeVolume::kGrid) return -1;
  const uint32_t cell = static_cast<uint32_t>(fx) + ProbeVolume::kGrid * static_cast<uint32_t>(fy);
  // Objects that move little tend to stay in the same tetrahedron, so the last one is tried before
  // the cell's list.
  if (cached >= 0 && static_cast<uint32_t>(cached) < volume.mu32_TetrahedronCount &&
      InterpolateTetrahedron(volume, p, static_cast<uint32_t>(cached), block))
    return cached;
  if (!volume.mp_CellStarts || !volume.mp_CellTetrahedra) return -1;
  // A cell's candidates run from its own start to that of the next cell, so the table needs one
  // entry more than there are cells.
  for (uint32_t i = volume.mp_CellStarts[cell]; i < volume.mp_CellStarts[cell + 1]; ++i) {
    const uint32_t t = volume.mp_CellTetrahedra[i];
    if (t < volume.mu32_TetrahedronCount && InterpolateTetrahedron(volume, p, t, block)) return static_cast<int32_t>(t);
  }
  return -1;
}

// Tests the point against one tetrahedron and, if it is inside, blends the four probes by
// barycentric weights. The block is written only on success, so failed candidates leave it alone.
// A probe is 20 floats: the position in the first three and the 16 blended values from the fifth
// on.
bool ForwardLighting::InterpolateTetrahedron(const ProbeVolume& volume, const mth::Vector3& p, uint32_t tetrahedron,
                                             DrawInstanceBlock80& block) {
  const ProbeVolume::Tetrahedron& t = volume.mp_Tetrahedra[tetrahedron];
  mth::Vector3 q[4];
  for (int i = 0; i < 4; ++i) {
    if (t.mu16_Probes[i] >= volume.mu32_ProbeCount) return false;
    const float* probe = volume.mp_Probes + 20 * size_t{t.mu16_Probes[i]};
    q[i] = {probe[0], probe[1], probe[2]};
  }
  // Volume i: the tetrahedron with corner i replaced by the position.
  float volumes[4];
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    mth::Vector3 c[4] = {q[0], q[1], q[2], q[3]};
    c[i] = p;
    volumes[i] = (c[1] - c[0]).Cross(c[2] - c[0]).Dot(c[3] - c[0]);
    // A volume whose sign is opposite to the tetrahedron's orientation puts the point beyond that
    // face. Zero passes, so points on a shared face belong to whichever neighbour is tried first.
    if (volumes[i] * t.mf_Sign < 0.0f) return false;
    sum += volumes[i];
  }
  // A flat tetrahedron has no volume to divide by.
  if (sum == 0.0f) return false;
  for (int k = 0; k < 16; ++k) {
    float value = 0.0f;
    // The weights add up to 1. At corner 0 the volume of index 0 equals the sum and the others are
    // zero, so probe 0 is returned unchanged.
    for (int i = 0; i < 4; ++i) value += volumes[i] / sum * volume.mp_Probes[20 * size_t{t.mu16_Probes[i]} + 4 + k];
    block.m_Vectors[k / 4][k % 4] = value;
  }
  return true;
}

}  // namespace zev
