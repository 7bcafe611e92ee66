// What a view owner reads of the renderer that shows it: the frame clock its
// requests carry, the game time they read, and the command lists they are
// queued on.
#include <cstring>

#include "core/base/viewowner.h"
#include "core/frame/renderer.h"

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
