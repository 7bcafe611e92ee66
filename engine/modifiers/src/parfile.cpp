// The stored particles modifier (".par"): a list of sub-effect records
// naming their particle systems by key (versions 51-53), one sub-effect
// naming its system (50), or one sub-effect whose system is stored inline
// (42-49; read into a new system the sub-effect owns). Older files give a
// modifier without sub-effects. The whole payload is read before the
// modifier changes, so a short or damaged file leaves nothing half-made.
#include <memory>
#include <vector>

#include "kernel/services/inlineparticles.h"
#include "kernel/services/particles.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "world/kindload.h"
#include "modifiers/modifier_par.h"
#include "kindpayload.h"

namespace {

constexpr uint32_t kFirstVersion = 42;
constexpr uint32_t kOneKeyedVersion = 50;
constexpr uint32_t kListVersion = 51;
constexpr uint32_t kStoredTransformBytes = 144;
// Records before version 5 store this flag with the opposite meaning.
constexpr uint32_t kInvertedFlagBit = 0x100;

// Display values shared by the whole modifier. Not every version stores all of them, so each has a
// flag; a value whose flag stays false leaves the modifier's own value untouched.
struct ParLook {
  bool mb_ZListOrder = false;
  uint8_t mu8_ZListOrder = 0;
  bool mb_RenderClass = false;
  uint8_t mu8_RenderClass = 0;
  bool mb_DrawMask = false;
  uint32_t mu32_DrawMask = 0;
};

// One sub-effect as read from the file. The defaults stand for whatever its version does not
// store: id 1, an identity transform, multipliers of 1 and invalid keys.
struct ParRecord {
  uint32_t mu32_Version = 0;
  uint32_t mu32_Flags = 0;
  uint8_t mu8_Id = 1;
  Transform m_Local = mth::g_IdentityTransform;
  float maf_Multipliers[PARticuleElem::kMultipliers] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  big::Key mu32_RayCastKey = big::InvalidKey;
  big::Key mu32_SystemKey = big::InvalidKey;
};

// m_System points into m_Types once reading is done, so the vector must not be resized after that
// and both must live equally long.
struct InlineStaged {
  renderer::InlineParticleSystem m_System;
  std::vector<renderer::InlineParticleType> m_Types;
};

// Collects the complete payload before the modifier is touched. A null entry in m_Slots is an
// empty slot that still keeps its index.
struct ParStaged {
  std::vector<std::unique_ptr<ParRecord>> m_Slots;
  std::unique_ptr<InlineStaged> m_Inline;
  ParLook m_Look;
  bool mb_Settings = false;
  int32_t mi32_Setting = -1;
  float mf_Factor = 1.0f;
};

// Each record has its own version, apart from the file's, and that version decides which fields
// follow. The reads must stay in file order, since nothing in the record marks where a field
// begins.
bool ReadRecord(KindPayload& in, ParRecord& r, ParLook& look) {
  in.U32(&r.mu32_Version, "ev");
  in.U32(&r.mu32_Flags, "flags");
  // The version steers all that follows, so a failed read must stop here.
  if (!in.Ok()) return false;
  const uint32_t ev = r.mu32_Version;
  // Flips the bit to the current meaning: stored flags of 0x101 become 0x001, and 0x001 becomes
  // 0x101.
  if (ev < 5) r.mu32_Flags ^= kInvertedFlagBit;
  if (ev >= 2) in.Byte(&r.mu8_Id, "id");
  if (ev >= 1) {
    // The transform is read straight from the underlying reader and not through the payload's own
    // calls, so its 144 bytes are checked by hand first.
    if (!in.Ok() || kindload::Remaining(in.Reader()) < kStoredTransformBytes) return false;
    in.Reader().ReadTransform(&r.m_Local, "mo_PARticuleElem.getLocalMatrix()");
  }
  // Stored in the order 2, 1, 3 to 7.
  if (ev >= 4) in.F32(&r.maf_Multipliers[1], "multiplier 2");
  // Versions 4 and 5 store only the second multiplier; the other six keep their default of 1.
  if (ev >= 6) {
    in.F32(&r.maf_Multipliers[0], "multiplier 1");
    for (uint32_t i = 2; i < PARticuleElem::kMultipliers; ++i) in.F32(&r.maf_Multipliers[i], "multiplier");
  }
  // Old records carry the display values themselves. They go into the one shared look, so in a
  // list with several such records the last one read wins.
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
  // The slots start out null, and those marked absent below stay so.
  staged.m_Slots.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t present = 0;
    if (!in.U32(&present, "present")) return false;
    // An absent slot stores nothing but this word. The slot is kept, so later records hold their
    // stored index: presence words 1, 0, 1 fill slots 0 and 2.
    if (present == 0) continue;
    staged.m_Slots[i] = std::make_unique<ParRecord>();
    if (!ReadRecord(in, *staged.m_Slots[i], staged.m_Look)) return false;
  }
  // Read after the records, so these values replace any that old records left in the look. The
  // render class is not stored here.
  if (v >= 52) {
    staged.m_Look.mb_ZListOrder = staged.m_Look.mb_DrawMask = true;
    in.Byte(&staged.m_Look.mu8_ZListOrder, "z-list order");
    in.U32(&staged.m_Look.mu32_DrawMask, "draw mask");
  }
  if (v >= 53) {
    staged.mb_Settings = true;
    // The setting is signed but is read as a plain 32-bit word, so a stored 0xFFFFFFFF comes back
    // as -1.
    in.U32(reinterpret_cast<uint32_t*>(&staged.mi32_Setting), "visual setting");
    in.F32(&staged.mf_Factor, "visual factor");
  }
  return in.Ok();
}

