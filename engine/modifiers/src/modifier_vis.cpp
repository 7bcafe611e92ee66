/*
 * Ties one drawable renderer instance to an owner object and keeps nearly all its state in that
 * instance. ReadFields parses the stored payload of many versions, sets the instance's fields,
 * lets the renderer read the elements and then requests the visual and material list.
 * ResolveReferences follows and queues the owner's refresh, and Update settles the hidden flag
 * before it syncs the instance. Most methods do nothing when the renderer or the instance is
 * absent.
 */
#include "modifiers/modifier_vis.h"

#include <new>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "modifiers/vislibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "owninstance.h"

namespace {

bool VisReadFields(Modifier_VIS& instance, StreamReader& reader) { return instance.ReadFields(reader); }

renderer::ModifierInstancesInterface* VisRenderer() { return renderer::g_pModifierInstances.Get(); }

using VisPayload = KindPayload;

// An old record: a count N, then words by N, and always a closing word.
bool VisReadOldRecord(VisPayload& in) {
  uint32_t n = 0;
  if (!in.U32(&n, "N")) return false;
  // A count of 1 gives 5 + 4 + 1 + 3 words and a 16-bit value before the closing word, 58 bytes in
  // all; a count of 3 drops the 16-bit value and adds a word, which makes 60. With 0 only the
  // closing word follows.
  if (n >= 1) {
    in.Words(5, "useless32");
    if (n >= 5) in.Words(1, "useless32");
    in.Words(4, "useless32");
    if (n < 2) in.U16("useless16");
    in.Words(1, "useless32");
    if (n == 3) in.Words(1, "useless32");
    in.Words(3, "useless32");
  }
  return in.Words(1, "useless32");
}

// The lightmap data old files kept with the modifier: read and dropped.
bool VisReadOldLightmaps(VisPayload& in, uint32_t v) {
  // The bytes before an entry's key depend on the version: 1 at 32, 2 at 33, 35 and 36, 26 at 34,
  // and 5 at 37.
  if (v >= 32 && v < 38) {
    uint8_t count = 0;
    if (!in.Byte(&count, "count")) return false;
    // Testing Ok() in the loop ends it at the first short read instead of running through the
    // whole count.
    for (uint32_t i = 0; i < count && in.Ok(); ++i) {
      in.Skip(1, "lightmap");
      if (v == 37) {
        in.Skip(4, "lightmap");
      } else if (v >= 33) {
        in.Skip(1, "lightmap");
        if (v == 34) in.Skip(24, "lightmap");
      }
      in.Drop("key");
    }
    return in.Ok();
  }
  if (v == 29 || v == 30 || v == 31) {
    big::Ref ref;
    if (in.Ok() && in.Reader().ReadRefHeader(&ref, "big::RefSerializer(&fileHeader, rLightMapRef)") != 4)
      return false;
    if (v == 31) in.Drop("useProbeProperty");
  }
  return in.Ok();
}

}  // namespace

Modifier_VIS::Modifier_VIS() { mu32_Kind = kKind; }

Modifier_VIS::~Modifier_VIS() {
  DestroyOwnInstance(mp_Instance);
}

ModifierKindFactory& Modifier_VIS::Factory() {
  static ModifierKindFactoryOf<Modifier_VIS> factory;
  return factory;
}

void* Modifier_VIS::ReadFile(const big::Key* key) { return kindload::Read<Modifier_VIS>(key, &VisReadFields); }

void Modifier_VIS::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_VIS::RegisterAILibrary() { VIS_RegisterLibrary(kKind); }

// Every modifier made for an owner has its instance; the kind's prototype
// in the registry, made before any owner, has none.
Modifier* Modifier_VIS::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_VIS*>(kindload::Create<Modifier_VIS>(owner, existing));
  renderer::ModifierInstancesInterface* render = VisRenderer();
  // A reused modifier that already has an instance keeps it, so none is made twice.
  if (made != nullptr && made->mp_Instance == nullptr && render != nullptr)
    made->mp_Instance = render->CreateModifierInstance();
  return made;
}

Modifier* Modifier_VIS::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_VIS>(made);
  if (copy == nullptr) return made;
  // These two bytes live in the modifier, not in the renderer's instance, so the instance copy
  // below does not carry them.
  copy->mu8_VisualByte = mu8_VisualByte;
  copy->mu8_RenderClass = mu8_RenderClass;
  if (renderer::ModifierInstancesInterface* render = VisRenderer()) render->CopyModifierInstance(copy->mp_Instance, mp_Instance);
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_VIS::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_VIS::ReadFile, owner, ownerKey);
}

