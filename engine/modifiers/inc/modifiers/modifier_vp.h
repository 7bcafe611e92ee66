#pragma once
// The viewport modifier (kind 24, resource "VP", ".vp"): an extra camera on
// its object through which the renderer draws the scene into a texture. It
// keeps the renderer's viewport record, the target texture's key and a
// list of objects the viewport draws alone or leaves out (list modes 2 and
// 3). List entries are object keys until references are resolved, script
// words of objects after; 0 is a free entry.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "script/scriptword.h"
#include "world/modifier.h"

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

class Modifier_VP final : public Modifier {
 public:
  static constexpr uint32_t kKind = 24;
  static constexpr uint32_t kMaxListSize = 100;
  static constexpr uint32_t kFlagScriptBit = 0x20000;

  Modifier_VP() { mu32_Kind = kKind; }

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapViewpoint; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // List keys become their objects (0 when not loaded).
  void ResolveReferences() override;

  // The record (by the stored version), the list and the list word; the
  // modifier changes only when the whole payload was read.
  bool ReadFields(StreamReader& reader);
  // True when the list is used (modes 2 and 3).
  bool UsesList() const { return mt_VP.u32_SubType == 2 || mt_VP.u32_SubType == 3; }

  ViewPointRecord mt_VP;
  uint32_t mu32_TextureKey = 0;  // the invalid key
  std::vector<script::Word> m_Objects;
  // One word per entry for the renderer, zeroed when made.
  std::vector<uint32_t> m_ListWords;
  uint32_t mu32_ListWord = 0xFFFFFFFFu;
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
