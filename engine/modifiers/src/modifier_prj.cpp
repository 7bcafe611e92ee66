/*
 * Turns stored projector settings into a live texture projector that follows its owner. ReadFields
 * or Duplicate fills the settings and requests the texture; ResolveReferences hands a full
 * description to the projector interface and keeps the index it gets back; PrepareFrame then sends
 * a new matrix when the owner's has changed. A negative mi32_Projector means no projector is held,
 * and creation, update and release all test it.
 */
#include "modifiers/modifier_prj.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

bool PrjReadFields(Modifier_PRJ& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// Reinterprets the bits instead of converting the number: 0x3F800000 gives 1.0f, where a cast
// would give 1065353216.0f.
float WordFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

}  // namespace

Modifier_PRJ::~Modifier_PRJ() {
  // The projector was described with mp_Texture, so it goes before the texture is given back.
  ReleaseProjector();
  if (mp_Texture != nullptr)
    if (renderer::TexturesInterface* render = renderer::g_pTextures.Get()) render->ReleaseTexture(&mp_Texture);
}

ModifierKindFactory& Modifier_PRJ::Factory() {
  static ModifierKindFactoryOf<Modifier_PRJ> factory;
  return factory;
}

void* Modifier_PRJ::ReadFile(const big::Key* key) { return kindload::Read<Modifier_PRJ>(key, &PrjReadFields); }

void Modifier_PRJ::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_PRJ::Create(void* owner, Modifier* existing) {
  return kindload::Create<Modifier_PRJ>(owner, existing);
}

Modifier* Modifier_PRJ::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // When Create hands back this same object there is nothing to copy, and memcpy onto itself would
  // be undefined.
  if (auto* copy = Modifier::As<Modifier_PRJ>(made); copy != nullptr && copy != this) {
    std::memcpy(copy->mau32_Words, mau32_Words, sizeof(mau32_Words));
    copy->maf_Scale[0] = maf_Scale[0];
    copy->maf_Scale[1] = maf_Scale[1];
    copy->mau8_Bytes[0] = mau8_Bytes[0];
    copy->mau8_Bytes[1] = mau8_Bytes[1];
    copy->mu32_TextureKey = mu32_TextureKey;
    // The copy asks for the texture into its own slot, because its destructor releases that slot
    // separately. The projector index is not copied; ResolveReferences makes one for the copy.
    if (renderer::TexturesInterface* render = renderer::g_pTextures.Get())
      render->RequestTexture(mu32_TextureKey, &copy->mp_Texture);
    CopyBaseTo(newOwner, copy);
  }
  return made;
}

bool Modifier_PRJ::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_PRJ::ReadFile, owner, ownerKey);
}

bool Modifier_PRJ::ReadFields(StreamReader& reader) {
  KindPayload in(reader);
  uint32_t words[5] = {};
  float scale[2] = {};
  uint8_t bytes[2] = {0, 0};
  uint32_t texture = 0;
  // The stored order is not the slot order: the first word lands in slot 3, then 4, 1 and 2, which
  // Describe passes on as intensity, fade, near and far distance. Slot 0 is not read and is stored
  // as 0.
  for (uint32_t n : {3u, 4u, 1u, 2u}) in.U32(&words[n], "projectorWord");
  in.F32(&scale[0], "po_New->m_projDesc.v_scale");
  in.F32(&scale[1], "po_New->m_projDesc.v_scale");
  if (mu16_Version >= 1) {
    in.Byte(&bytes[0], "projectorByte");
    in.Byte(&bytes[1], "projectorByte");
  }
  in.U32(&texture, "texture");
  // Everything sits in locals up to here, so a short payload leaves the members as they were.
  if (!in.Ok()) return false;
  std::memcpy(mau32_Words, words, sizeof(words));
  maf_Scale[0] = scale[0];
  maf_Scale[1] = scale[1];
  mau8_Bytes[0] = bytes[0];
  mau8_Bytes[1] = bytes[1];
  mu32_TextureKey = texture;
  // Asked for only once the whole payload was read, so a refused file
  // leaves no request behind.
  if (renderer::TexturesInterface* render = renderer::g_pTextures.Get()) render->RequestTexture(texture, &mp_Texture);
  return true;
}

textureprojector::Params Modifier_PRJ::Describe() const {
  textureprojector::Params p;
  p.textureKey = mu32_TextureKey;
  p.texture = mp_Texture;
  p.nearDistance = WordFloat(mau32_Words[1]);
  p.farDistance = WordFloat(mau32_Words[2]);
  p.intensity = WordFloat(mau32_Words[3]);
  p.fade = WordFloat(mau32_Words[4]);
  p.width = maf_Scale[0];
  p.height = maf_Scale[1];
  p.reservedFlags[0] = mau8_Bytes[0];
  p.reservedFlags[1] = mau8_Bytes[1];
  OwnerMatrix(p.matrix);
  return p;
}

void Modifier_PRJ::OwnerMatrix(float out[16]) const {
  mth::Matrix44 placed = mth::Matrix44::Identity();
  if (Gao* owner = GetOwnerGao()) owner->GetGlobalMatrix().GetMatrix(placed);
  std::memcpy(out, placed.m, sizeof(placed.m));
  // The manager builds the matrix from position and direction when the
  // last element is 0; the owner's matrix is always whole.
  out[15] = 1.0f;
}

void Modifier_PRJ::ResolveReferences() {
  textureprojector::Interface* projectors = textureprojector::g_pInterface.Get();
  if (projectors == nullptr || mi32_Projector >= 0) return;
  const textureprojector::Params params = Describe();
  // Remembering the matrix just sent keeps the next PrepareFrame from sending the same one again.
  std::memcpy(maf_Placed, params.matrix, sizeof(maf_Placed));
  mi32_Projector = projectors->Create(params);
}

void Modifier_PRJ::PrepareFrame(float /*step*/) {
  textureprojector::Interface* projectors = textureprojector::g_pInterface.Get();
  if (projectors == nullptr || mi32_Projector < 0) return;
  float placed[16];
  OwnerMatrix(placed);
  // Compares bytes, not values: 0.0f against -0.0f counts as a change and costs one extra
  // SetMatrix.
  if (std::memcmp(placed, maf_Placed, sizeof(placed)) == 0) return;
  std::memcpy(maf_Placed, placed, sizeof(placed));
  projectors->SetMatrix(mi32_Projector, placed);
}

void Modifier_PRJ::ReleaseProjector() {
  if (mi32_Projector < 0) return;
  if (textureprojector::Interface* projectors = textureprojector::g_pInterface.Get())
    projectors->Destroy(mi32_Projector, false);
  // Cleared even when the interface is already gone, so a second call, such as the destructor's,
  // returns at once.
  mi32_Projector = -1;
}
