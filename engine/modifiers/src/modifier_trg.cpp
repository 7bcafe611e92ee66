/*
 * Drives a trail visual in the renderer on behalf of an owner, from file data, from the generic
 * setters and from script functions. Create makes the visual, ReadFields gives it its kind and
 * data, ResolveReferences sets its bounds, and Update passes on the owner's matrix when that
 * changes. The setters and the TRG_ functions that change the trail end in PostCommand, which
 * sends a command, a code and some bytes, and does nothing without a renderer and an instance.
 */
#include "modifiers/modifier_trg.h"

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/effects.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "mdfscript.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "owninstance.h"

namespace {

bool TrgReadFields(Modifier_TRG& instance, StreamReader& reader) { return instance.ReadFields(reader); }

renderer::EffectsInterface* TrgRenderer() { return renderer::g_pEffects.Get(); }

}  // namespace

Modifier_TRG::Modifier_TRG() { mu32_Kind = kKind; }

Modifier_TRG::~Modifier_TRG() {
  DestroyOwnEffectVisual(mp_Instance);
}

ModifierKindFactory& Modifier_TRG::Factory() {
  static ModifierKindFactoryOf<Modifier_TRG> factory;
  return factory;
}

void* Modifier_TRG::ReadFile(const big::Key* key) { return kindload::Read<Modifier_TRG>(key, &TrgReadFields); }

void Modifier_TRG::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_TRG::RegisterAILibrary() { TRG_RegisterLibrary(kKind); }

// Every modifier made for an owner has its trail visual, held by the
// instance the visual carries; the kind's prototype in the registry, made
// before any owner, has none.
Modifier* Modifier_TRG::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_TRG*>(kindload::Create<Modifier_TRG>(owner, existing));
  renderer::EffectsInterface* render = TrgRenderer();
  // A reused modifier keeps the visual it already has. Without a renderer mp_Instance stays null,
  // and commands posted later have no effect.
  if (made != nullptr && made->mp_Instance == nullptr && render != nullptr)
    made->mp_Instance = render->CreateEffectVisual(renderer::EffectsInterface::kEffectVisualTrail);
  return made;
}

bool Modifier_TRG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_TRG::ReadFile, owner, ownerKey);
}

uint32_t Modifier_TRG::GetTrailKind() const {
  renderer::EffectsInterface* render = TrgRenderer();
  // kTrailNone also stands for a missing renderer or visual, so it does not prove that the trail
  // was loaded empty.
  return render != nullptr && mp_Instance != nullptr ? render->GetEffectKind(mp_Instance) : kTrailNone;
}

// The code says which item the command is about, such as a bone, and value with bytes is its
// payload. A null value with 0 bytes makes an empty span, which is how commands without a payload
// are sent.
bool Modifier_TRG::PostCommand(uint32_t command, uint32_t code, const void* value, uint32_t bytes) {
  renderer::EffectsInterface* render = TrgRenderer();
  return render != nullptr && mp_Instance != nullptr &&
         render->PostEffectCommand(mp_Instance, command, code, std::span(static_cast<const std::byte*>(value), bytes));
}

bool Modifier_TRG::ReadFields(StreamReader& reader) {
  // This revision decides the layout below: bone and list order from 2 on, the draw mask from 7
  // on, and in revisions before 3 a kind counted from 0 and four more bytes at the end.
  const uint32_t v = mu16_Revision;
  renderer::EffectsInterface* render = TrgRenderer();
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  KindPayload in(reader);
  uint32_t kind = 0, drawMask = 0, listKey = big::InvalidKey;
  uint16_t bone = 0;
  uint8_t zList = 0;
  in.U32(&kind, "kind");
  // Older files count the kinds from 0.
  if (v < 3) ++kind;
  if (v >= 2) {
    in.U16(&bone, "boneIndex");
    in.Byte(&zList, "zListOrder");
  }
  if (v >= 7) in.U32(&drawMask, "drawMask");
  // A header cut short must not choose the trail kind or start the effect block.
  if (!in.Ok()) return false;
  // Only the four trail kinds carry data; their blocks have no length, so
  // without a trail visual to read them the rest cannot be found.
  const bool hasData = kind >= kTrailRect && kind <= kTrailBones;
  if (hasData && (render == nullptr || mp_Instance == nullptr)) return false;
  // A kind without data still loads when there is no visual; only the effect steps are passed
  // over.
  if (render != nullptr && mp_Instance != nullptr) {
    // The kind is set first because ReadEffectBlock is told only the revision, not the kind. Kinds
    // outside the four become kTrailNone.
    if (!render->SetEffectKind(mp_Instance, hasData ? kind : kTrailNone)) return false;
    if (hasData && !render->ReadEffectBlock(mp_Instance, reader, v)) return false;
  }
  mth::Vector3 boxMin, boxMax, boxCenter;
  in.Vector(&boxMin, "_data.t_Min");
  in.Vector(&boxMax, "_data.t_Max");
  in.Vector(&boxCenter, "_data.t_Center");
  // These four bytes are not used, but must be consumed for the material list key to be read from
  // its place.
  in.Skip(4, "reserved");
  in.U32(&listKey, "materialList");
  if (v < 3) in.Skip(4, "reserved");
  if (!in.Ok()) return false;

  m_BoxMin = boxMin;
  m_BoxMax = boxMax;
  m_BoxCenter = boxCenter;
  mu16_Bone = bone;
  if (instances != nullptr && mp_Instance != nullptr) {
    renderer::ModifierInstancesInterface::ModifierInstanceFields fields;
    instances->GetModifierInstanceFields(mp_Instance, &fields);
    // Fields an older revision does not store keep the instance's value; writing the local 0 would
    // wipe it. Revision 5, say, sets the list order and leaves the draw mask.
    if (v >= 2) fields.mu8_ZListOrder = zList;
    if (v >= 7) fields.mu32_DrawMask = drawMask;
    instances->SetModifierInstanceFields(mp_Instance, fields);
    // Asked for only now: a refused resource leaves no request writing
    // into an instance that is gone.
    if (listKey != big::InvalidKey) instances->RequestInstanceMaterialList(mp_Instance, listKey, big::InvalidKey);
  }
  return true;
}