// Gives default fields when there is no instance, which is also where ReadFields then starts from.
Modifier_VIS::Fields Modifier_VIS::GetFields() const {
  Fields fields;
  if (renderer::ModifierInstancesInterface* render = VisRenderer(); render != nullptr && mp_Instance != nullptr)
    render->GetModifierInstanceFields(mp_Instance, &fields);
  return fields;
}

// False means the renderer or instance is absent, or the renderer refused the property.
bool Modifier_VIS::PostProperty(uint32_t property, const void* payload, uint32_t bytes) {
  renderer::ModifierInstancesInterface* render = VisRenderer();
  return render != nullptr && mp_Instance != nullptr && render->PostInstanceProperty(mp_Instance, property,
                                                                     std::span(static_cast<const std::byte*>(payload), bytes));
}

void Modifier_VIS::SetViewportVisibility(uint32_t bits, uint32_t clear) {
  // The order matters to the receiver: first the bits, then the clear word.
  const uint32_t words[2] = {bits, clear};
  PostProperty(vislib::kPropViewportMask, words, sizeof(words));
}

void Modifier_VIS::SetInt(uint64_t id, uint32_t value, uint32_t) {
  // Only id 8 is handled; other ids are ignored without a sign to the caller.
  if (id == 8) PostProperty(vislib::kPropColour, &value, sizeof(value));
}

// Reads the fixed part through one payload object whose Ok() is tested once before anything is
// applied. Revisions below 19 succeed without reading a byte.
bool Modifier_VIS::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Revision;
  if (v < 19) return true;
  // Starting from the instance's present fields means that values an older version does not store
  // keep what the instance had.
  Fields f = GetFields();
  VisPayload in(reader);
  uint32_t drawMask = 0, visualKey = 0, listKey = 0;
  // byteC begins with the instance's value because files before version 39 have none.
  uint8_t zList = 0, renderClass = 0, visualByte = 0, byteC = f.mu8_ByteC;
  in.U32(&drawMask, "drawMask");
  in.U32(&visualKey, "visual");
  in.U32(&listKey, "materialList");
  in.Byte(&zList, "zListOrder");
  in.Byte(&renderClass, "renderClass");
  in.Byte(&visualByte, "visualByte");
  if (v >= 39) in.Byte(&byteC, "byteC");
  in.Skip(4, "reserved");
  in.F32(&f.mf_FloatA, "floatA");
  in.F32(&f.mf_SizeFactor, "sizeFactor");
  if (v >= 40) in.F32(&f.mf_FloatB, "floatB");
  if (v >= 36) in.U32(&f.mu32_InitialViewportMask, "viewportMask");
  if (v < 25) in.Words(2, "useless32");
  uint32_t option = 0;
  // The extra word exists only after a non-zero option; after a failed read it is not looked for.
  if (in.U32(&option, "option") && option != 0) in.Drop("useless32");
  in.Drop("useless32");
  in.Skip(8, "reserved");
  uint32_t planeFlag = 0;
  // Position, normal and flag are stored only when this word is non-zero, and only then is the
  // plane turned on.
  if (in.U32(&planeFlag, "sortingPlane") && planeFlag != 0) {
    in.Vector(&f.m_PlanePosition, "sortingPlane.t_RelativePos");
    in.Vector(&f.m_PlaneNormal, "sortingPlane.t_Normal");
    in.Byte(&f.mu8_PlaneFlag, "sortingPlane.flag");
    f.mb_SortingPlane = true;
  }
  if (v < 28) in.Skip(20, "oldBlock");
  uint32_t oldRecord = 0;
  if (in.U32(&oldRecord, "oldRecord") && oldRecord != 0) VisReadOldRecord(in);
  in.U32(&f.mu32_ViewFlags, "viewFlags");
  in.Skip(4, "reserved");
  // At version 23 with a word of 2 this block takes 1 + 3 words and the next one 2 more, 24 bytes
  // in all.
  if (v >= 21 && v < 25) {
    uint32_t w = 0;
    if (in.U32(&w, "Version")) in.Words(w < 2 ? 1 : 3, "useless32");
  }
  if (v >= 22 && v < 25) in.Words(2, "useless32");
  if (v >= 24) {
    in.Vector(&f.m_Extra, "extra");
    in.U32(&f.mu32_Colour, "colour");
  }
  if (v >= 26) {
    in.U32(&f.mu32_Colour2, "colour2");
    in.U32(&f.mu32_Colour3, "colour3");
  }
  if (v >= 29 && v < 38) VisReadOldLightmaps(in, v);
  // Stays 0 before version 27, so older files go through the element loop without a pass.
  uint32_t elements = 0;
  if (v >= 27) in.U32(&elements, "count");
  if (!in.Ok()) return false;
  // Every element holds at least its kind word.
  if (uint64_t{elements} * 4 > kindload::Remaining(reader)) return false;

  // The stored mask is filtered first and the version bits are added after, so the filter cannot
  // remove them. Version 19 gets both bits, versions 20 to 29 only the second.
  drawMask &= kStoredDrawMaskKeep;
  if (v < 20) drawMask |= 0x20000;
  if (v < 30) drawMask |= 0x400000;
  f.mu32_DrawMask = drawMask;
  f.mu32_ViewFlags &= kStoredViewFlagsKeep;
  f.mu8_ZListOrder = zList;
  f.mu8_ByteC = byteC;

  renderer::ModifierInstancesInterface* render = VisRenderer();
  if (render != nullptr && mp_Instance != nullptr) render->SetModifierInstanceFields(mp_Instance, f);
  // Elements go straight to the instance; a refused one refuses the
  // resource, and the modifier (with its instance) is dropped whole.
  for (uint32_t i = 0; i < elements; ++i) {
    // The renderer reads each element's body from the same reader, so the elements must be taken
    // in order. Without an instance a body cannot be passed over and the read fails, though a file
    // with no elements still loads.
    uint32_t kind = 0;
    if (reader.Read32(&kind, "kind") != 4 || kind > kMaxElementKind) return false;
    if (render == nullptr || mp_Instance == nullptr || !render->ReadInstanceElement(mp_Instance, kind, reader))
      return false;
  }
  mu8_VisualByte = visualByte;
  mu8_RenderClass = renderClass;
  // Asked for only now: a refused resource leaves no request writing into
  // an instance that is gone.
  if (render != nullptr && mp_Instance != nullptr) {
    const uint32_t requester = big::InvalidKey;
    if (visualKey != big::InvalidKey) render->RequestInstanceVisual(mp_Instance, visualKey, requester);
    render->RequestInstanceMaterialList(mp_Instance, listKey, requester);
  }
  return true;
}