// The single record is made here and not read by ReadRecord, so its version, flags, transform and
// multipliers keep their defaults; only the two keys come from the file.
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

constexpr uint32_t kVersionedBlockMarker = 0xC0DEC0DEu;
constexpr uint32_t kShortBlockBytes = 116;
constexpr uint32_t kLongBlockBytes = 136;
// Smallest inline type: the editor block without a name or marker, then the
// fixed fields (the eight tile words from version 43 on).
constexpr uint32_t kMinInlineTypeBytes = 4 + 4 + 8 + 4 + kShortBlockBytes + 196;
// Tile values for version 42, which stores none.
constexpr uint32_t kUnsetTypeTiles[8] = {0, 1, 1, 1, 1, 1, 1, 0};

// Reads n keys in file order and puts key i at out[slots[i]], because the file's order differs
// from the order in memory.
bool Keys(KindPayload& in, big::Key* out, const uint32_t* slots, uint32_t n, const char* field) {
  for (uint32_t i = 0; i < n; ++i) in.U32(&out[slots[i]], field);
  return in.Ok();
}

// The editor's block in front of each type: nothing of it is kept.
bool SkipTypeBlock(KindPayload& in) {
  uint32_t length = 0;
  in.Skip(4, "type block");
  in.U32(&length, "name length");
  // The name is consumed whole; nothing of it is kept.
  if (!in.Ok() || length > kindload::Remaining(in.Reader())) return false;
  in.Skip(length, "name");
  in.Skip(8, "type block");
  uint32_t marker = 0, blockVersion = 0;
  in.U32(&marker, "marker");
  // The word is consumed either way. Only when it equals the marker do a version and one more word
  // follow it.
  const bool versioned = marker == kVersionedBlockMarker;
  if (versioned) {
    in.U32(&blockVersion, "block version");
    in.Skip(4, "block");
  }
  if (!in.Ok()) return false;
  // Three cases: no marker gives 116 bytes, a marker with version 0 also 116, and a marker with
  // version 1 or more 136. A wrong size here would shift each field read after it.
  const uint32_t rest = versioned && blockVersion >= 1 ? kLongBlockBytes : kShortBlockBytes;
  if (rest > kindload::Remaining(in.Reader())) return false;
  return in.Skip(rest, "block");
}

bool ReadInlineType(KindPayload& in, uint32_t v, renderer::InlineParticleType& t) {
  if (!SkipTypeBlock(in)) return false;
  in.U16(&t.mu16_MaterialIndex, "type.materialIndex");
  in.U16(&t.mu16_Flags, "type.flags");
  in.F32(&t.mf32_LifeMin, "type.lifeMin");
  in.F32(&t.mf32_LifeMax, "type.lifeMax");
  // The two colour sets are stored interleaved, one A and then one B, so they cannot be read as
  // two separate runs.
  for (uint32_t j = 0; j < 8; ++j) {
    in.U32(&t.mau32_ColorsA[j], "type.colorA");
    in.U32(&t.mau32_ColorsB[j], "type.colorB");
  }
  // The curves come in three groups, with the sizes between the first and the second. In the
  // second group the order is 0, 2, 1, so its second key goes to curve 2. No group names curve 7,
  // so it is not read.
  static constexpr uint32_t kKeyCurves[] = {3, 4};
  static constexpr uint32_t kMotionCurves[] = {0, 2, 1, 5, 6, 8};
  static constexpr uint32_t kLateCurves[] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  Keys(in, t.mau32_Curves, kKeyCurves, 2, "type.curve");
  for (float& size : t.maf32_Sizes) in.F32(&size, "type.size");
  Keys(in, t.mau32_Curves, kMotionCurves, 6, "type.curve");
  Keys(in, t.mau32_Curves, kLateCurves, 13, "type.curve");
  in.Words(4, "type.unused");
  // Version 42 goes straight on to the frames, so the tiles are filled in from the table without
  // reading.
  if (v > 42) {
    for (uint16_t& tile : t.mau16_Tiles) in.U16(&tile, "type.tiles");
  } else {
    for (uint32_t i = 0; i < 8; ++i) t.mau16_Tiles[i] = uint16_t(kUnsetTypeTiles[i]);
  }
  in.U16(&t.mau16_Frames[0], "type.velocityFrame");
  in.U16(&t.mau16_Frames[1], "type.accelerationFrame");
  return in.Ok();
}