void Modifier_TRG::ResolveReferences() {
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  renderer::VisualsInterface* visuals = renderer::g_pVisuals.Get();
  if (instances == nullptr || visuals == nullptr || mp_Instance == nullptr) return;
  instances->ResolveModifierInstance(mp_Instance, false);
  // The bounds come from the box in the file, so this has to run after ReadFields has stored it.
  visuals->SetVisualInstanceBounds(mp_Instance, m_BoxMin, m_BoxMax);
  // The world's transform pass initialises and registers the instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

void Modifier_TRG::Update(uint32_t changes) {
  if (changes & kChangeTransform) {
    if (Gao* owner = GetOwnerGao()) {
      // The global matrix is updated first so that the copy taken next, and sent to the trail, is
      // the current one.
      owner->UpdateGlobalMatrix(true, false);
      owner->GetMatrix(m_OwnerMatrix);
      // The trail's box and its kinds' geometry follow the owner.
      renderer::EffectsInterface* render = TrgRenderer();
      if (render != nullptr && mp_Instance != nullptr) render->PostEffectOwnerMatrix(mp_Instance, m_OwnerMatrix);
    }
    // Handled here, so SyncVisualFlags gets only the remaining changes. The bit goes even when
    // there is no owner.
    changes &= ~kChangeTransform;
  }
  SyncVisualFlags(changes, mp_Instance);
}

// This setter and the two below differ in command and payload size. The id is cut to its low 32
// bits, the last argument here is ignored, and a command that cannot be sent is dropped silently.
void Modifier_TRG::SetInt(uint64_t id, uint32_t value, uint32_t) {
  PostCommand(kCmdInt, static_cast<uint32_t>(id), &value, sizeof(value));
}

void Modifier_TRG::SetFloat(uint64_t id, float value) {
  PostCommand(kCmdFloat, static_cast<uint32_t>(id), &value, sizeof(value));
}

void Modifier_TRG::SetVector(uint64_t id, const mth::Vector3& value) {
  PostCommand(kCmdVector, static_cast<uint32_t>(id), &value, sizeof(value));
}

uint32_t Modifier_TRG::GetInt(uint64_t id) {
  renderer::EffectsInterface* render = TrgRenderer();
  if (render == nullptr || mp_Instance == nullptr) return 0;
  // The signed answer keeps its bits, so -1 comes back as 0xFFFFFFFF.
  return static_cast<uint32_t>(render->GetEffectInt(mp_Instance, static_cast<uint32_t>(id)));
}

float Modifier_TRG::GetFloat(uint64_t id) {
  renderer::EffectsInterface* render = TrgRenderer();
  return render != nullptr && mp_Instance != nullptr ? render->GetEffectFloat(mp_Instance, static_cast<uint32_t>(id))
                                                     : 0.0f;
}

namespace trglib {

namespace {

// A command to the trail of a trail generator; words naming another kind
// of modifier do nothing.
void TrgPost(Modifier* modifier, uint32_t command, uint32_t code = 0, const void* value = nullptr,
             uint32_t bytes = 0) {
  if (Modifier_TRG* trg = Modifier::As<Modifier_TRG>(modifier)) trg->PostCommand(command, code, value, bytes);
}

// word is a local copy, so its address holds only until TrgPost returns.
void TrgPostWord(Modifier* modifier, uint32_t command, uint32_t code, uint32_t word) {
  TrgPost(modifier, command, code, &word, sizeof(word));
}

}  // namespace

void TRG_Rect_CreateRectangle(Modifier* trg) { TrgPost(trg, Modifier_TRG::kCmdRectCreate); }
void TRG_Rect_SetRecomputeNormal(Modifier* trg, int32_t on) {
  // The switch travels as the code, with no payload; -1 would arrive as 0xFFFFFFFF.
  TrgPost(trg, Modifier_TRG::kCmdRectRecomputeNormal, static_cast<uint32_t>(on));
}
void TRG_Skid_Update(Modifier* trg) { TrgPost(trg, Modifier_TRG::kCmdSkidUpdate); }
void TRG_Skid_StartStop(Modifier* trg, int32_t on) {
  TrgPost(trg, Modifier_TRG::kCmdSkidStartStop, static_cast<uint32_t>(on));
}
void TRG_Skid_ClearAllPos(Modifier* trg) { TrgPost(trg, Modifier_TRG::kCmdSkidClear); }
// The second word picks how many go: 1 the first rectangle with the id,
// 0 all of them.
void TRG_Rect_KillFirstId(Modifier* trg, int32_t id) {
  TrgPostWord(trg, Modifier_TRG::kCmdRectKill, static_cast<uint32_t>(id), 1);
}
void TRG_Rect_KillAllSameID(Modifier* trg, int32_t id) {
  TrgPostWord(trg, Modifier_TRG::kCmdRectKill, static_cast<uint32_t>(id), 0);
}
void TRG_XMen_SetOffsetToBone(Modifier* trg, int32_t bone, mth::Vector3 offset) {
  // The bone is the code and the vector the payload, so one command carries both and no bone has
  // to be selected first.
  TrgPost(trg, Modifier_TRG::kCmdBoneOffset, static_cast<uint32_t>(bone), &offset, sizeof(offset));
}
void TRG_XMen_SetDirToBone(Modifier* trg, int32_t bone, mth::Vector3 direction) {
  TrgPost(trg, Modifier_TRG::kCmdBoneDirection, static_cast<uint32_t>(bone), &direction, sizeof(direction));
}
void TRG_XMen_SetLengthToBone(Modifier* trg, int32_t bone, float length) {
  TrgPost(trg, Modifier_TRG::kCmdBoneLength, static_cast<uint32_t>(bone), &length, sizeof(length));
}
void TRG_XMen_RunBone(Modifier* trg, int32_t bone) {
  // Run, stop and hide need only the bone, so the payload is empty.
  TrgPost(trg, Modifier_TRG::kCmdBoneRun, static_cast<uint32_t>(bone));
}
void TRG_XMen_StopBone(Modifier* trg, int32_t bone) {
  TrgPost(trg, Modifier_TRG::kCmdBoneStop, static_cast<uint32_t>(bone));
}
void TRG_XMen_HideBone(Modifier* trg, int32_t bone) {
  TrgPost(trg, Modifier_TRG::kCmdBoneHide, static_cast<uint32_t>(bone));
}

int32_t TRG_XMen_GetBoneMode(Modifier* modifier, int32_t bone) {
  Modifier_TRG* trg = Modifier::As<Modifier_TRG>(modifier);
  renderer::EffectsInterface* render = TrgRenderer();
  // A negative bone is refused before the cast, which would turn -1 into 4294967295. The answer 0
  // also covers a wrong modifier, a missing visual and a missing renderer.
  if (trg == nullptr || trg->mp_Instance == nullptr || render == nullptr || bone < 0) return 0;
  return static_cast<int32_t>(render->GetTrailBoneMode(trg->mp_Instance, static_cast<uint32_t>(bone)));
}

namespace {

// Numbers 1 to 7 and 10 to 16 are taken; 8 and 9 have no row. Number, name and function are
// written out separately in each row, so they have to be kept in step by hand.
const mdfscript::Row kTrgRows[] = {
    mdfscript::Function<&TRG_Rect_CreateRectangle>(1, "TRG_Rect_CreateRectangle"),
    mdfscript::Function<&TRG_Rect_SetRecomputeNormal>(2, "TRG_Rect_SetRecomputeNormal"),
    mdfscript::Function<&TRG_Skid_Update>(3, "TRG_Skid_Update"),
    mdfscript::Function<&TRG_Skid_StartStop>(4, "TRG_Skid_StartStop"),
    mdfscript::Function<&TRG_Skid_ClearAllPos>(5, "TRG_Skid_ClearAllPos"),
    mdfscript::Function<&TRG_Rect_KillFirstId>(6, "TRG_Rect_KillFirstId"),
    mdfscript::Function<&TRG_Rect_KillAllSameID>(7, "TRG_Rect_KillAllSameID"),
    mdfscript::Function<&TRG_XMen_SetOffsetToBone>(10, "TRG_XMen_SetOffsetToBone"),
    mdfscript::Function<&TRG_XMen_SetDirToBone>(11, "TRG_XMen_SetDirToBone"),
    mdfscript::Function<&TRG_XMen_SetLengthToBone>(12, "TRG_XMen_SetLengthToBone"),
    mdfscript::Function<&TRG_XMen_RunBone>(13, "TRG_XMen_RunBone"),
    mdfscript::Function<&TRG_XMen_StopBone>(14, "TRG_XMen_StopBone"),
    mdfscript::Function<&TRG_XMen_HideBone>(15, "TRG_XMen_HideBone"),
    mdfscript::Function<&TRG_XMen_GetBoneMode>(16, "TRG_XMen_GetBoneMode"),
};

}  // namespace

}  // namespace trglib

void TRG_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(trglib::kTrgRows, kind); }
