/*
 * Makes, copies, blends and edits render-settings records for callers that see them through the
 * environment interface. A caller names a slot by its presence bit; EnvSlotOf turns the bit into
 * an index, and the slot work itself is left to the rsslots functions. A zone mix calls
 * AccumulateBit for each record and slot, then FinishZoneMix once on the sum. Setters such as
 * SetColour, and writes through the pointers handed out here, leave the record's change count
 * alone, so MarkChanged has to follow when the change should be noticed.
 */
#include "lighting/environmentservice.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "kernel/color/colorcurve.h"
#include "lighting/rendersettings.h"
#include "lighting/rendersettingsslots.h"
#include "lighting/texturesource.h"

namespace zev {

namespace {

// The priority a render-parameters modifier's record starts with.
constexpr uint8_t kEnvModifierPriority = 16;
// Colour-remap flags a finished transition keeps from the live record.
constexpr uint32_t kEnvRemapKeptFlags = 0x108;

// The slot of a single presence bit; kSlotCount for anything else.
uint32_t EnvSlotOf(uint32_t bit) {
  // Zero is tested first because __builtin_ctz is undefined for it. Clearing the lowest set bit
  // must leave nothing: 0x8 & 0x7 is 0 and can give slot 3, but 0x6 & 0x5 leaves 0x4 and is
  // refused.
  if (bit == 0 || (bit & (bit - 1)) != 0 || (bit & ~RenderSettings::kAllSlots) != 0) return RenderSettings::kSlotCount;
  return static_cast<uint32_t>(__builtin_ctz(bit));
}

}  // namespace

com::ClassDescriptor g_EnvironmentServiceDescriptor = com::MakeDescriptor<EnvironmentService>("renderer::Environment");

com::ClassDescriptor* EnvironmentService::GetClassDescriptor() const { return &g_EnvironmentServiceDescriptor; }

// Returns null when memory runs out. The caller owns the record and hands it back through Release.
RenderSettings* EnvironmentService::Create(bool forModifier) {
  auto* settings = new (std::nothrow) RenderSettings(false);
  if (settings != nullptr && forModifier) settings->m_priority = kEnvModifierPriority;
  return settings;
}

void EnvironmentService::Release(RenderSettings* settings) { delete settings; }

void EnvironmentService::Copy(RenderSettings* destination, const RenderSettings* source) {
  if (destination == nullptr || source == nullptr || destination == source) return;
  // Comes before any texture is assigned, since the light ramp further down is assigned through
  // the destination's own mp_TextureSource.
  destination->UseTexturesOf(*source);
  rsslots::CopySlots(*destination, *source, RenderSettings::kAllSlots);
  renderer::SettingsHeader header;
  // The header fields travel through the same pair of methods that callers use, so a field added
  // to GetHeader must be added to SetHeader too or copies will lose it.
  GetHeader(source, &header);
  SetHeader(destination, header);
  destination->m_headerByte = source->m_headerByte;
  destination->m_reservedMask = source->m_reservedMask;
  // The whole enable word is taken over here, after the slot copies, so it ends up equal to the
  // source's whatever those copies did to it.
  destination->m_postProcess.effectEnableBits = source->m_postProcess.effectEnableBits;
  destination->m_postProcessOn = source->m_postProcessOn;
  destination->m_borderBlock = source->m_borderBlock;
  zev::AssignTexture(destination->mp_TextureSource, &destination->m_lightRampTexture, source->m_lightRampTexture);
  destination->m_lightRampWord = source->m_lightRampWord;
  for (int i = 0; i < 3; ++i) destination->m_lightRampColors[i] = source->m_lightRampColors[i];
  destination->m_tailWord = source->m_tailWord;
  destination->m_lastFactor = source->m_lastFactor;
  destination->m_sunOverrideSwitch = source->m_sunOverrideSwitch;
  destination->m_sunOverrideValue = source->m_sunOverrideValue;
  // The destination's own count advances instead of taking the source's value; otherwise two
  // records with equal counts would hide the change from anyone comparing counts.
  ++destination->m_changeCount;
}

bool EnvironmentService::Load(RenderSettings* settings, StreamReader& reader) {
  if (settings == nullptr) return false;
  uint32_t version = 0;
  // A service made without a context passes a null texture source. The version read from the
  // stream stays local and is not reported to the caller.
  TextureSourceInterface* textures = mp_Context ? mp_Context->GetBuildTarget()->mp_Textures : nullptr;
  return settings->Load(reader, &version, textures);
}

void EnvironmentService::ResolveReferences(RenderSettings* settings) {
  if (settings != nullptr) settings->RegisterTextures();
}

void EnvironmentService::SetDefaults(RenderSettings* settings, uint32_t backColor) {
  if (settings == nullptr) return;
  settings->SetDefaults();
  // Set after the defaults so that they cannot overwrite the caller's colour.
  settings->m_backColor = Color32(backColor);
}

void EnvironmentService::GetHeader(const RenderSettings* s, renderer::SettingsHeader* h) {
  h->mu8_Priority = s->m_priority;
  h->mu8_ViewMask = s->m_viewMask;
  // The header holds the rank in eight bits, so ranks from 0 to 255 survive the trip through
  // GetHeader and SetHeader.
  h->mu8_ZoneOrder = static_cast<uint8_t>(s->m_rank);
  h->mf_FadeIn = s->m_blendInTime;
  h->mf_FadeOut = s->m_blendOutTime;
  h->mu32_Presence = s->m_slotMask & RenderSettings::kAllSlots;
  for (int i = 0; i < 4; ++i) h->mau32_Restart[i] = s->m_slotMaskSets[i];
  for (uint32_t i = 0; i < RenderSettings::kSlotCount; ++i) h->maf_Coverage[i] = s->m_slotFactors[i];
}

void EnvironmentService::SetHeader(RenderSettings* s, const renderer::SettingsHeader& h) {
  s->m_priority = h.mu8_Priority;
  s->m_viewMask = h.mu8_ViewMask;
  s->m_rank = h.mu8_ZoneOrder;
  s->m_blendInTime = h.mf_FadeIn;
  s->m_blendOutTime = h.mf_FadeOut;
  // Presence bits outside kAllSlots are dropped on the way in as well as out, so a foreign header
  // cannot mark a slot that does not exist.
  s->m_slotMask = h.mu32_Presence & RenderSettings::kAllSlots;
  for (int i = 0; i < 4; ++i) s->m_slotMaskSets[i] = h.mau32_Restart[i];
  for (uint32_t i = 0; i < RenderSettings::kSlotCount; ++i) s->m_slotFactors[i] = h.maf_Coverage[i];
}

bool EnvironmentService::HasLightingBit(const RenderSettings* settings, uint32_t bit) {
  const uint32_t slot = EnvSlotOf(bit);
  if (settings == nullptr || slot >= RenderSettings::kSlotCount) return false;
  // One enabled bit of the slot is enough for true, whereas SetLightingBit switches all of the
  // slot's bits together. A bit that names no single slot reads as false.
  return (settings->m_postProcess.effectEnableBits & rsslots::EffectBits(slot)) != 0;
}

void EnvironmentService::SetLightingBit(RenderSettings* settings, uint32_t bit, bool on) {
  const uint32_t slot = EnvSlotOf(bit);
  if (settings == nullptr || slot >= RenderSettings::kSlotCount) return;
  const uint32_t bits = rsslots::EffectBits(slot);
  uint32_t& enable = settings->m_postProcess.effectEnableBits;
  enable = on ? (enable | bits) : (enable & ~bits);
}

void EnvironmentService::CopyBit(RenderSettings* destination, const RenderSettings* source, uint32_t bit) {
  const uint32_t slot = EnvSlotOf(bit);
  if (destination == nullptr || source == nullptr || slot >= RenderSettings::kSlotCount) return;
  rsslots::CopySlot(*destination, *source, slot);
}

void EnvironmentService::BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit,
                                  float factor, bool finished, float now) {
  const uint32_t slot = EnvSlotOf(bit);
  if (out == nullptr || a == nullptr || b == nullptr || slot >= RenderSettings::kSlotCount) return;
  // Read before BlendSlot writes to out, because the finishing step below has to put back the live
  // record's own values of these flags.
  const uint32_t keptRemapFlags = out->m_postProcess.colorRemap.remapFlags & kEnvRemapKeptFlags;
  rsslots::BlendSlot(*out, *a, *b, slot, factor, SettingsClock{now, 0.0f});
  if (!finished) return;
  // The step that completes a transition leaves the switches as the target
  // has them; while it runs both sides' switches stay on so that an effect
  // fades rather than snaps.
  if (slot == kSlotFog) {
    out->m_fog.m_flags = b->m_fog.m_flags;
  } else if (slot == kSlotColorRemap && out != b) {
    // The target's remap replaces the blended one, except for the kept flags. With target flags
    // 0x10B and 0x008 kept from the live record, 0x10B & ~0x108 is 0x003 and the result is 0x00B.
    // When out is b there is nothing to copy and this step is skipped.
    ColorRemapSettings& remap = out->m_postProcess.colorRemap;
    remap.CopyFrom(b->m_postProcess.colorRemap);
    remap.remapFlags = (remap.remapFlags & ~kEnvRemapKeptFlags) | keptRemapFlags;
  }
}

