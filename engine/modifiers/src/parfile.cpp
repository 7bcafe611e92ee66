// The stored particles modifier (".par"): a list of sub-effect records
// naming their particle systems by key (versions 51-53), one sub-effect
// naming its system (50), or one sub-effect whose system is stored inline
// (42-49; read into a new system the sub-effect owns). Older files give a
// modifier without sub-effects. The whole payload is read before the
// modifier changes, so a short or damaged file leaves nothing half-made.
#include <memory>
#include <vector>

#include "kernel/services/particles.h"
#include "kernel/services/renderer.h"
#include "kindload.h"
#include "modifiers/modifier_par.h"
#include "kindpayload.h"

namespace {

constexpr uint32_t kFirstVersion = 42;
constexpr uint32_t kOneKeyedVersion = 50;
constexpr uint32_t kListVersion = 51;
constexpr uint32_t kStoredTransformBytes = 144;
constexpr uint32_t kInvertedFlagBit = 0x100;

struct ParLook {
  bool mb_ZListOrder = false;
  uint8_t mu8_ZListOrder = 0;
  bool mb_RenderClass = false;
  uint8_t mu8_RenderClass = 0;
  bool mb_DrawMask = false;
  uint32_t mu32_DrawMask = 0;
};

struct ParRecord {
  uint32_t mu32_Version = 0;
  uint32_t mu32_Flags = 0;
  uint8_t mu8_Id = 1;
  Transform m_Local = mth::g_IdentityTransform;
  float maf_Multipliers[PARticuleElem::kMultipliers] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  big::Key mu32_RayCastKey = big::InvalidKey;
  big::Key mu32_SystemKey = big::InvalidKey;
};

struct ParStaged {
  std::vector<std::unique_ptr<ParRecord>> m_Slots;
  ParLook m_Look;
  bool mb_Settings = false;
  int32_t mi32_Setting = -1;
  float mf_Factor = 1.0f;
};

bool ReadRecord(KindPayload& in, ParRecord& r, ParLook& look) {
  in.U32(&r.mu32_Version, "ev");
  in.U32(&r.mu32_Flags, "flags");
  if (!in.Ok()) return false;
  const uint32_t ev = r.mu32_Version;
  if (ev < 5) r.mu32_Flags ^= kInvertedFlagBit;
  if (ev >= 2) in.Byte(&r.mu8_Id, "id");
  if (ev >= 1) {
    if (!in.Ok() || kindload::Remaining(in.Reader()) < kStoredTransformBytes) return false;
    in.Reader().ReadTransform(&r.m_Local, "mo_PARticuleElem.getLocalMatrix()");
  }
  // Stored in the order 2, 1, 3 to 7.
  if (ev >= 4) in.F32(&r.maf_Multipliers[1], "multiplier 2");
  if (ev >= 6) {
    in.F32(&r.maf_Multipliers[0], "multiplier 1");
    for (uint32_t i = 2; i < PARticuleElem::kMultipliers; ++i) in.F32(&r.maf_Multipliers[i], "multiplier");
  }
  if (ev < 3) {
    look.mb_ZListOrder = look.mb_RenderClass = look.mb_DrawMask = true;
    in.Byte(&look.mu8_ZListOrder, "z-list order");
    in.Byte(&look.mu8_RenderClass, "render class");
    in.U32(&look.mu32_DrawMask, "draw mask");
  }
  in.U32(&r.mu32_RayCastKey, "ray-cast object");
  in.U32(&r.mu32_SystemKey, "PAM_");
  return in.Ok();
}

bool ReadList(KindPayload& in, uint32_t v, ParStaged& staged) {
  uint32_t count = 0;
  if (!in.U32(&count, "count")) return false;
  // The records past 128 would not be read, and what follows them would be
  // taken from the wrong place: such a file is refused. Every slot needs at
  // least its presence word.
  if (count > Modifier_PAR::kMaxSlots || uint64_t{count} * 4 > kindload::Remaining(in.Reader())) return false;
  staged.m_Slots.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t present = 0;
    if (!in.U32(&present, "present")) return false;
    if (present == 0) continue;
    staged.m_Slots[i] = std::make_unique<ParRecord>();
    if (!ReadRecord(in, *staged.m_Slots[i], staged.m_Look)) return false;
  }
  if (v >= 52) {
    staged.m_Look.mb_ZListOrder = staged.m_Look.mb_DrawMask = true;
    in.Byte(&staged.m_Look.mu8_ZListOrder, "z-list order");
    in.U32(&staged.m_Look.mu32_DrawMask, "draw mask");
  }
  if (v >= 53) {
    staged.mb_Settings = true;
    in.U32(reinterpret_cast<uint32_t*>(&staged.mi32_Setting), "visual setting");
    in.F32(&staged.mf_Factor, "visual factor");
  }
  return in.Ok();
}

