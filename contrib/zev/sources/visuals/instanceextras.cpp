/*
 * Animates shader parameters of a visual instance, holds its choice of colour layers, and loads
 * and attaches these extras. PrepareFrame calls Apply on an enabled extra; the two pulses then
 * advance their phase by the frame step and write parameters, while Restart derives the phase anew
 * from a time. Stored lists go through InstanceExtras_Load, which has InstanceExtra_Read create
 * and fill the extras before the instance takes them over. Morph weights come in another way: they
 * are made when first asked for.
 */
#include "visuals/instanceextras.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/viewowner.h"
#include "kernel/math/tables.h"
#include "kernel/time/timer.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"

namespace {

constexpr float kExtraTwoPi = 6.28318530717958647692f;
constexpr float kExtraPi = 3.14159265358979323846f;
// Kind word, three unused words and the shortest kind data (two words).
constexpr uint64_t kExtraLeastBytes = 24;

// Drops the integer part once the phase has gone past 1.
bool ExtraWrap(float& phase) {
  // A phase of exactly 1 is left alone, while 2.25 becomes 0.25. The result tells
  // AlternatingPulseExtra that a cycle has ended.
  if (!(phase > 1.0f)) return false;
  phase -= std::floor(phase);
  return true;
}

float ExtraFrac(float v) { return v - std::floor(v); }

void ExtraSetParameter(VisualInstance* instance, uint32_t index, float value) {
  if (!instance || index > 2) return;
  instance->extra[static_cast<int>(index)] = value;
}

// Moves exactly four bytes, so a field passed here must be four bytes wide; memcpy lets the same
// code serve floats and integers.
void ExtraCopyIn(PropertyRequest* request, void* field) { std::memcpy(field, request->Payload(), 4); }
void ExtraCopyOut(PropertyRequest* request, const void* field) { std::memcpy(request->Payload(), field, 4); }

}  // namespace

void InstanceExtra::PrepareFrame(VisualInstance* instance, float frameStep) {
  if (mu8_Enabled) Apply(instance, frameStep);
}

// ---- pulse

PulseExtra::PulseExtra() : InstanceExtra(kKindPulse) { mf_PhaseOffset = mth::RandomFraction(); }

void PulseExtra::Restart(float rendererTime) {
  // Only the fraction of the time counts: 12.75 with an offset of 0.5 gives 1.25, which wraps to
  // 0.25.
  mf_Phase = ExtraFrac(rendererTime) + mf_PhaseOffset;
  ExtraWrap(mf_Phase);
}

void PulseExtra::Apply(VisualInstance* instance, float dt) {
  mf_Phase += mf_Speed * dt;
  ExtraWrap(mf_Phase);
  // The phase has already advanced here, so a pulse whose target is out of range still keeps time.
  if (mu32_TargetParameter > 2 || !instance) return;
  // Maps the sine, turned upside down, onto the range between the limits. With limits 0.2 and 1.0,
  // phase 0 gives 0.6, phase 0.25 gives 0.2 and phase 0.75 gives 1.0.
  const float v = (1.0f - std::sin(kExtraTwoPi * mf_Phase)) * 0.5f * (mf_Max - mf_Min) + mf_Min;
  ExtraSetParameter(instance, mu32_TargetParameter, v);
  instance->ClearMaterialLinks();
}

bool PulseExtra::Load(SettingsReader& in) {
  mu32_TargetParameter = in.U32("targetParameter");
  mf_Speed = in.F32("speed");
  mf_Min = in.F32("minValue");
  mf_Max = in.F32("maxValue");
  mf_PhaseOffset = in.F32("phaseOffset");
  return in.Ok();
}

InstanceExtension* PulseExtra::Clone() {
  auto* out = new (std::nothrow) PulseExtra();
  if (!out) return nullptr;
  out->mu32_TargetParameter = mu32_TargetParameter;
  out->mf_Speed = mf_Speed;
  out->mf_Min = mf_Min;
  out->mf_Max = mf_Max;
  // Replaces the random offset drawn by the constructor, so the copy keeps its source's offset.
  // The running phase is not copied: the clone starts from 0 unless it is restarted.
  out->mf_PhaseOffset = mf_PhaseOffset;
  out->mu8_Enabled = mu8_Enabled;
  return out;
}