void EnvironmentService::AccumulateBit(RenderSettings* sum, const RenderSettings* record, uint32_t bit, float weight,
                                       float now) {
  const uint32_t slot = EnvSlotOf(bit);
  if (sum == nullptr || record == nullptr || slot >= RenderSettings::kSlotCount) return;
  // Adds one weighted record to the sum, which is not ready for use until FinishZoneMix has run.
  rsslots::AccumulateSlot(*sum, *record, slot, weight, SettingsClock{now, 0.0f});
}

// The sum is finished the same way however many light zones took part, so the flag is ignored.
void EnvironmentService::FinishZoneMix(RenderSettings* sum, bool /*severalLightZones*/) {
  if (sum != nullptr) rsslots::FinishAccumulation(*sum);
}

void EnvironmentService::MarkChanged(RenderSettings* settings) {
  if (settings != nullptr) ++settings->m_changeCount;
}

namespace {

Color32* ColourOf(RenderSettings* s, renderer::EnvironmentColour which) {
  switch (which) {
    case renderer::EnvironmentColour::kBack: return &s->m_backColor;
    case renderer::EnvironmentColour::kAmbient: return &s->m_color1;
    case renderer::EnvironmentColour::kAmbient2: return &s->m_color2;
  }
  // Reached for a value outside the enumeration; GetColour then answers 0 and SetColour does
  // nothing.
  return nullptr;
}

// The fog block's value fields, before its texture.
constexpr size_t kFogValueBytes = offsetof(FogSettings, m_smogTexScale) + sizeof(FogSettings::m_smogTexScale);

}  // namespace

