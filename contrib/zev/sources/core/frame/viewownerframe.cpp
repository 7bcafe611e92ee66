// What a view owner reads of the renderer that shows it: its lighting, its
// game time and view, and the command lists its requests are queued on.
#include <bit>
#include <cstring>

#include "core/base/viewowner.h"
#include "core/frame/renderer.h"

zev::LightingStages* ViewOwner::LightingOf(const zev::Renderer* renderer) {
  return renderer ? renderer->GetContext().mp_Lighting : nullptr;
}

void ViewOwner::PrepareFrame(uint32_t stamp, uint32_t /*secondWord*/, zev::Renderer* renderer) {
  mi32_PrepareStamp = static_cast<int32_t>(stamp);
  if (renderer && renderer->GetViewNesting() < 2) mf_TimeStamp = renderer->GetGameTimeSnapshot();
}

uint32_t ViewOwner::ComputeSortKey(mth::Vector3& centre, float signSelector, float referenceDepth,
                                   SortingPlane& plane, const zev::Renderer* renderer) {
  if (mp_Volume)
    mp_Volume->GetTransformedCenter(m_Matrix, centre);
  else
    centre = m_Matrix.GetTranslation();
  float depth = centre.z;
  if (renderer) {
    const mth::Matrix44& view = renderer->GetTransformsConst().m_View;
    depth = centre.x * view.m[0][2] + centre.y * view.m[1][2] + centre.z * view.m[2][2] + view.m[3][2];
  }
  if (!(signSelector >= 0.0f)) depth = referenceDepth - depth;
  plane.mu8_Enabled = 0;
  return std::bit_cast<uint32_t>(depth) >> 3;
}

bool ViewOwner::Post(zev::Renderer* renderer, uint32_t property, const void* payload, uint32_t payloadBytes,
                     uint16_t recordSize, bool withFrame) {
  alignas(16) uint8_t record[kTransformRecordSize] = {};
  auto* request = reinterpret_cast<PropertyRequest*>(record);
  request->m_Header = DeferredCall{this, property, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset,
                                   recordSize};
  std::memcpy(record + PropertyRequest::kPayloadOffset, payload, payloadBytes);
  // The clock is read when the request runs: the renderer's frame then.
  if (withFrame && renderer) {
    const zev::FrameClock* clock = &renderer->GetFrameClock();
    std::memcpy(record + PropertyRequest::kPayloadOffset + kFrameSlotOffset, &clock, sizeof(clock));
  }
  if (renderer && renderer->PushCommand(&request->m_Header)) return true;
  // No command list to carry it (no renderer, or before its lists exist):
  // nothing renders yet, so the change is made now rather than lost.
  return AccessProperty(request) != 0;
}

float ViewOwner::RequestGameTime(PropertyRequest* request) {
  const zev::Renderer* renderer = RequestFrame(request).renderer;
  return renderer ? renderer->GetGameTimeSnapshot() : 0.0f;
}
