/*
 * Animates texture coordinates and folds the result into a UV transform. Apply drives every kind
 * the same way: Advance moves the animation state on, GetRows turns that state into a 2x3 matrix,
 * and Apply multiplies it on. Load reads the common header, lets LoadFields fill in the parameters
 * of the kind, then calls Refresh to rebuild the derived state. GetRows reads cached state, so
 * parameters changed by hand may need a Refresh before they show.
 */
#include "materials/uvmodifier.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"

namespace {

// Angles are kept in degrees and converted only for sin and cos: 90 becomes about 1.5708.
constexpr float kDegrees = 3.14159265f / 180.0f;

float Flag(uint32_t flags, uint32_t bit) { return (flags & bit) ? 1.0f : 0.0f; }

// Every export clears first, so the slots a kind does not fill read as 0.
void Clear(float record[8]) {
  for (int i = 0; i < 8; ++i) record[i] = 0.0f;
}

}  // namespace

void UVModifier::Apply(float frameTime, int32_t frameNumber, UVTransform* uv) {
  // The test is for a different number, not a higher one, so a counter that jumps back also
  // advances. Further calls in the same frame ignore frameTime and reuse the state.
  if (frameNumber != lastFrame) {
    lastFrame = frameNumber;
    Advance(frameTime);
  }
  float m[2][3];
  GetRows(m);
  // Both new rows need both old ones, so they are built aside and copied back at the end. The
  // modifier acts after what is already in uv: a scale of 2 followed by a translation of 0.5 gives
  // u' = 2u + 0.5.
  float r0[4], r1[4];
  for (int i = 0; i < 4; ++i) {
    r0[i] = m[0][0] * uv->row[0][i] + m[0][1] * uv->row[1][i];
    r1[i] = m[1][0] * uv->row[0][i] + m[1][1] * uv->row[1][i];
  }
  r0[3] += m[0][2];
  r1[3] += m[1][2];
  // Column 2 is unused by the 2D transform and is kept at zero.
  r0[2] = r1[2] = 0.0f;
  std::memcpy(uv->row[0], r0, sizeof r0);
  std::memcpy(uv->row[1], r1, sizeof r1);
}

bool UVModifier::Load(StreamReader& reader) {
  SettingsReader in(reader);
  // The value is not used, but it must be read to bring the stream to the next field.
  in.U32("baseVersion");
  const uint32_t on = in.U32("enabled");
  const uint32_t version = in.U32("version");
  // The kind assigns its fields only when all of them were read.
  if (!in.Ok() || !LoadFields(in, version)) return false;
  enabled = on;
  // Restarts the animation from the new parameters. lastFrame is kept, so a modifier already
  // applied this frame advances again only in the next one.
  Refresh();
  return true;
}

// Matches the exact strings that GetClassName returns, so a new kind needs its name in both
// places. The caller owns the result, which is also null when memory runs out.
UVModifier* UVModifier::Create(const char* name) {
  if (!name) return nullptr;
  if (!std::strcmp(name, "Zev_UVModifier_Translation")) return new (std::nothrow) UVModifierTranslation;
  if (!std::strcmp(name, "Zev_UVModifier_Scale")) return new (std::nothrow) UVModifierScale;
  if (!std::strcmp(name, "Zev_UVModifier_Rotation")) return new (std::nothrow) UVModifierRotation;
  if (!std::strcmp(name, "Zev_UVModifier_TileAnimation")) return new (std::nothrow) UVModifierTileAnimation;
  if (!std::strcmp(name, "Zev_UVModifier_Sinus")) return new (std::nothrow) UVModifierSinus;
  if (!std::strcmp(name, "Zev_UVModifier_SinusRotation")) return new (std::nothrow) UVModifierSinusRotation;
  if (!std::strcmp(name, "Zev_UVModifier_SinusScale")) return new (std::nothrow) UVModifierSinusScale;
  return nullptr;
}