uint32_t EnvironmentService::GetColour(const RenderSettings* s, renderer::EnvironmentColour which) {
  // The cast lets one lookup serve reading and writing; the record is only read here.
  const Color32* c = s ? ColourOf(const_cast<RenderSettings*>(s), which) : nullptr;
  return c ? c->mu32_Value : 0;
}

void EnvironmentService::SetColour(RenderSettings* s, renderer::EnvironmentColour which, uint32_t colour) {
  if (Color32* c = s ? ColourOf(s, which) : nullptr) *c = Color32(colour);
}

renderer::FogBlock EnvironmentService::GetFogBlock(const RenderSettings* s) {
  renderer::FogBlock block{};
  // Stops after m_smogTexScale, so the texture that follows is never copied as raw bytes. Words of
  // the block past that point keep the zeros they were made with. The block and the fog settings
  // must agree on field order up to there.
  if (s) std::memcpy(block.mau32_Words, &s->m_fog, kFogValueBytes);
  return block;
}

void EnvironmentService::SetFogBlock(RenderSettings* s, const renderer::FogBlock& block) {
  // Overwrites the value fields alone; the record keeps the fog texture it had.
  if (s) std::memcpy(static_cast<void*>(&s->m_fog), block.mau32_Words, kFogValueBytes);
}

renderer::HdrBlock EnvironmentService::GetHdrBlock(const RenderSettings* s) {
  renderer::HdrBlock block{};
  // The size is that of the block, so the HDR settings must be at least as large and keep their
  // fields in the block's order.
  if (s) std::memcpy(block.mau32_Words, &s->m_hdr, sizeof(block));
  return block;
}

void EnvironmentService::SetHdrBlock(RenderSettings* s, const renderer::HdrBlock& block) {
  if (s) std::memcpy(static_cast<void*>(&s->m_hdr), block.mau32_Words, sizeof(block));
}

