/*
 * Keeps a stored viewpoint record with its target texture and renderer viewpoint, and turns them
 * into an extra view of the world from the owning object's placement. Loading runs ReadFields,
 * which parses the versioned payload and asks for the texture; ResolveReferences then turns the
 * listed object keys into words. UpdateView fills the view and its target frame and hands both to
 * the world manager. ReleaseTexture is the shared teardown for the two renderer handles, used on
 * destruction, unregistering, copying and reloading.
 */
#include "modifiers/modifier_vp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/services/renderer/views.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/kindload.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"

namespace {

bool VpReadFields(Modifier_VP& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// Which words a stored record holds, by version.
struct VpLayout {
  bool size;        // width and height first
  uint32_t skipsAfterSize;
  bool skipAfterKey;
  bool subType;
  bool trailer;     // 2 + 2 ignored bytes
};

// Gives false for a version above 8 and leaves out untouched; ReadFields then reads no record
// words and goes on to the list count. Version 5 is the longest layout: 2 size words, 2 skipped,
// FOV, ID, flags and key, 1 skipped, type, subtype and 4 parameters make 15 words, or 60 bytes.
bool VpLayoutOf(uint32_t v, VpLayout* out) {
  switch (v) {
    case 0: case 2: *out = {true, 0, false, false, false}; return true;
    case 1: *out = {true, 0, true, false, false}; return true;
    case 3: *out = {true, 0, false, true, false}; return true;
    case 4: case 6: *out = {true, 2, false, true, false}; return true;
    case 5: *out = {true, 2, true, true, false}; return true;
    case 7: case 8: *out = {false, 0, false, true, true}; return true;
    default: return false;
  }
}

}  // namespace

ModifierKindFactory& Modifier_VP::Factory() {
  static ModifierKindFactoryOf<Modifier_VP> factory;
  return factory;
}

void* Modifier_VP::ReadFile(const big::Key* key) { return kindload::Read<Modifier_VP>(key, &VpReadFields); }

Modifier_VP::~Modifier_VP() { ReleaseTexture(); }

void Modifier_VP::RequestTexture() {
  if (renderer::TexturesInterface* textures = renderer::g_pTextures.Get())
    textures->RequestTexture(mu32_TextureKey, &mp_Texture);
}

void Modifier_VP::ReleaseTexture() {
  // The viewpoint goes first: its target is attached to the texture.
  if (renderer::ViewsInterface* views = renderer::g_pViews.Get(); mp_Viewpoint != nullptr && views != nullptr)
    views->DestroyViewpoint(mp_Viewpoint);
  // Cleared even when the views service is absent, so GetViewpoint later makes a new handle
  // instead of giving out the old one.
  mp_Viewpoint = nullptr;
  if (mp_Texture == nullptr) return;
  if (renderer::TexturesInterface* textures = renderer::g_pTextures.Get()) textures->ReleaseTexture(&mp_Texture);
  mp_Texture = nullptr;
}

// Creates the viewpoint on first use and keeps it until ReleaseTexture. Without a views service it
// returns null, and the next call tries again.
renderer::ViewpointHandle* Modifier_VP::GetViewpoint() {
  if (mp_Viewpoint == nullptr)
    if (renderer::ViewsInterface* views = renderer::g_pViews.Get()) mp_Viewpoint = views->CreateViewpoint();
  return mp_Viewpoint;
}

void Modifier_VP::FillViewpointFrame(renderer::ViewpointFrame& frame, uint32_t width, uint32_t height) const {
  frame.mp_Viewpoint = mp_Viewpoint;
  frame.mp_Texture = mp_Texture;
  frame.mu32_Width = width;
  frame.mu32_Height = height;
  frame.mu32_Mode = mt_VP.u32_Type;
  frame.mu32_Flags = renderer::ViewpointFrame::kEnabled | (mt_VP.u32_Flags & renderer::ViewpointFrame::kSwitches);
  frame.mu32_ListMode = mt_VP.u32_SubType;
  frame.mu32_InstanceCount = 0;
  if (!UsesList()) return;
  // Each listed object goes as every instance its modifiers show; a free
  // entry (0) names none.
  for (const script::Word entry : m_Objects) {
    const Gao* object = entry != 0 ? script::FromWordAs<Gao>(entry) : nullptr;
    if (object == nullptr) continue;
    for (uint32_t i = 0; i < object->GetModifierCount(); ++i) {
      Modifier* modifier = object->GetModifierAt(i);
      renderer::InstanceHandle* instance = modifier != nullptr ? modifier->GetVisual() : nullptr;
      if (instance == nullptr) continue;
      // ma_Instances is full at this count; further instances are left out and those gathered so
      // far stay.
      if (frame.mu32_InstanceCount == renderer::ViewpointFrame::kMaxListInstances) return;
      frame.ma_Instances[frame.mu32_InstanceCount++] = instance;
    }
  }
}

void Modifier_VP::Unregister(bool destroy) {
  // ReleaseLast decides whether the teardown runs; on false the handles and lists stay as they
  // are.
  if (!kindload::ReleaseLast(this)) return;
  ReleaseTexture();
  m_Objects = {};
  m_ListWords = {};
  Modifier::Unregister(destroy);
}

void Modifier_VP::RegisterAILibrary() { VP_RegisterLibrary(kKind); }

Modifier* Modifier_VP::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_VP>(owner, existing); }

