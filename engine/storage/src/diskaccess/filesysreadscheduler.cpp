/*
 * Reads files through an OpenFileRegistry for the scheduler that serves requests in arrival order.
 * The position of a request carries both the file's key and the offset, so ReadAt can open, seek,
 * read and close for each chunk without a handle kept between calls.
 */
#include "storage/diskaccess/filesysreadscheduler.h"

namespace big {

FileSysReadScheduler::FileSysReadScheduler(OpenFileRegistry* registry)
    : ArrivalOrderScheduler(new DiskAccess::LinearCostModel(kRate, kFixedTime), kChunkSize), mp_Registry(registry) {}

void FileSysReadScheduler::Submit(const DiskAccess::Request& request, uintptr_t id) {
  DiskAccess::Request stamped = request;
  // ReadAt ignores this number; the cost model uses it to tell submissions apart, counting from 1.
  stamped.m_File = static_cast<uintptr_t>(mi32_Submissions.fetch_add(1) + 1);
  GenericScheduler::Submit(stamped, id);
}

bool FileSysReadScheduler::ReadAt(void* destination, uint64_t length, uintptr_t, uint64_t position) {
  // Position 0x0000000500000100 means key 5, offset 0x100.
  const Key key = static_cast<Key>(position >> 32);
  const uint32_t offset = static_cast<uint32_t>(position);
  uint32_t openId = 0;
  if (!mp_Registry->Open(key, &openId, kOpenRead, kShareRead)) return false;
  bool ok = offset == 0 || mp_Registry->Seek(openId, offset, 0);
  ok = ok && mp_Registry->Read(openId, destination, length) == length;
  mp_Registry->Close(openId);
  return ok;
}

bool FileSysRequestSource::Describe(uint64_t size, FileSysReadScheduler** scheduler, DiskAccess::Request* header) const {
  *scheduler = mp_Scheduler;
  // Class -1 makes ArrivalOrderScheduler queue the request.
  header->mi32_Class = -1;
  header->mp_Complete = nullptr;
  header->mu64_Size = size;
  return true;
}

Tollix::String& FileNameOf(const Key* key, Tollix::String& name) {
  if (!g_pInterface) {
    name.Assign("");
    return name;
  }
  return g_pInterface->GetFileName(key, name);
}

}  // namespace big
