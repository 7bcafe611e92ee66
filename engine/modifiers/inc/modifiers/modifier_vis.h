#pragma once
// The visual modifier (kind 3, resource "VIS", ".vii"): makes its object
// visible through one visual instance of the renderer, which places a
// visual with a material list at the owner's transform and carries the
// per-instance render state. The instance is reached only through the
// renderer services; without a renderer the modifier keeps none and
// shows nothing, and its reader still checks and skips the stored data.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_VIS final : public Modifier {
 public:
  using Fields = renderer::ModifierInstancesInterface::ModifierInstanceFields;
  static constexpr uint32_t kKind = 3;
  static constexpr uint16_t kCurrentVersion = 40;
  // Draw-mask bits a stored mask never carries, and the view-flag bits the
  // renderer keeps for itself.
  static constexpr uint32_t kStoredDrawMaskKeep = 0xCFCFFB3Fu;
  static constexpr uint32_t kStoredViewFlagsKeep = 0xFF142FF7u;
  static constexpr uint32_t kMaxElementKind = 2;

  Modifier_VIS();
  ~Modifier_VIS() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".vii" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender; }
  // Also makes the instance of a modifier that has none.
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  // Bit 0: hidden (flag 0x1000) unless the instance can draw; then the
  // owner's state is pushed to the instance for the change bits.
  void Update(uint32_t changes) override;
  // A skeleton on the same object: its binding and each frame's pose go to
  // the instance, which skins its geometry with them.
  void OnSkinMatrices(uint32_t boneCount, const mth::Matrix44* bones, const mth::Matrix44* inverseBindPoses,
                      const uint32_t* channelIds) override;
  void OnSkeletonPose(const mth::Matrix44* pose, const mth::Vector3* reference, uint32_t count) override;
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }
  // The instance's viewport mask becomes (mask AND NOT clear) OR bits.
  void SetViewportVisibility(uint32_t bits, uint32_t clear) override;
  // Id 8: the instance colour.
  void SetInt(uint64_t id, uint32_t value, uint32_t spare) override;

  // The payload behind the common header for stored version V. The
  // instance and the modifier change only when the whole payload was
  // read; the visual and material list are asked for only then.
  bool ReadFields(StreamReader& reader);

  // The game-side copy of the instance's fields (defaults without one).
  Fields GetFields() const;
  // The format version the resource was stored with (V).
  uint16_t GetStoredVersion() const { return mu16_Revision; }
  // A property request for the render thread; false without an instance.
  bool PostProperty(uint32_t property, const void* payload, uint32_t bytes);

  renderer::InstanceHandle* mp_Instance = nullptr;
  uint8_t mu8_VisualByte = 0;
  // Kept by the modifier: the renderer's instance has no use for it.
  uint8_t mu8_RenderClass = 1;
};
