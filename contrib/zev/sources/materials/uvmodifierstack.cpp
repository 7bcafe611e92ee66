/*
 * Reads a layer's texture-coordinate modifiers from the material stream, lets parameter indexes
 * change them, and turns them into two transform rows. Load, Add and Ensure append to one array
 * whose first count entries belong to the stack and are deleted by Clear. Evaluate runs the
 * enabled modifiers in array order, combines the result with a projection when mode is 1, and
 * caches the rows in cachedTransform, while stateFlags tells the uploader when to compute them
 * again. FillSlot takes the other path and exports the modifiers' parameters into a program's
 * slot.
 */
#include "materials/uvmodifierstack.h"

#include <cstring>

#include "device/uvtransform.h"
#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "materials/multimaterial.h"

namespace {

constexpr char kLegacyTileAnimation[] = "Zev_UVModifier_TileAnimationFixedDT";
constexpr uint32_t kLegacyTileAnimationBytes = 20;
constexpr uint32_t kModifierClassNameBytes = 64;

// Reads one stored class name into a terminated buffer; false when cut short
// or longer than the field allows.
bool ReadClassName(SettingsReader& in, uint32_t version, char name[kModifierClassNameBytes + 1]) {
  std::memset(name, 0, kModifierClassNameBytes + 1);
  // Before version 7 the name fills a fixed field of 64 bytes; from 7 on its length comes first.
  // The buffer has 65 zeroed bytes, so even a name of the full 64 ends in a terminator.
  if (version < 7) return in.Bytes(name, kModifierClassNameBytes, "str_ClassName");
  const uint32_t length = in.U32("str_ClassName");
  if (!in.Ok() || length > kModifierClassNameBytes) return false;
  return in.Bytes(name, length, "str_ClassName");
}

}  // namespace

// Zeroes count without deleting anything, so a stack that may own modifiers needs Clear first;
// VertexLitTransparency::Reset calls them in that order.
void UVModifierStack::Init() {
  stateFlags = kFlagRecompute;
  mode = subMode = modeValue = count = 0;
}

void UVModifierStack::Add(const char* className) {
  if (count >= kCapacity) return;
  // Create can return null, as the test in Load shows, and the null still takes a slot. Code that
  // walks the array therefore has to expect empty entries.
  modifiers[count++] = UVModifier::Create(className);
}

void UVModifierStack::Clear() {
  for (uint32_t i = 0; i < count; ++i) {
    delete modifiers[i];
    modifiers[i] = nullptr;
  }
  count = 0;
}

void UVModifierStack::CopyFrom(const UVModifierStack& other) {
  if (&other == this) return;
  // Has to come before count is overwritten, because Clear uses the old count to find the
  // modifiers it must delete.
  Clear();
  stateFlags = other.stateFlags;
  std::memcpy(cachedTransform, other.cachedTransform, 8 * sizeof(float));
  mode = other.mode;
  subMode = other.subMode;
  modeValue = other.modeValue;
  count = other.count;
  for (uint32_t i = 0; i < count; ++i) modifiers[i] = other.modifiers[i] ? other.modifiers[i]->Clone() : nullptr;
}

UVModifier* UVModifierStack::FindFirst(uint32_t kind) const {
  for (uint32_t i = 0; i < count; ++i)
    if (modifiers[i] && modifiers[i]->kind == kind) return modifiers[i];
  return nullptr;
}

bool UVModifierStack::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok()) return false;
  if (version < 6) return true;
  const uint8_t storedMode = in.U8("mode");
  const uint8_t storedSubMode = in.U8("subMode");
  const uint8_t storedValue = in.U8("modeValue");
  const uint8_t storedCount = in.U8("count");
  // The header bytes stay in locals until the read is known to be good. storedCount only drives
  // the loop; count grows as entries are stored, so after a failure half-way it still matches the
  // array and Clear frees exactly those.
  if (!in.Ok()) return false;
  mode = storedMode;
  subMode = storedSubMode;
  modeValue = storedValue;
  for (uint32_t i = 0; i < storedCount; ++i) {
    char name[kModifierClassNameBytes + 1];
    if (!ReadClassName(in, version, name)) return false;
    if (!std::strcmp(name, kLegacyTileAnimation)) {
      in.Skip(kLegacyTileAnimationBytes);
      if (!in.Ok()) return false;
      continue;
    }
    UVModifier* modifier = UVModifier::Create(name);
    if (!modifier) {
      APP_Log("UV modifiers: unknown class \"%s\"; the material's data cannot be read further", name);
      return false;
    }
    // The modifier reads its data from the same stream as the names, so it must consume exactly
    // its stored size, or the next name is read from the wrong place.
    if (!modifier->Load(reader)) {
      delete modifier;
      return false;
    }
    // The stack holds seven: further modifiers are read (their data must be
    // passed over) and dropped.
    if (count < kCapacity)
      modifiers[count++] = modifier;
    else
      delete modifier;
  }
  stateFlags &= ~kFlagMode1;
  // The bit makes UploadLayerTransforms evaluate the layer at each upload, since the source matrix
  // may differ from draw to draw. Evaluate clears only kFlagRecompute, so this bit lasts, and the
  // modifiers' own update flags are not gathered.
  if (mode == 1) {
    stateFlags |= kFlagMode1;
    return true;
  }
  for (uint32_t i = 0; i < count; ++i) stateFlags |= modifiers[i]->GetUpdateFlags();
  return true;
}