// ---- Translation
void UVModifierTranslation::Refresh() {
  // With its bit set an offset is a speed and the shift starts at 0; without it the offset is the
  // shift itself. An offsetU of 0.5 gives a u of 1.0 after 2 time units when animated, and a
  // constant 0.5 otherwise.
  u = (translateFlags & 1) ? 0.0f : offsetU;
  v = (translateFlags & 2) ? 0.0f : offsetV;
}
void UVModifierTranslation::Advance(float t) {
  if (translateFlags & 1) u += offsetU * t;
  if (translateFlags & 2) v += offsetV * t;
}
void UVModifierTranslation::GetRows(float m[2][3]) const {
  const float rows[2][3] = {{1, 0, u}, {0, 1, v}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierTranslation::LoadFields(SettingsReader& in, uint32_t) {
  const float ou = in.F32("offsetU"), ov = in.F32("offsetV");
  const uint32_t flags = in.U32("translateFlags");
  if (!in.Ok()) return false;
  offsetU = ou;
  offsetV = ov;
  translateFlags = flags;
  return true;
}
void UVModifierTranslation::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = offsetU;
  r[1] = offsetV;
  r[2] = Flag(translateFlags, 1);
  r[3] = Flag(translateFlags, 2);
}

// ---- Scale
void UVModifierScale::GetRows(float m[2][3]) const {
  // The third column keeps the centre in place: with scale 2 and centre 0.5 it is -0.5, so u = 0.5
  // maps to 1.0 - 0.5 = 0.5.
  const float rows[2][3] = {{scaleU, 0, centerU - centerU * scaleU}, {0, scaleV, centerV - centerV * scaleV}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierScale::LoadFields(SettingsReader& in, uint32_t version) {
  const float su = in.F32("scaleU"), sv = in.F32("scaleV");
  float cu = 0, cv = 0;
  // Version 1 has no centre and versions below 3 have no flags; reading them anyway would consume
  // bytes that belong to what follows.
  if (version > 1) {
    cu = in.F32("centerU");
    cv = in.F32("centerV");
  }
  const uint32_t flags = version > 2 ? in.U32("scaleFlags") : 0;
  if (!in.Ok()) return false;
  scaleU = su;
  scaleV = sv;
  centerU = cu;
  centerV = cv;
  scaleFlags = flags;
  return true;
}
void UVModifierScale::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = scaleU;
  r[1] = scaleV;
  r[4] = centerU;
  r[5] = centerV;
  r[6] = Flag(scaleFlags, 1);
}

// ---- Rotation
void UVModifierRotation::Refresh() {
  // The start is the full angle even when animated, where angle is also the speed: 90 starts at 90
  // degrees and reaches 135 after 0.5 time units.
  current = angle;
  sine = std::sin(current * kDegrees);
  cosine = std::cos(current * kDegrees);
}
void UVModifierRotation::Advance(float t) {
  if (!(rotateFlags & 1)) return;
  current += angle * t;
  sine = std::sin(current * kDegrees);
  cosine = std::cos(current * kDegrees);
}
void UVModifierRotation::GetRows(float m[2][3]) const {
  const float c = cosine, s = sine, cu = centerU, cv = centerV;
  // The offsets hold the centre still. At 90 degrees about (0.5, 0.5) the rows are (0, -1, 1) and
  // (1, 0, 0), which map (0.5, 0.5) to itself.
  const float rows[2][3] = {{c, -s, cu - cu * c + cv * s}, {s, c, cv - cv * c - cu * s}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierRotation::LoadFields(SettingsReader& in, uint32_t version) {
  const float a = in.F32("angle");
  float cu = 0, cv = 0;
  if (version > 1) {
    cu = in.F32("centerU");
    cv = in.F32("centerV");
  }
  // Unlike the flags of the scale, these are stored in every version.
  const uint32_t flags = in.U32("rotateFlags");
  if (!in.Ok()) return false;
  angle = a;
  centerU = cu;
  centerV = cv;
  rotateFlags = flags;
  return true;
}
void UVModifierRotation::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = angle;
  r[2] = centerU;
  r[3] = centerV;
  r[4] = Flag(rotateFlags, 1);
}

// ---- Tile animation
void UVModifierTileAnimation::Refresh() {
  // A zero count would divide by zero: it shows one tile.
  const float c = columns ? static_cast<float>(columns) : 1.0f, r = rows ? static_cast<float>(rows) : 1.0f;
  columnStep = 1.0f / c;
  rowStep = 1.0f / r;
  tileU = 0.0f;
  tileV = 1.0f;
  // Time left until the next tile; the sign of frameRate gives only the direction.
  countdown = frameRate != 0.0f ? std::fabs(1.0f / frameRate) : 0.0f;
}
void UVModifierTileAnimation::Advance(float t) {
  countdown -= t;
  // At most one tile is stepped per call. With a period of 0.5, a frame of 1.2 leaves the
  // countdown at -0.2, so the next call steps again at once. The zero test also guards the
  // division below.
  if (countdown > 0.0f || frameRate == 0.0f) return;
  // The overshoot is carried into the next period, so the rate holds on
  // average whatever the frame times.
  countdown += std::fabs(1.0f / frameRate);
  // Steps such as 1/3 do not add up to exactly 1 in floating point, so the ends are tested with a
  // tolerance.
  constexpr float kEdge = 1e-5f;
  // With 4x4 tiles tileU runs 0, 0.25, 0.5, 0.75 and returns to 0, and tileV then drops from 1 to
  // 0.75. After 0.25 it returns to 1.
  if (frameRate >= 0.0f) {
    tileU += columnStep;
    if (tileU >= 1.0f - kEdge) {
      tileU = 0.0f;
      tileV -= rowStep;
      if (tileV <= kEdge) tileV = 1.0f;
    }
  } else {
    // Backwards, tileU runs 1, 0.75, 0.5, 0.25. The first step from the start (0, 1) takes tileU
    // below 0, giving (1, 0).
    tileU -= columnStep;
    if (tileU <= kEdge) {
      tileU = 1.0f;
      tileV += rowStep;
      if (tileV >= 1.0f - kEdge) tileV = 0.0f;
    }
  }
}
void UVModifierTileAnimation::GetRows(float m[2][3]) const {
  const float rowsOut[2][3] = {{columnStep, 0, tileU}, {0, rowStep, tileV}};
  std::memcpy(m, rowsOut, sizeof rowsOut);
}
bool UVModifierTileAnimation::LoadFields(SettingsReader& in, uint32_t version) {
  const uint16_t c = in.U16("columns"), r = in.U16("rows");
  float rate = in.F32("frameRate");
  if (!in.Ok()) return false;
  // A stored 0.25 becomes a rate of 4, and 0 stays 0, which stops the animation.
  if (version == 1) rate = rate != 0.0f ? 1.0f / rate : 0.0f;  // stored as a frame duration
  columns = c;
  rows = r;
  frameRate = rate;
  return true;
}
void UVModifierTileAnimation::ExportParams(float r[8]) const {
  Clear(r);
  // Multiplied as floats, because the product of two large 16-bit counts can overflow int.
  const float tiles = static_cast<float>(columns) * static_cast<float>(rows);
  r[0] = frameRate;
  r[1] = tiles;
  r[2] = tiles != 0.0f ? 1.0f / tiles : 0.0f;
  r[3] = columnStep;
  r[4] = rowStep;
}

// ---- Sinus
void UVModifierSinus::Refresh() {
  time = 0.0f;
  offsetU = std::sin(0.0f) * amplitudeU;
  offsetV = std::sin(0.0f) * amplitudeV;
}
void UVModifierSinus::Advance(float t) {
  time += t;
  // The frequency is in radians per time unit, so a frequency of 1 repeats after about 6.28.
  offsetU = std::sin(frequencyU * time) * amplitudeU;
  offsetV = std::sin(frequencyV * time) * amplitudeV;
}
void UVModifierSinus::GetRows(float m[2][3]) const {
  const float rows[2][3] = {{1, 0, offsetU}, {0, 1, offsetV}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierSinus::LoadFields(SettingsReader& in, uint32_t) {
  // Stored order pairs amplitude and frequency per axis, whereas ExportParams writes both
  // amplitudes first.
  const float au = in.F32("amplitudeU"), fu = in.F32("frequencyU"), av = in.F32("amplitudeV"),
              fv = in.F32("frequencyV");
  if (!in.Ok()) return false;
  amplitudeU = au;
  frequencyU = fu;
  amplitudeV = av;
  frequencyV = fv;
  return true;
}
void UVModifierSinus::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = amplitudeU;
  r[1] = amplitudeV;
  r[2] = frequencyU;
  r[3] = frequencyV;
}

// ---- Sinus rotation
void UVModifierSinusRotation::Refresh() {
  time = 0.0f;
  // A step of zero computes the angle, sine and cosine without moving the clock.
  Advance(0.0f);
}
void UVModifierSinusRotation::Advance(float t) {
  time += t;
  // The outer sine gives an angle in degrees: an amplitude of 30 swings between -30 and 30. The
  // sine and cosine below are those of that angle.
  current = std::sin(frequency * time) * amplitude;
  sine = std::sin(current * kDegrees);
  cosine = std::cos(current * kDegrees);
}
void UVModifierSinusRotation::GetRows(float m[2][3]) const {
  const float c = cosine, s = sine, cu = centerU, cv = centerV;
  // The offsets carry the centre to the origin: at angle 0 with centre (0.5, 0.5), the point (0.5,
  // 0.5) becomes (0, 0).
  const float rows[2][3] = {{c, -s, cv * s - cu * c}, {s, c, -cv * c - cu * s}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierSinusRotation::LoadFields(SettingsReader& in, uint32_t) {
  const float a = in.F32("amplitude"), f = in.F32("frequency"), cu = in.F32("centerU"), cv = in.F32("centerV");
  if (!in.Ok()) return false;
  amplitude = a;
  frequency = f;
  centerU = cu;
  centerV = cv;
  return true;
}
void UVModifierSinusRotation::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = centerU;
  r[1] = centerV;
  r[3] = amplitude;
  r[4] = frequency;
}

// ---- Sinus scale
void UVModifierSinusScale::Refresh() {
  time = 0.0f;
  Advance(0.0f);
}
void UVModifierSinusScale::Advance(float t) {
  time += t;
  // The scale swings around 1: an amplitude of 0.5 gives 0.5 to 1.5, and the default of 1 reaches
  // 0 and 2.
  su = 1.0f + std::sin(frequencyU * time) * amplitudeU;
  sv = 1.0f + std::sin(frequencyV * time) * amplitudeV;
}
void UVModifierSinusScale::GetRows(float m[2][3]) const {
  const float rows[2][3] = {{su, 0, -centerU * su}, {0, sv, -centerV * sv}};
  std::memcpy(m, rows, sizeof rows);
}
bool UVModifierSinusScale::LoadFields(SettingsReader& in, uint32_t) {
  float v[6];
  // The six values share one label, so only their order tells them apart; the assignments below
  // must follow it.
  for (float& f : v) f = in.F32("sinusScale");
  if (!in.Ok()) return false;
  amplitudeU = v[0];
  amplitudeV = v[1];
  frequencyU = v[2];
  frequencyV = v[3];
  centerU = v[4];
  centerV = v[5];
  return true;
}
void UVModifierSinusScale::ExportParams(float r[8]) const {
  Clear(r);
  r[0] = centerU;
  r[1] = centerV;
  r[4] = amplitudeU;
  r[5] = amplitudeV;
  r[6] = frequencyU;
  r[7] = frequencyV;
}