uint32_t PulseExtra::SetProperty(PropertyRequest* request) {
  switch (request->m_Header.m_Operation) {
    case kIdTarget: ExtraCopyIn(request, &mu32_TargetParameter); break;
    case kIdSpeed: ExtraCopyIn(request, &mf_Speed); break;
    case kIdMin: ExtraCopyIn(request, &mf_Min); break;
    case kIdMax: ExtraCopyIn(request, &mf_Max); break;
    case kIdPhaseOffset:
      ExtraCopyIn(request, &mf_PhaseOffset);
      // The offset enters the phase only in Restart, so a new value needs one to take effect.
      Restart(TIM_GetGameTime());
      break;
    default: break;
  }
  // An unknown id changes nothing and returns 1 as well.
  return 1;
}

uint32_t PulseExtra::GetProperty(PropertyRequest* request) {
  switch (request->m_Header.m_Operation) {
    case kIdTarget: ExtraCopyOut(request, &mu32_TargetParameter); break;
    case kIdSpeed: ExtraCopyOut(request, &mf_Speed); break;
    case kIdMin: ExtraCopyOut(request, &mf_Min); break;
    case kIdMax: ExtraCopyOut(request, &mf_Max); break;
    case kIdPhaseOffset: ExtraCopyOut(request, &mf_PhaseOffset); break;
    default: break;
  }
  return 1;
}

// ---- alternating pulse

void AlternatingPulseExtra::Restart(float rendererTime) {
  mf_PhaseOffset = mth::RandomFraction();
  // Spreads the speed around 1: a fraction of 0.5 gives 1.0, and 0.1 gives 0.8.
  mf_Speed = mth::RandomFraction() * 0.5f + 0.75f;
  mf_Phase = ExtraFrac(rendererTime) + mf_PhaseOffset;
  // A sum past 1 starts on side 0, which drives parameter 2; otherwise side 1 starts, which drives
  // parameter 1.
  mu32_Side = ExtraWrap(mf_Phase) ? 0 : 1;
}

void AlternatingPulseExtra::Apply(VisualInstance* instance, float dt) {
  mf_Phase += mf_Speed * dt;
  if (ExtraWrap(mf_Phase)) mu32_Side ^= 1;
  if (!instance) return;
  // Half a sine wave per cycle: 0 at phase 0, 1 at phase 0.5 and 0 again at phase 1. The sides
  // therefore swap where the value is near 0, which avoids a visible jump.
  const float s = std::sin(kExtraPi * mf_Phase);
  ExtraSetParameter(instance, 1, mu32_Side ? s : 0.0f);
  ExtraSetParameter(instance, 2, mu32_Side ? 0.0f : s);
  instance->ClearMaterialLinks();
}

bool AlternatingPulseExtra::Load(SettingsReader& in) {
  mf_Speed = in.F32("speed");
  mf_PhaseOffset = in.F32("phaseOffset");
  return in.Ok();
}

InstanceExtension* AlternatingPulseExtra::Clone() {
  auto* out = new (std::nothrow) AlternatingPulseExtra();
  if (!out) return nullptr;
  out->mf_Speed = mf_Speed;
  out->mf_PhaseOffset = mf_PhaseOffset;
  out->mu8_Enabled = mu8_Enabled;
  return out;
}

uint32_t AlternatingPulseExtra::SetProperty(PropertyRequest* request) {
  if (request->m_Header.m_Operation == kIdSpeed) ExtraCopyIn(request, &mf_Speed);
  if (request->m_Header.m_Operation == kIdPhaseOffset) {
    ExtraCopyIn(request, &mf_PhaseOffset);
    Restart(TIM_GetGameTime());
  }
  return 1;
}

uint32_t AlternatingPulseExtra::GetProperty(PropertyRequest* request) {
  if (request->m_Header.m_Operation == kIdSpeed) ExtraCopyOut(request, &mf_Speed);
  if (request->m_Header.m_Operation == kIdPhaseOffset) ExtraCopyOut(request, &mf_PhaseOffset);
  return 1;
}

// ---- colour-layer selection

bool LayerSelectionExtra::Load(SettingsReader& in) {
  // A stored word of 0xFFFFFFFF becomes -1, the value Validate leaves alone.
  mi32_Layer[0] = static_cast<int32_t>(in.U32("layerPosition0"));
  mi32_Layer[1] = static_cast<int32_t>(in.U32("layerPosition1"));
  return in.Ok();
}

void LayerSelectionExtra::Validate(VisualInstance* instance) {
  Visual* shown = instance && instance->m_Visual ? instance->m_Visual->GetGeometryForInstance(instance) : nullptr;
  // Falls back to the instance's own visual when no other geometry is returned for it.
  if (!shown && instance) shown = instance->m_Visual;
  // Stays 0 unless the visual is geometric, and then a position of 0 or more becomes -1. With
  // three layers, position 5 becomes 2.
  int32_t layers = 0;
  if (shown && shown->kind == Visual::kKindGeometric)
    layers = static_cast<int32_t>(static_cast<Zev_geometric*>(shown)->GetColorLayerCount());
  for (int32_t& position : mi32_Layer)
    if (position != -1 && position > layers - 1) position = layers - 1;
}