// Reads three vectors and then passes over four bytes that are not kept. The box shape and the
// system's bounds share this layout.
void ReadBox(KindPayload& in, mth::Vector3* min, mth::Vector3* max, mth::Vector3* center, const char* field) {
  in.Vector(min, "_data.t_Min");
  in.Vector(max, "_data.t_Max");
  in.Vector(center, "_data.t_Center");
  in.Skip(4, field);
}

// The one sub-effect of versions 42-49, whose particle system is stored in
// the file in an older layout.
bool ReadInline(KindPayload& in, uint32_t v, ParStaged& staged) {
  staged.m_Inline = std::make_unique<InlineStaged>();
  // Refers into the heap object held by m_Inline, so it stays valid while the rest of the staging
  // data is filled.
  renderer::InlineParticleSystem& s = staged.m_Inline->m_System;
  staged.m_Slots.resize(1);
  staged.m_Slots[0] = std::make_unique<ParRecord>();
  ParLook& look = staged.m_Look;

  in.Drop("big::RefSerializer(&fileHeader, refUnnused)");
  in.U32(&s.mu32_MaterialKey, "big::RefSerializer(&fileHeader, refModelMat)");
  in.U32(&s.mu32_PARFlags, "po_SS->mpo_PAM->mu32_PARFlags");
  in.Skip(4, "spare");
  in.F32(&s.mf32_NbPerSecInit, "po_SS->mpo_PAM->mf32_NbPerSecInit");
  for (float* f : {&s.mf32_SpeedMin, &s.mf32_SpeedMax, &s.mf32_SpeedAngle1, &s.mf32_SpeedAngle2, &s.mf32_AngleMin,
                   &s.mf32_AngleMax, &s.mf32_AngleInitMin, &s.mf32_AngleInitMax})
    in.F32(f, "speeds and angles");
  in.F32(&s.mf32_RadiusMin, "f32_RadiusMin");
  in.Vector(&s.mt_AccMin, "mt_AccMin");
  in.Vector(&s.mt_AccMax, "mt_AccMax");
  // These are single bytes in the file but 32-bit fields in the system, so they are read into
  // locals and widened afterwards.
  uint8_t shapeCode = 0, byteParameter = 0, renderCode = 0;
  in.Byte(&shapeCode, "shape code");
  in.Byte(&byteParameter, "byte parameter");
  look.mb_ZListOrder = true;
  in.Byte(&look.mu8_ZListOrder, "z-list order");
  in.Byte(&renderCode, "render code");
  s.mu32_ShapeCode = shapeCode;
  s.mu32_ByteParameter = byteParameter;
  s.mu32_RenderCode = renderCode;
  in.F32(&s.mf32_SimTimeInit, "po_SS->mpo_PAM->mf32_SimTimeInit");
  in.U32(&s.mu32_GenOnceValue, "po_SS->mpo_PAM->mu32_GenOnceValue");
  in.U32(&s.mu32_VisualKey, "big::RefSerializer(&fileHeader, refVis)");
  in.U32(&s.mu32_MetaDef, "mu32_MetaDef");
  in.F32(&s.mf32_MetaLevel, "mf32_MetaLevel");
  in.F32(&s.mf32_MetaPersp, "mf32_MetaPersp");
  in.U32(&s.mu32_TrailNumOlds, "mu32_TrailNumOlds");
  in.F32(&s.mf32_TrailOldTimer, "mf32_TrailOldTimer");
  uint16_t trailWord = 0, trailHalf = 0;
  in.U16(&trailWord, "trail word");
  in.U16(&trailHalf, "trail half");
  s.mu32_TrailWord = trailWord;
  s.mu32_TrailHalf = trailHalf;
  // The flag records that the mode was really stored, so that a stored 0 can be told from a
  // missing one.
  if (v >= 46) {
    s.mb_HasTrailMode = true;
    in.U32(&s.mu32_TrailMode, "po_SS->mpo_PAM->mu32_TrailMode");
  }
  in.F32(&s.mf32_MulSizeX, "mf32_MulSizeX");
  in.F32(&s.mf32_MulSizeY, "mf32_MulSizeY");
  in.U32(&s.mu32_GenGeomKey, "big::RefSerializer(&fileHeader, refGenGeom)");
  in.U32(&s.mu32_GenGeomType, "po_SS->mpo_PAM->mu32_GenGeomType");
  in.F32(&s.mf32_EmitterLifeTime, "po_SS->mpo_PAM->mf32_EmitterLifeTime");
  in.Drop("emitterCount");
  in.F32(&s.mf32_TrailFixedFactor, "mf32_TrailFixedFactor");
  in.F32(&s.mf32_TrailTgtFixed, "mf32_TrailTgtFixed");
  in.F32(&s.mf32_TrailTgtBeg, "mf32_TrailTgtBeg");
  look.mb_RenderClass = true;
  in.Byte(&look.mu8_RenderClass, "render class");
  // Versions 42 to 44 store no draw mask; its flag stays false and the modifier keeps its own.
  if (v >= 45) {
    look.mb_DrawMask = true;
    in.U32(&look.mu32_DrawMask, "u32_DrawMask");
  }
  in.F32(&s.mf32_RotateOffset, "po_SS->mpo_PAM->mf32_RotateOffset");
  if (v >= 44) {
    in.F32(&s.mt_LocalPivot.x, "po_SS->mpo_PAM->mt_LocalPivot.x");
    in.F32(&s.mt_LocalPivot.y, "po_SS->mpo_PAM->mt_LocalPivot.y");
  }
  // Position in the file against index in memory: the first stored key belongs to curve 6, the
  // fourth to curve 0.
  static constexpr uint32_t kSystemCurves[] = {6, 7, 8, 0, 1, 5, 3, 4, 2, 9, 10, 11};
  Keys(in, s.mau32_Curves, kSystemCurves, 12, "curve");
  for (uint32_t& mode : s.mau32_TransfertMode) in.U32(&mode, "mau32_TransfertMode");
  in.U32(&s.mu32_TransferShared, "transfer word");
  for (uint32_t& id : s.mau32_TransfertMdfID) in.U32(&id, "mau32_TransfertMdfID");
  in.U32(&s.mu32_ExtraWord, "word");

  uint32_t shapeKind = 0, shapeMode = 0;
  // The shape code decides how many bytes of shape data follow, so the kind has to be known before
  // reading goes on. The mode is not needed here.
  renderer::DecodeParticleShapeCode(shapeCode, &shapeKind, &shapeMode);
  switch (shapeKind) {
    case 0: in.Vector(&s.mt_ShapeCenter, "po_SS->mpo_PAM->getShapePoint()"); break;
    case 1: ReadBox(in, &s.mt_BoxMin, &s.mt_BoxMax, &s.mt_ShapeCenter, "po_SS->mpo_PAM->getShapeBox()"); break;
    // These three kinds share one layout: a radius, a centre and four bytes that are passed over.
    case 2:
    case 3:
    case 4:
      in.F32(&s.mf32_Radius, "radius");
      in.Vector(&s.mt_ShapeCenter, "_data.t_Center");
      in.Skip(4, "po_SS->mpo_PAM->getShapeSphere()");
      break;
    case 5:
      in.F32(&s.mf32_Radius, "radius");
      in.F32(&s.mf32_Height, "height");
      in.Vector(&s.mt_ShapeCenter, "_data.t_Center");
      in.Skip(4, "po_SS->mpo_PAM->getShapeCylinder()");
      break;
    default: break;  // generated shapes store nothing
  }
  for (renderer::InlineParticleSystem::Slot& slot : s.ma_Slots) {
    in.U32(&slot.mu32_Word, "slot word");
    for (float& f : slot.maf32_Matrix) in.F32(&f, "slot matrix");
  }
  uint32_t typeCount = 0;
  in.U32(&typeCount, "type count");
  // Checked before the resize, with the product taken in 64 bits so that a huge count cannot wrap
  // round to a small one. A thousand types need at least 332000 bytes left in the file.
  if (!in.Ok() || uint64_t{typeCount} * kMinInlineTypeBytes > kindload::Remaining(in.Reader())) return false;
  staged.m_Inline->m_Types.resize(typeCount);
  for (renderer::InlineParticleType& t : staged.m_Inline->m_Types)
    if (!ReadInlineType(in, v, t)) return false;
  // Taken only after the vector has its final size, since a later resize could move the elements
  // and leave this pointer dangling.
  s.mp_Types = staged.m_Inline->m_Types.data();
  s.mu32_TypeCount = typeCount;
  ReadBox(in, &s.mt_BoundsMin, &s.mt_BoundsMax, &s.mt_BoundsCenter, "bounds");
  // The ray-cast key belongs to the sub-effect, not to the system, so it goes into the staged
  // record; the system key stays invalid.
  in.U32(&staged.m_Slots[0]->mu32_RayCastKey, "ray-cast object");
  return in.Ok();
}

}  // namespace