bool ReadOneKeyed(KindPayload& in, ParStaged& staged) {
  ParLook& look = staged.m_Look;
  look.mb_ZListOrder = look.mb_RenderClass = look.mb_DrawMask = true;
  in.Byte(&look.mu8_ZListOrder, "z-list order");
  in.Byte(&look.mu8_RenderClass, "render class");
  in.U32(&look.mu32_DrawMask, "u32_DrawMask");
  staged.m_Slots.resize(1);
  staged.m_Slots[0] = std::make_unique<ParRecord>();
  in.U32(&staged.m_Slots[0]->mu32_RayCastKey, "big::RefSerializer(&fileHeader, refRayCastObj)");
  in.U32(&staged.m_Slots[0]->mu32_SystemKey, "big::RefSerializer(&fileHeader, refPAM)");
  return in.Ok();
}

}  // namespace

bool Modifier_PAR::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Version;
  ParStaged staged;
  KindPayload in(reader);
  if (v >= kListVersion) {
    if (!ReadList(in, v, staged)) return false;
  } else if (v == kOneKeyedVersion) {
    if (!ReadOneKeyed(in, staged)) return false;
  } else if (v >= kFirstVersion) {
    // Inline particle systems are not read yet: refused, nothing made.
    return false;
  } else {
    return true;
  }

  if (!SetElementCount(uint32_t(staged.m_Slots.size()))) return false;
  renderer::ParticlesInterface* particles = renderer::g_pParticles.Get();
  for (uint32_t slot = 0; slot < staged.m_Slots.size(); ++slot) {
    ParRecord* r = staged.m_Slots[slot].get();
    if (r == nullptr) continue;
    PARticuleElem* elem = CreateElement(slot, r->mu8_Id);
    if (elem == nullptr) return false;
    elem->mu32_RecordVersion = r->mu32_Version;
    elem->mu32_ConfiguredFlags = r->mu32_Flags;
    elem->m_LocalTransform = r->m_Local;
    for (uint32_t i = 0; i < PARticuleElem::kMultipliers; ++i) elem->maf_Multipliers[i] = r->maf_Multipliers[i];
    elem->mu32_RayCastKey = r->mu32_RayCastKey;
    if (particles == nullptr) continue;
    particles->RequestParticleSystem(r->mu32_SystemKey, &elem->mp_RequestedSystem);
  }
  // The loading side: the instance is not drawn yet, so its fields are
  // written directly.
  const ParLook& look = staged.m_Look;
  if (look.mb_RenderClass) mu8_RenderClass = look.mu8_RenderClass;
  renderer::ServicesInterface* render = renderer::g_pServices.Get();
  void* instance = GetVisual();
  renderer::ServicesInterface::ModifierInstanceFields fields;
  const bool live = render != nullptr && instance != nullptr && render->GetModifierInstanceFields(instance, &fields);
  if (look.mb_ZListOrder) {
    mu8_ZListOrder = look.mu8_ZListOrder;
    fields.mu8_ZListOrder = look.mu8_ZListOrder;
  }
  if (look.mb_DrawMask) {
    mu32_DrawMask = look.mu32_DrawMask;
    fields.mu32_DrawMask = look.mu32_DrawMask;
  }
  if (live) render->SetModifierInstanceFields(instance, fields);
  if (staged.mb_Settings) {
    mi32_VisualSetting = staged.mi32_Setting;
    mf_VisualFactor = staged.mf_Factor;
    if (particles != nullptr && mp_Visual != nullptr) particles->SetVisualSettings(mp_Visual, mi32_VisualSetting, mf_VisualFactor);
  }
  return true;
}