InstanceExtension* LayerSelectionExtra::Clone() {
  auto* out = new (std::nothrow) LayerSelectionExtra();
  if (!out) return nullptr;
  out->mi32_Layer[0] = mi32_Layer[0];
  out->mi32_Layer[1] = mi32_Layer[1];
  out->mu8_Enabled = mu8_Enabled;
  return out;
}

uint32_t LayerSelectionExtra::SetProperty(PropertyRequest* request) {
  if (request->m_Header.m_Operation == kIdLayer0) ExtraCopyIn(request, &mi32_Layer[0]);
  if (request->m_Header.m_Operation == kIdLayer1) ExtraCopyIn(request, &mi32_Layer[1]);
  return 1;
}

uint32_t LayerSelectionExtra::GetProperty(PropertyRequest* request) {
  if (request->m_Header.m_Operation == kIdLayer0) ExtraCopyOut(request, &mi32_Layer[0]);
  if (request->m_Header.m_Operation == kIdLayer1) ExtraCopyOut(request, &mi32_Layer[1]);
  return 1;
}

// ---- morph weights

bool MorphWeightsExtra::Load(SettingsReader& in) {
  in.U32("unused");
  in.U32("unused");
  return in.Ok();
}

// ---- creation and the stored list

InstanceExtra* InstanceExtra_Create(uint32_t kind) {
  switch (kind) {
    case InstanceExtra::kKindPulse: return new (std::nothrow) PulseExtra();
    case InstanceExtra::kKindAlternatingPulse: return new (std::nothrow) AlternatingPulseExtra();
    case InstanceExtra::kKindLayerSelection: return new (std::nothrow) LayerSelectionExtra();
    default: return nullptr;
  }
}

InstanceExtra* InstanceExtra_Read(uint32_t kind, SettingsReader& in) {
  in.Skip(12);
  InstanceExtra* extra = in.Ok() ? InstanceExtra_Create(kind) : nullptr;
  // On failure the half-filled extra is deleted below; deleting null, after an unknown kind, does
  // nothing.
  if (extra && extra->Load(in) && in.Ok()) return extra;
  delete extra;
  return nullptr;
}

bool InstanceExtras_Load(SettingsReader& in, VisualInstance* instance) {
  const uint32_t count = in.U32("extraCount");
  // Rejects a count the remaining data cannot hold before allocating for it. The product needs 64
  // bits: 178956971 times 24 would wrap to 8 in 32 bits and pass.
  if (!in.Ok() || uint64_t{count} * kExtraLeastBytes > in.Remaining()) return false;
  // Read whole before anything is attached, so a damaged list leaves the
  // instance as it was.
  InstanceExtra** read = count ? new (std::nothrow) InstanceExtra*[count]() : nullptr;
  if (count && !read) return false;
  bool ok = true;
  // Stops at the first failure. Later entries stay null from the array's value initialisation, so
  // deleting them below is harmless.
  for (uint32_t i = 0; ok && i < count; ++i) {
    const uint32_t kind = in.U32("extraKind");
    read[i] = in.Ok() ? InstanceExtra_Read(kind, in) : nullptr;
    ok = read[i] != nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // An attached extra belongs to the instance and is not deleted here. With a null instance the
    // list is still read and checked, its extras are deleted and the result stays true.
    if (ok && instance && instance->AddExtension(read[i])) continue;
    delete read[i];
    if (ok && instance) ok = false;  // out of memory attaching: the rest are dropped too
  }
  delete[] read;
  return ok;
}

MorphWeights* InstanceExtras_GetMorphWeights(VisualInstance* instance, const MorphModifier& modifier) {
  if (!instance) return nullptr;
  // The cast relies on this kind being used by MorphWeightsExtra alone.
  if (InstanceExtension* found = instance->FindExtension(InstanceExtra::kKindMorphWeights))
    return &static_cast<MorphWeightsExtra*>(found)->m_Weights;
  auto* made = new (std::nothrow) MorphWeightsExtra();
  if (!made) return nullptr;
  // The weights are filled before the instance takes the extra. The returned pointer leads inside
  // that extra, so it is good only while the extra lives.
  modifier.InitWeights(made->m_Weights);
  if (!instance->AddExtension(made)) {
    delete made;
    return nullptr;
  }
  return &made->m_Weights;
}