// Reads the version's layout into staging data and only then applies it to the modifier. False
// means that the payload was bad or that an element could not be made.
bool Modifier_PAR::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Version;
  ParStaged staged;
  KindPayload in(reader);
  if (v >= kListVersion) {
    if (!ReadList(in, v, staged)) return false;
  } else if (v == kOneKeyedVersion) {
    if (!ReadOneKeyed(in, staged)) return false;
  } else if (v >= kFirstVersion) {
    if (!ReadInline(in, v, staged)) return false;
  } else {
    // Older versions are accepted without reading anything, and the modifier keeps its present
    // state.
    return true;
  }

  // The first change to the modifier. The returns above it leave the modifier as it was.
  if (!SetElementCount(uint32_t(staged.m_Slots.size()))) return false;
  renderer::ParticlesInterface* particles = renderer::g_pParticles.Get();
  for (uint32_t slot = 0; slot < staged.m_Slots.size(); ++slot) {
    ParRecord* r = staged.m_Slots[slot].get();
    // An empty slot gets no element, but its index is still counted.
    if (r == nullptr) continue;
    PARticuleElem* elem = CreateElement(slot, r->mu8_Id);
    if (elem == nullptr) return false;
    elem->mu32_RecordVersion = r->mu32_Version;
    elem->mu32_ConfiguredFlags = r->mu32_Flags;
    elem->m_LocalTransform = r->m_Local;
    for (uint32_t i = 0; i < PARticuleElem::kMultipliers; ++i) elem->maf_Multipliers[i] = r->maf_Multipliers[i];
    elem->mu32_RayCastKey = r->mu32_RayCastKey;
    // Without a particle service the element still keeps its stored values; only its system is
    // left out.
    if (particles == nullptr) continue;
    // The stored system is delivered like a loaded one: taken when
    // references resolve.
    if (staged.m_Inline != nullptr)
      elem->mp_RequestedSystem = particles->CreateInlineParticleSystem(staged.m_Inline->m_System);
    else
      particles->RequestParticleSystem(r->mu32_SystemKey, &elem->mp_RequestedSystem);
  }
  // The loading side: the instance is not drawn yet, so its fields are
  // written directly.
  const ParLook& look = staged.m_Look;
  if (look.mb_RenderClass) mu8_RenderClass = look.mu8_RenderClass;
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  renderer::InstanceHandle* instance = GetVisual();
  renderer::ModifierInstancesInterface::ModifierInstanceFields fields;
  // Short-circuits in order: the fields are fetched only if there are both a renderer and an
  // instance, and live is true only if that fetch succeeded.
  const bool live = render != nullptr && instance != nullptr && render->GetModifierInstanceFields(instance, &fields);
  // The modifier's own copy is updated even when there is no instance to show it; the instance's
  // copy is changed only in the fetched fields.
  if (look.mb_ZListOrder) {
    mu8_ZListOrder = look.mu8_ZListOrder;
    fields.mu8_ZListOrder = look.mu8_ZListOrder;
  }
  if (look.mb_DrawMask) {
    mu32_DrawMask = look.mu32_DrawMask;
    fields.mu32_DrawMask = look.mu32_DrawMask;
  }
  // Writes the whole set back. Because it was fetched first, the fields that this file version
  // does not store keep the instance's present values.
  if (live) render->SetModifierInstanceFields(instance, fields);
  // The values are kept in the modifier in any case, and passed on at once only if a visual
  // already exists.
  if (staged.mb_Settings) {
    mi32_VisualSetting = staged.mi32_Setting;
    mf_VisualFactor = staged.mf_Factor;
    if (particles != nullptr && mp_Visual != nullptr) particles->SetVisualSettings(mp_Visual, mi32_VisualSetting, mf_VisualFactor);
  }
  return true;
}