// Does nothing without an instance. Revisions before 23 pass true to the resolve call, later ones
// false.
void Modifier_VIS::ResolveReferences() {
  renderer::ModifierInstancesInterface* render = VisRenderer();
  if (render == nullptr || mp_Instance == nullptr) return;
  render->ResolveModifierInstance(mp_Instance, mu16_Revision < 23);
  // The world's transform pass initialises and registers the instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

void Modifier_VIS::OnSkinMatrices(uint32_t boneCount, const mth::Matrix44* bones,
                                  const mth::Matrix44* inverseBindPoses, const uint32_t* channelIds) {
  if (renderer::ModifierInstancesInterface* render = VisRenderer(); render != nullptr && mp_Instance != nullptr)
    render->BindInstanceSkeleton(mp_Instance, boneCount, bones, inverseBindPoses, channelIds);
}

void Modifier_VIS::OnSkeletonPose(const mth::Matrix44* pose, const mth::Vector3*, uint32_t) {
  if (renderer::ModifierInstancesInterface* render = VisRenderer(); render != nullptr && mp_Instance != nullptr)
    render->PoseInstanceSkeleton(mp_Instance, pose);
}

// A missing renderer or instance counts as not drawable and so hides the modifier. The flag is
// changed only on a registration change and before the sync, which then sees the new value.
void Modifier_VIS::Update(uint32_t changes) {
  if (changes & kChangeRegistration) {
    renderer::ModifierInstancesInterface* render = VisRenderer();
    const bool drawable = render != nullptr && mp_Instance != nullptr && render->IsModifierInstanceDrawable(mp_Instance);
    if (drawable)
      mu32_Flags &= ~kHidden;
    else
      mu32_Flags |= kHidden;
  }
  SyncVisualFlags(changes, mp_Instance);
}