void UVModifierStack::Update(float frameTime, int32_t frameNumber) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!modifiers[i]) continue;
    // Apply is run here for its effect on the modifier alone: the transform it fills is discarded.
    // Disabled modifiers are run too, unlike in Evaluate.
    UVTransform ignored;
    modifiers[i]->Apply(frameTime, frameNumber, &ignored);
  }
}

uint32_t UVModifierStack::GetRenderFlags() const {
  if (mode != 1) return 0;
  // With a low nibble of 1 only 0x31 raises the flag: 0x11 and 0x21 give 0, while 0x31 and 0x12
  // give 0x80.
  if ((subMode & 0xF) == 1 && subMode != 0x31) return 0;
  return 0x80;
}

void UVModifierStack::FillSlot(zev::UVTransformLayer* slot) const {
  const uint32_t n = count < zev::kUVMaxOperations ? count : zev::kUVMaxOperations;
  const uint32_t room = n < slot->mu8_Capacity ? n : slot->mu8_Capacity;
  slot->mu8_ActiveOperations = static_cast<uint8_t>(room);
  uint8_t modeByte = 0;
  if (mode == 1) {
    static constexpr uint8_t kLow[4] = {4, 3, 2, 1};
    // Both nibbles are recoded separately. For subMode 0x21 the low nibble 1 becomes 3 through the
    // table and the high nibble 2 is kept, giving 0x23; a low nibble above 3 or a high one outside
    // 1 to 3 becomes 0.
    const uint32_t lowNibble = subMode & 0xF, highNibble = subMode >> 4;
    const uint8_t low = lowNibble < 4 ? kLow[lowNibble] : 0;
    const uint8_t high = (highNibble >= 1 && highNibble <= 3) ? static_cast<uint8_t>(highNibble) : 0;
    modeByte = static_cast<uint8_t>((high << 4) | low);
  }
  slot->mu8_Mode = modeByte;
  slot->mu8_Parameter = mode == 1 ? modeValue : 0;
  for (uint32_t i = 0; i < room; ++i) {
    slot->mu8_Kinds[i] = modifiers[i] ? static_cast<uint8_t>(modifiers[i]->kind) : 0;
    float* data = slot->Operation(i);
    if (data && modifiers[i]) modifiers[i]->ExportParams(data);
  }
}

UVModifier* UVModifierStack::Ensure(uint32_t kind) {
  UVModifier* found = FindFirst(kind);
  if (found || count >= kCapacity) return found;
  // Indexed by kind, so the order must follow the values of kTranslation, kScale and kRotation.
  // Kind 0 has no name and 4 would read past the end.
  static constexpr const char* kNames[4] = {nullptr, "Zev_UVModifier_Translation", "Zev_UVModifier_Scale",
                                            "Zev_UVModifier_Rotation"};
  Add(kNames[kind]);
  return FindFirst(kind);
}

float* UVModifierStack::FloatTarget(uint32_t index, UVModifier** holder) const {
  float* word = nullptr;
  if (index >= 9 && index <= 13) {
    auto* scale = static_cast<UVModifierScale*>(FindFirst(UVModifier::kScale));
    *holder = scale;
    if (scale) {
      // Index 13 gives 13 - 9 = 4, centerU's neighbour centerV. Index 11 stands for the pair 9 and
      // 10, which SetFloat2 splits, so it has no word although the holder is set; callers must
      // test the word.
      float* words[5] = {&scale->scaleU, &scale->scaleV, nullptr, &scale->centerU, &scale->centerV};
      word = words[index - 9];
    }
  } else if (index == 19 || index == 20) {
    auto* move = static_cast<UVModifierTranslation*>(FindFirst(UVModifier::kTranslation));
    *holder = move;
    if (move) word = index == 19 ? &move->offsetU : &move->offsetV;
  } else if (index >= 24 && index <= 26) {
    auto* turn = static_cast<UVModifierRotation*>(FindFirst(UVModifier::kRotation));
    *holder = turn;
    if (turn) word = index == 24 ? &turn->angle : index == 25 ? &turn->centerU : &turn->centerV;
  }
  return word;
}

