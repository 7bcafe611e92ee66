#include "runtime/motionobject.h"

#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"

namespace motion {

int32_t MotionObject::Release() {
  const int32_t previous = win32::InterlockedExchangeAdd(&m_referenceCount, -1);
  if (previous == 1) {
    delete this;
    return 0;
  }
  return previous - 1;
}

void MotionObject::Read(MotionDataReader& reader) { ReadHeader(reader); }

void MotionObject::ForceRelease() {
  win32::InterlockedExchange(&m_hostUserCount, 0);
  win32::InterlockedExchange(&m_referenceCount, 1);
  Release();
}

void MotionObject::ReadHeader(MotionDataReader& reader) {
  if (reader.FindChunk(kChunkHostUserData)) {
    // Stored as 64 bits; the low 32 bits are the host's word.
    m_hostUserData = static_cast<uint32_t>(reader.ReadU64());
  }
  uint32_t stored = 0;
  if (reader.FindChunk(kChunkHostCount)) stored = reader.ReadU32();
  const int32_t current = HostUserCount();
  if (stored > kMaxHostCount || int64_t{ReferenceCount()} + int64_t{stored} - current > int64_t{kMaxHostCount}) {
    reader.SetError();
    return;
  }
  const int32_t target = static_cast<int32_t>(stored);
  // Raising is done in one step per count, so a large stored count costs
  // no loop; lowering goes through Release one reference at a time.
  if (current < target) {
    win32::InterlockedExchangeAdd(&m_hostUserCount, target - current);
    win32::InterlockedExchangeAdd(&m_referenceCount, target - current);
    return;
  }
  for (int32_t n = current; n > target; --n) {
    win32::InterlockedDecrement(&m_hostUserCount);
    if (Release() == 0) return;  // that was the last reference
  }
}

int32_t AddHostReference(MotionObject* object) {
  win32::InterlockedIncrement(&object->m_hostUserCount);
  return win32::InterlockedExchangeAdd(&object->m_referenceCount, 1);
}

void ReleaseHostReference(MotionObject* object) {
  win32::InterlockedDecrement(&object->m_hostUserCount);
  object->Release();
}

}  // namespace motion
