#pragma once
// The occluder (kind 35, resource "OCC", ".occ"): a flat polygon of 3 to 10
// vertices in its owner's frame, placed in the world and handed to the
// visibility manager, which hides what lies behind it. And the global zone
// (kind 36, resource "GZ", ".gzn"): a sphere, capsule or box on its owner
// for the renderer's global zone table, where effects react to it.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "kernel/services/renderer/frame.h"
#include "world/modifier.h"

class Transform;
namespace visibility {
struct OccluderHandle;
}

class ModifierKindFactory;

class Modifier_OCC final : public Modifier {
 public:
  static constexpr uint32_t kKind = 35;
  static constexpr uint32_t kMinVertices = 3;
  static constexpr uint32_t kMaxVertices = 10;

  Modifier_OCC() { mu32_Kind = kKind; }
  ~Modifier_OCC() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Rebuilds the world polygon from the owner's placement and renews the
  // registration with the visibility manager in the owner's sectors
  // (removed while the modifier is hidden or not rendered).
  void Update(uint32_t changes) override;

  bool ReadFields(StreamReader& reader);
  void RebuildWorldPolygon();

  std::vector<mth::Vector3> m_Vertices;
  std::vector<mth::Vector3> m_WorldPolygon;
  // The visibility manager's occluder; it clears the handle when it drops it.
  visibility::OccluderHandle* mp_Registration = nullptr;

 private:
  void Unlink();
};

class Modifier_GZ final : public Modifier {
 public:
  static constexpr uint32_t kKind = 36;
  enum Shape : uint32_t { kSphere = 0, kCapsule = 1, kBoxPoints = 2, kBoxExtents = 3 };

  Modifier_GZ() { mu32_Kind = kKind; }

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  bool ReadFields(StreamReader& reader);

  // Restarts the pulse: timer 0, target and value a new draw between the
  // pulse's low and high.
  void Reinit() override;
  // Writes the zone into the renderer's global zone table, channel 0 (a
  // zone with slot 0 stays out once channel 0 holds an entry this frame),
  // after moving its pulse by the frame time.
  void Apply(float step) override;
  // The pulse's per-frame move: a new target and timer drawn from the
  // random table when the timer runs out, then the value eased toward the
  // target by rate x step, the fraction held to 0..1.
  void UpdatePulse(float step);
  // The table entry the zone gives, placed by the owner's world transform.
  renderer::FrameInterface::GlobalZoneEntry MakeEntry(const Transform& world) const;

  struct Zone {
    uint32_t mu32_Shape = kSphere;
    float mf_Size1 = 1.0f;
    float mf_Size2 = 2.0f;
    int32_t mi32_ZoneId = -1;
    uint32_t mu32_Slot = 0;
    mth::Vector3 m_Points[4] = {};
    uint32_t mu32_PulseFlags = 0;
    uint32_t mu32_PulseWord = 0;
    float mf_PulseValue = 0.0f;
    float mf_PulseLow = -0.1f;
    float mf_PulseHigh = 0.1f;
    float mf_PeriodLow = 0.5f;
    float mf_PeriodHigh = 1.0f;
    float mf_Timer = 0.0f;
    float mf_PulseRate = 1.0f;
    float mf_PulseTarget = 0.0f;
    mth::Vector3 m_Offset{0.0f, 0.0f, 0.0f};
  } m_Zone;
};

namespace occlib {
void OCC_SetNbrVertex(Modifier* occ, int32_t count);
void OCC_SetVertex(Modifier* occ, int32_t index, mth::Vector3 position);
void OCC_UpdateShape(Modifier* occ);
void GZ_AddGSphere(int32_t channel, mth::Vector3 position, float radius, int32_t zoneId);
void GZ_AddGCapsule(int32_t channel, mth::Vector3 position, mth::Vector3 axis, float length, float radius,
                    int32_t zoneId);
void GZ_OffsetPosSet(Modifier* gz, mth::Vector3 offset);
}  // namespace occlib

void OCC_RegisterLibrary(uint32_t kind);
void GZ_RegisterLibrary(uint32_t kind);
