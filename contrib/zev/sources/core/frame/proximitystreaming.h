#pragma once
// The visual instances close to the camera, whose streamable textures are
// kept resident: once per frame instances whose bounds come within 5 units
// request their textures (through the textures' visibility references) and
// instances further than 6 units away release them; between the two an
// instance keeps its membership. Owned by the renderer; the visibility
// manager removes an instance that leaves every cell.
#include <cstdint>

#include "device/growarray.h"
#include "kernel/math/vector.h"

class ViewOwner;
class VisualInstance;

namespace zev {

class Zev_VisibilityManager;

class ProximityStreamingSet {
 public:
  static constexpr uint32_t kMarkA = 0x400000;
  static constexpr uint32_t kMarkB = 0x800000;
  static constexpr uint32_t kOwnRequested = 0x1000000;
  static constexpr float kEnterRadius = 5.0f;
  static constexpr float kLeaveRadius = 6.0f;

  ProximityStreamingSet() = default;
  ~ProximityStreamingSet() { m_Members.Free(); }
  ProximityStreamingSet(const ProximityStreamingSet&) = delete;
  ProximityStreamingSet& operator=(const ProximityStreamingSet&) = delete;

  // The per-frame step around the camera position, among the owners of
  // the visibility manager given (the renderer's).
  void Update(Zev_VisibilityManager* manager, const mth::Vector3& camera);
  // Releases a member's textures and forgets it; others are left alone.
  void Remove(ViewOwner* owner);
  // Requests (or releases) the streamable textures of the instance's
  // materials, and of its own texture slots when requesting or when they
  // were requested.
  static void ReleaseInstance(VisualInstance& instance, bool request);

  uint32_t GetMemberCount() const { return m_Members.Count(); }
  VisualInstance* GetMember(uint32_t i) { return m_Members[i]; }
  uint32_t GetMark() const { return mu32_Mark; }

 private:
  static void ChangeSlots(VisualInstance& instance, bool request);

  GrowArray<VisualInstance*> m_Members;
  // Handed to the proximity query; never changed.
  uint8_t m_Filter[256] = {};
  uint32_t mu32_Mark = kMarkA;
};

}  // namespace zev
