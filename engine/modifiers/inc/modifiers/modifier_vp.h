#pragma once
// The viewport modifier (kind 24, resource "VP", ".vp"): an extra camera on
// its object through which the renderer draws the scene into a texture. It
// keeps the renderer's viewport record, the target texture (asked for by
// its key once the record is read, one reference held while set) and a
// list of objects the viewport draws alone or leaves out (list modes 2 and
// 3). List entries are object keys until references are resolved, script
// words of objects after; 0 is a free entry.
//
// Each frame the world asks it for its view (UpdateView): an enabled
// viewport whose texture the renderer can size queues its settings and its
// owner's placement as one of the world's extra views, once per renderer
// frame (a mirror, type 4, every time it is asked: once per main view).
// The view is drawn for the renderer's viewpoint the modifier keeps (made
// with its first view), into a target of the texture's size attached to
// the texture; the viewpoint goes with the texture.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "script/scriptword.h"
#include "world/modifier.h"
#include "world/views.h"

class ModifierKindFactory;

struct ViewPointRecord {
  uint32_t u32_ID = 1;
  uint32_t u32_Type = 0;
  uint32_t u32_SubType = 0;  // also the list mode
  uint32_t u32_Width = 128;
  uint32_t u32_Height = 128;
  float f32_FOV = 1.2f;
  uint32_t u32_Flags = 0;
  uint32_t u32_Param1 = 0;
  uint32_t u32_Param2 = 0;
  uint32_t u32_Param3 = 0;
  uint32_t u32_Param4 = 0;
};

// What a viewport leaves in the rest of the extra-view block it queues,
// beside the kind (its type), field of view and, for a mirror, the plane
// through its owner facing along the owner's third axis.
struct ViewPointViewWords {
  uint32_t u32_Width;   // the target's size, from the texture
  uint32_t u32_Height;
  uint32_t u32_ID;
  uint32_t u32_Flags;
  uint32_t u32_ListMode;  // the record's sub-type
  uint32_t au32_Params[4];
  // In list modes 2 and 3: the list's length and word (0 otherwise).
  uint32_t u32_ListCount;
  uint32_t u32_ListWord;
};
static_assert(sizeof(ViewPointViewWords) <= sizeof(ExtraViewBlock::mau8_Rest), "the words fit the block");

class Modifier_VP final : public Modifier {
 public:
  static constexpr uint32_t kKind = 24;
  static constexpr uint32_t kMaxListSize = 100;
  static constexpr uint32_t kFlagScriptBit = 0x20000;
  // Record types: 0 a plain view, 3 a cube, 4 a mirror.
  static constexpr uint32_t kTypePlain = 0;
  static constexpr uint32_t kTypeCube = 3;
  static constexpr uint32_t kTypeMirror = 4;
  static constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

  Modifier_VP() { mu32_Kind = kKind; }
  ~Modifier_VP() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapViewpoint; }
  // Queues this frame's view with the world (see above).
  void UpdateView() override;
  renderer::ViewpointHandle* GetViewpoint() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // List keys become their objects (0 when not loaded).
  void ResolveReferences() override;

  // The record (by the stored version), the list and the list word; the
  // modifier changes only when the whole payload was read, and only then
  // is the texture asked for.
  bool ReadFields(StreamReader& reader);
  // True when the list is used (modes 2 and 3).
  bool UsesList() const { return mt_VP.u32_SubType == 2 || mt_VP.u32_SubType == 3; }

  ViewPointRecord mt_VP;
  uint32_t mu32_TextureKey = 0;  // the invalid key
  std::vector<script::Word> m_Objects;
  // One word per entry for the renderer, zeroed when made.
  std::vector<uint32_t> m_ListWords;
  uint32_t mu32_ListWord = 0xFFFFFFFFu;
  // The target texture asked of the renderer's loader (one reference held
  // while set).
  Texture* mp_Texture = nullptr;
  // Bit 0: the viewport is enabled.
  uint32_t mu32_Enabled = 1;
  // The renderer frame of the last queued view.
  uint32_t mu32_LastFrame = kNoFrame;
  // The block handed to the world with the last queued view.
  ExtraViewBlock mt_View = {};
  // The renderer's viewpoint the views are drawn for (null until the first
  // view, or without a renderer).
  renderer::ViewpointHandle* mp_Viewpoint = nullptr;

 private:
  void RequestTexture();
  // Removes the viewpoint (its target detached from the texture), then
  // gives the texture back.
  void ReleaseTexture();
  // What the viewpoint draws this frame: the texture, its size, the type
  // as mode, the flags' view switches and, in list modes, the instances
  // the listed objects show.
  void FillViewpointFrame(renderer::ViewpointFrame& frame, uint32_t width, uint32_t height) const;
};

namespace vplib {
float VP_FocalGet(Modifier* vp);
void VP_FocalSet(Modifier* vp, float fov);
int32_t VP_ListObjectInsert(Modifier* vp, script::Word object);
void VP_ListObjectRemove(Modifier* vp, script::Word object);
int32_t VP_ModeSet(Modifier* vp, int32_t mode, int32_t size);
void VP_FlagsSet(Modifier* vp, int32_t set, int32_t clear);
}  // namespace vplib

void VP_RegisterLibrary(uint32_t kind);
