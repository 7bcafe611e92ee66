#pragma once
// The graphic bounding volume (kind 53, resource "GBV", ".gbv"): a sphere
// or oriented box on its object that scripts measure and move. The volume
// is the modifier's own (one reference); the renderer's owner for it shares
// it and places it in the object's sectors, so the views that see it stamp
// when it was last seen.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"

class BoundingVolume;
class ModifierKindFactory;
namespace renderer {
struct VolumeOwnerHandle;
}

class Modifier_GBV final : public Modifier {
 public:
  static constexpr uint32_t kKind = 53;
  static constexpr uint32_t kVolumeSphere = 0;
  static constexpr uint32_t kVolumeOrientedBox = 1;
  // Stored sizes: the volume's header words, then a centre and a radius
  // (sphere) or a centre and half extents (box).
  static constexpr uint32_t kStoredSphereBytes = 28;
  static constexpr uint32_t kStoredBoxBytes = 36;

  Modifier_GBV();
  ~Modifier_GBV() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void Update(uint32_t changes) override;

  // The threshold and the volume; another volume kind ends the payload and
  // keeps the volume the modifier has.
  bool ReadFields(StreamReader& reader);
  // Takes one reference of volume (null: none) and lets the old one go.
  void SetVolume(BoundingVolume* volume);
  // The game time the renderer last saw the volume at; without a renderer
  // (never seen) the game time of the modifier's construction.
  float GetLastVisibleTime() const;

  float mf_TimeThreshold = 0.1f;
  BoundingVolume* mp_Volume = nullptr;
  // The renderer's owner (null without a renderer, and on the prototype).
  renderer::VolumeOwnerHandle* mp_ViewOwner = nullptr;
  float mf_CreationTime = 0.0f;

 private:
  // In the owner's sectors, placed by its matrix, or (not rendered, no
  // owner or no volume) in no cell.
  void Place(bool rendered);
};

namespace gbvlib {
void GBV_TimeThresholdSet(Modifier* gbv, float seconds);
float GBV_TimeThresholdGet(Modifier* gbv);
// Seconds since the volume was last seen; visible while that is within the
// time threshold.
float GBV_TimeInvisibleGet(Modifier* gbv);
int32_t GBV_IsVisible(Modifier* gbv);
// The volume's box measured in a view (10 and above stand for view - 10):
// screen ratio 1 to 255, else 0; distance from the camera, else 3.402822e38.
int32_t GBV_RatioInViewportGet(Modifier* gbv, int32_t view);
float GBV_DistanceInViewportGet(Modifier* gbv, int32_t view);
mth::Vector3 GBV_MaxGet(Modifier* gbv);
mth::Vector3 GBV_MinGet(Modifier* gbv);
mth::Vector3 GBV_CenterGet(Modifier* gbv);
int32_t GBV_IsPointInside(Modifier* gbv, mth::Vector3 position);
void GBV_MinSet(Modifier* gbv, mth::Vector3 min);
void GBV_MaxSet(Modifier* gbv, mth::Vector3 max);
}  // namespace gbvlib

void GBV_RegisterLibrary(uint32_t kind);