uint32_t UVModifierStack::SetSwitch(uint32_t index, int32_t value) {
  const bool on = value != 0;
  auto setBits = [on](uint32_t& word, uint32_t bits) { word = on ? (word | bits) : (word & ~bits); };
  switch (index) {
    // These three indexes create a missing modifier whatever the value, even 0; the others only
    // change one that already exists.
    case 7: Ensure(UVModifier::kScale); return 1;
    case 15: Ensure(UVModifier::kTranslation); return 1;
    case 22: Ensure(UVModifier::kRotation); return 1;
    case 8:
      if (auto* s = static_cast<UVModifierScale*>(FindFirst(UVModifier::kScale))) setBits(s->scaleFlags, 1);
      return 1;
    case 16:
    case 17:
    case 18:
      if (auto* t = static_cast<UVModifierTranslation*>(FindFirst(UVModifier::kTranslation))) {
        setBits(t->translateFlags, index == 16 ? 1u : index == 17 ? 2u : 3u);
        t->Refresh();
      }
      return 1;
    case 23:
      // Only a non-zero value acts: it stops the rotation's animation.
      if (auto* r = static_cast<UVModifierRotation*>(FindFirst(UVModifier::kRotation)); r && on) {
        r->rotateFlags &= ~1u;
        r->Refresh();
      }
      return 1;
    default: break;
  }
  return (index >= kFirstParam && index <= kLastParam) ? 1 : 0;
}

uint32_t UVModifierStack::SetFloat(uint32_t index, float value) {
  if (index < kFirstParam || index > kLastParam) return 0;
  UVModifier* holder = nullptr;
  if (float* word = FloatTarget(index, &holder)) {
    *word = value;
    holder->Refresh();
  }
  return 1;
}

uint32_t UVModifierStack::SetFloat2(uint32_t index, float x, float y) {
  switch (index) {
    case 11: SetFloat(9, x); SetFloat(10, y); return 1;
    case 14: SetFloat(12, x); SetFloat(13, y); return 1;
    case 21: SetFloat(19, x); SetFloat(20, y); return 1;
    case 27: SetFloat(25, x); SetFloat(26, y); return 1;
    default: break;
  }
  return (index >= kFirstParam && index <= kLastParam) ? 1 : 0;
}

uint32_t UVModifierStack::GetFloat(uint32_t index, float* out) const {
  UVModifier* holder = nullptr;
  const float* word = FloatTarget(index, &holder);
  if (!word) return 0;
  *out = *word;
  return 1;
}

// ---- evaluation

void UVModifierStack::GetSourceMatrix(const MaterialInstanceOwner* object, const DrawContext& context,
                                      mth::Matrix44* out) const {
  // The identity remains for a source not listed below, for a null object and for a failed bone
  // lookup. For kSourceBone, modeValue selects the bone.
  out->SetIdentity();
  switch (subMode & 0xF) {
    case kSourceWorld: *out = context.world; break;
    case kSourceWorldView: out->MultiplyAffine(context.world, context.view); break;
    case kSourceBone: {
      mth::Matrix44 bone;
      if (object && object->GetBoneMatrix(modeValue, &bone)) out->SetInverseRigid(bone);
      break;
    }
    default: break;
  }
}

void UVModifierStack::BuildProjection(mth::Matrix44* out, const mth::Matrix44& source, float scale) const {
  *out = mth::Matrix44::Identity();
  const uint8_t plane = subMode & 0xF0;
  if (plane > kPlaneDiagonal) return;  // undefined: left as it is
  if (plane != kPlaneDiagonal) {
    const uint32_t u = plane == kPlaneYZ ? 1 : 0, v = plane == kPlaneXY ? 1 : 2;
    zev::UVTransform_PlaneProjection(source.m, u, v, scale, out->m);
    return;
  }
  // The factors are 1/sqrt(2) and 1/sqrt(3). A source row starting 1, 0, 0 with scale 1 gives
  // 0.7071 and -0.5774. Row 3 goes through the same formula, so the source's translation is
  // projected as well.
  for (int i = 0; i < 4; ++i) {
    const float* s = source.m[i];
    out->m[i][0] = (s[0] - s[1]) * 0.70710677f * scale;
    out->m[i][1] = (s[2] - (s[0] + s[1])) * 0.57735026f * scale;
    out->m[i][2] = 0.0f;
    out->m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

void UVModifierStack::Evaluate(const MaterialInstanceOwner* object, const DrawContext& context) {
  UVTransform uv;
  for (uint32_t i = 0; i < count; ++i)
    if (modifiers[i] != nullptr && modifiers[i]->enabled) modifiers[i]->Apply(context.frameTime, context.frameNumber, &uv);
  mth::Matrix44 projection = mth::Matrix44::Identity();
  if (mode == 1) {
    const float scale = (subMode & 0xF) == kSourceWorldView ? context.planarScale : 1.0f;
    mth::Matrix44 source;
    GetSourceMatrix(object, context, &source);
    const float kept[4] = {source.m[0][0], source.m[1][0], source.m[2][0], 1.0f};
    std::memcpy(cachedTransform + 8, kept, sizeof(kept));
    BuildProjection(&projection, source, scale);
  }
  float rows[2][4];
  zev::UVTransform_ProjectRows(projection.m, uv.row, rows);
  std::memcpy(cachedTransform, rows, sizeof(rows));
  stateFlags &= ~kFlagRecompute;
}