// Gives the address of a field inside the record, with its type in kind, so that callers can read
// or write it by number. The pointer is good for as long as the record lives. For an unknown id
// the result is null and kind is left as it was.
void* EnvironmentService::FindParameter(RenderSettings* s, uint32_t id, renderer::SettingsParam* kind) {
  using P = renderer::SettingsParam;
  if (s == nullptr || kind == nullptr) return nullptr;
  PostProcessSettings& pp = s->m_postProcess;
  auto field = [kind](P k, void* address) {
    *kind = k;
    return address;
  };
  // Runs of consecutive float ids over consecutive float fields.
  auto floatRun = [&](uint32_t first, uint32_t count, float* base) -> void* {
    // Id 113 in the run that starts at 111 gives base + 2, the third float. The kind is written
    // only on a match, so the runs can be tried one after another.
    return (id >= first && id < first + count) ? field(P::kFloat, base + (id - first)) : nullptr;
  };
  switch (id) {
    case 1: return field(P::kByte, &s->m_viewMask);
    case 2: return field(P::kByte, &s->m_priority);
    case 100: return field(P::kInt, &s->m_backColor.mu32_Value);
    case 101: return field(P::kInt, &s->m_color1.mu32_Value);
    case 102: return field(P::kInt, &s->m_color2.mu32_Value);
    case 103: return field(P::kFloat, &s->m_envLightScale);
    case 110: return field(P::kFloat, &s->m_lightScale);
    case 200: return field(P::kInt, &s->m_fog.m_flags);
    case 201: return field(P::kInt, &s->m_fog.m_color.mu32_Value);
    case 220: return field(P::kFloat, &s->m_fog.m_density);
    case 300: return field(P::kByte, &s->m_view.extraByteA);
    case 301: return field(P::kByte, &s->m_view.extraByteB);
    case 400: return field(P::kInt, &s->m_edgeAA.mode);
    case 401: return field(P::kInt, &s->m_edgeAA.flags);
    case 500: return field(P::kInt, &s->m_shadow.m_flags);
    case 520: return field(P::kFloat, &s->m_shadow.m_distance);
    case 523: return field(P::kFloat, &s->m_shadow.m_epsilon);
    case 524: return field(P::kFloat, &s->m_shadow.m_bias);
    case 540: return field(P::kVector, &s->m_shadow.m_boxMin);
    case 541: return field(P::kVector, &s->m_shadow.m_boxMax);
    case 600: return field(P::kInt, &s->m_materialOption);
    case 601: return field(P::kInt, &s->m_miscBlock.word);
    case 801: return field(P::kFloat, &pp.shake.shakeAmplitude);
    case 802: return field(P::kInt, &pp.shake.shakeFlags);
    case 1301: return field(P::kFloat, &pp.noise.noiseIntensity);
    case 1401: return field(P::kFloat, &pp.remanence.remanenceStrength);
    case 1402: return field(P::kFloat, &pp.remanence.remanenceAmount);
    case 1501: return field(P::kFloat, &pp.starIntensity);
    case 1502: return field(P::kFloat, &pp.starLength);
    case 1503: return field(P::kFloat, &pp.godRayThreshold);
    case 1504: return field(P::kFloat, &pp.blurRadius);
    case 1505: return field(P::kVector, &pp.sunDirection);
    case 1554: return field(P::kFloat, &pp.luminanceMin);
    case 1555: return field(P::kFloat, &pp.luminanceMax);
    case 1556: return field(P::kFloat, &pp.adaptationRate);
    case 1201: return field(P::kFloat, &pp.vignetting.vignettingF);
    case 1202: return field(P::kFloat, &pp.vignetting.vignettingRadius);
    case 1203: return field(P::kFloat, &pp.vignetting.vignettingHalfWidth);
    default: break;
  }
  // Tried after the switch has found nothing, so the ranges must not contain an id listed there.
  // The runs that start at a named field rely on the following floats being declared in id order
  // without gaps: 903 is two floats after m_value3.
  if (void* f = floatRun(111, 4, s->m_lightFactors)) return f;
  if (void* f = floatRun(521, 2, s->m_shadow.m_values)) return f;
  if (void* f = floatRun(901, 8, &s->m_hdr.m_value3)) return f;
  if (void* f = floatRun(1001, 8, &pp.dof.dofScale1)) return f;
  if (void* f = floatRun(1101, 4, &pp.boxBlur.boxBlurX)) return f;
  if (void* f = floatRun(1601, 4, &pp.zoomBlur.zoomCenterX)) return f;
  return nullptr;
}

uint32_t* EnvironmentService::GetFeatureWord(RenderSettings* settings) {
  // This is the word HasLightingBit and SetLightingBit work on, so a write through the pointer
  // shows in both.
  return settings ? &settings->m_postProcess.effectEnableBits : nullptr;
}

uint32_t* EnvironmentService::GetChangeWords(RenderSettings* settings) {
  // Points to the first of four words, the same ones the header carries as mau32_Restart.
  return settings ? settings->m_slotMaskSets : nullptr;
}

uint32_t* EnvironmentService::GetSwitchWord(RenderSettings* settings) {
  // The switch and its value are not part of the header; Copy carries them separately.
  return settings ? &settings->m_sunOverrideSwitch : nullptr;
}

float* EnvironmentService::GetSwitchValue(RenderSettings* settings) {
  return settings ? &settings->m_sunOverrideValue : nullptr;
}

// Takes no parameter id and drops the curve on every call with a record, so it belongs after a
// write to the blur radius, id 1504 in FindParameter.
void EnvironmentService::OnCurveParameterSet(RenderSettings* settings) {
  // A blur radius set by value replaces the curve that drove it.
  if (settings != nullptr) ColorCurve::Assign(&settings->m_postProcess.blurRadiusCurve, nullptr);
}

}  // namespace zev