Modifier* Modifier_VP::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_VP>(made);
  // If Create hands back this very object, going on would release its texture, and the test below
  // would then find mp_Texture null and not ask for it again.
  if (copy == nullptr || copy == this) return made;
  copy->mt_VP = mt_VP;
  copy->mu32_TextureKey = mu32_TextureKey;
  copy->m_Objects = m_Objects;
  copy->m_ListWords = m_ListWords;
  copy->mu32_ListWord = mu32_ListWord;
  copy->mu32_Enabled = mu32_Enabled;
  // The copy holds a reference of its own on the same target.
  copy->ReleaseTexture();
  if (mp_Texture != nullptr) copy->RequestTexture();
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_VP::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_VP::ReadFile, owner, ownerKey);
}

// Rewrites m_Objects in place from file keys to object words, so it must run once per load: a
// second pass would look up words as if they were keys. An invalid key becomes 0, the free entry
// FillViewpointFrame skips.
void Modifier_VP::ResolveReferences() {
  for (script::Word& entry : m_Objects) {
    const big::Key key = entry;
    entry = key != big::InvalidKey ? script::ToWord(WorldManager::ResolveGaoKey(key)) : 0;
  }
}

bool Modifier_VP::ReadFields(StreamReader& reader) {
  bool ok = true;
  // ok is sticky: after one short read the && stops further reads, so the long run of fields needs
  // no check of its own.
  auto word = [&](void* out, const char* field) { ok = ok && reader.Read32(out, field) == 4; };
  uint32_t v = mu16_Version;
  // With a zero mu16_Version the payload leads with its own version word; if that is 0 too, layout
  // 0 applies.
  if (v == 0) word(&v, "version");
  ViewPointRecord record;
  uint32_t key = 0;
  VpLayout layout;
  if (ok && VpLayoutOf(v, &layout)) {
    uint32_t dummy = 0;
    if (layout.size) {
      word(&record.u32_Width, "mt_VP.u32_Width");
      word(&record.u32_Height, "mt_VP.u32_Height");
    }
    for (uint32_t i = 0; i < layout.skipsAfterSize; ++i) word(&dummy, "dummy");
    word(&record.f32_FOV, "mt_VP.f32_FOV");
    word(&record.u32_ID, "mt_VP.u32_ID");
    word(&record.u32_Flags, "mt_VP.u32_Flags");
    word(&key, "big::RefSerializer(&_fileHeader, bigRef)");
    if (layout.skipAfterKey) word(&dummy, "dummy");
    word(&record.u32_Type, "mt_VP.u32_Type");
    record.u32_SubType = 0;
    if (layout.subType) word(&record.u32_SubType, "mt_VP.u32_SubType");
    word(&record.u32_Param1, "mt_VP.u32_Param1");
    word(&record.u32_Param2, "mt_VP.u32_Param2");
    word(&record.u32_Param3, "mt_VP.u32_Param3");
    word(&record.u32_Param4, "mt_VP.u32_Param4");
    if (layout.trailer) {
      uint16_t ignored = 0;
      ok = ok && reader.ReadU16(&ignored, "width") == 2 && reader.ReadU16(&ignored, "height") == 2;
    }
  }
  // The room check below counts in 64 bits, as count + 1 would wrap to 0 for 0xFFFFFFFF. A count
  // of 3 needs (3 + 1) * 4 = 16 bytes left.
  uint32_t count = 0;
  word(&count, "count");
  // The keys and the list word must be there before the list is made.
  if (!ok || (uint64_t{count} + 1) * 4 > kindload::Remaining(reader)) return false;
  std::vector<script::Word> objects(count);
  for (script::Word& entry : objects) word(&entry, "object");
  uint32_t listWord = 0;
  word(&listWord, "listWord");
  if (!ok) return false;
  // Members change from here on, after the last read succeeded, so a failed read keeps the earlier
  // state.
  mt_VP = record;
  mu32_TextureKey = key;
  m_Objects = std::move(objects);
  m_ListWords.assign(m_Objects.size(), 0);
  mu32_ListWord = listWord;
  // Asked for only once the whole payload was read, so a refused file
  // leaves no request behind.
  ReleaseTexture();
  RequestTexture();
  return true;
}

