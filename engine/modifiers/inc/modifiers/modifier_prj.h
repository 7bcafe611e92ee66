#pragma once
// The projector (kind 84, resource "PRJ", ".prj"): a texture cast from its
// object along a box-shaped volume. The projector belongs to the renderer's
// projector manager; the modifier keeps the stored description, asks for
// the texture and, once references are resolved, creates the projector at
// its owner and keeps it there.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/services/textureprojectors.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_PRJ final : public Modifier {
 public:
  static constexpr uint32_t kKind = 84;
  static constexpr uint16_t kCurrentVersion = 1;

  Modifier_PRJ() { mu32_Kind = kKind; }
  ~Modifier_PRJ() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Creates the projector at the owner (once; nothing without a manager).
  void ResolveReferences() override;
  // Moves the projector with its owner.
  void PrepareFrame(float step) override;

  bool ReadFields(StreamReader& reader);
  // The creation record: words 1 to 4 are the near and far ends, the
  // intensity and the fade range; the scale is the projected rectangle's
  // width and height; the two bytes are the record's flag bytes.
  textureprojector::Params Describe() const;

  uint32_t mau32_Words[5] = {};  // stored words 1 to 4 (0 unused)
  float maf_Scale[2] = {1.0f, 1.0f};
  uint8_t mau8_Bytes[2] = {0, 0};
  uint32_t mu32_TextureKey = 0;
  // The texture asked of the renderer's loader (the modifier holds one
  // reference while set).
  Texture* mp_Texture = nullptr;
  int32_t mi32_Projector = -1;

 private:
  void ReleaseProjector();
  void OwnerMatrix(float out[16]) const;
  float maf_Placed[16] = {};
};