void Modifier_VP::UpdateView() {
  renderer::TexturesInterface* textures = renderer::g_pTextures.Get();
  renderer::FrameInterface* frames = renderer::g_pFrame.Get();
  uint32_t width = 0, height = 0;
  // A texture the renderer cannot size is not one it draws into.
  if (!(mu32_Enabled & 1) || mp_Texture == nullptr || textures == nullptr || frames == nullptr ||
      !textures->GetTextureSize(mp_Texture, &width, &height) || width == 0 ||
      height == 0)
    return;
  const uint32_t type = mt_VP.u32_Type;
  // A cube target is square, so a 512 by 256 texture gives a 512 by 512 view.
  if (type == kTypeCube)
    height = width;
  else if (type != kTypePlain && type != kTypeMirror)
    return;
  mt_VP.u32_Width = width;
  mt_VP.u32_Height = height;
  const uint32_t frame = frames->GetFrameCounter();
  // Plain and cube views go out once per frame counter value; a mirror is let through on repeated
  // calls.
  if (type != kTypeMirror && frame == mu32_LastFrame) return;

  Gao* owner = GetOwnerGao();
  WorldManager* world = WorldManager::Get();
  if (owner == nullptr || world == nullptr) return;
  const Transform& placed = owner->GetGlobalMatrix();
  ExtraViewPoint point;
  for (int axis = 0; axis < 3; ++axis) point.ma_Axes[axis] = placed.m_RotationMatrix.GetRow3(axis);
  point.m_Position = placed.m_Translation;

  ViewPointViewWords words = {};
  if (UsesList()) {
    words.u32_ListCount = uint32_t(m_Objects.size());
    words.u32_ListWord = mu32_ListWord;
  }
  words.u32_Width = width;
  words.u32_Height = height;
  words.u32_ID = mt_VP.u32_ID;
  words.u32_Flags = mt_VP.u32_Flags;
  words.u32_ListMode = mt_VP.u32_SubType;
  words.au32_Params[0] = mt_VP.u32_Param1;
  words.au32_Params[1] = mt_VP.u32_Param2;
  words.au32_Params[2] = mt_VP.u32_Param3;
  words.au32_Params[3] = mt_VP.u32_Param4;
  mt_View = {};
  mt_View.mu32_Kind = type;
  mt_View.mf_FieldOfView = mt_VP.f32_FOV;
  if (type == kTypeMirror) {
    mt_View.m_Normal = point.ma_Axes[2];
    mt_View.m_Point = point.m_Position;
  }
  std::memcpy(mt_View.mau8_Rest, &words, sizeof(words));
  // Called for its side effect: mp_Viewpoint has to be set before FillViewpointFrame copies it. If
  // it is still null, the view goes out without a target.
  GetViewpoint();
  renderer::ViewpointFrame target;
  FillViewpointFrame(target, width, height);
  world->AddExtraView(mt_View, point, mp_Viewpoint != nullptr ? &target : nullptr);
  // Marked after the view was added, so a call that left early for want of an owner or world does
  // not use up the frame.
  mu32_LastFrame = frame;
}
