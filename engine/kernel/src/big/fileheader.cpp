/*
 * Decodes the fixed-size header in front of a stored resource and, when wanted, the table of
 * references that lies behind the payload. Read fills the fields, tests the declared sizes against
 * the stream and then runs ReadRefTable, unless references are skipped. A later ReadRefTable
 * depends on the start position, payload size and count that Read left behind. Check compares the
 * decoded type and version with ResourceTypeTable, and a failed Read leaves a header that Check
 * reports as kEmpty.
 */
#include "kernel/big/fileheader.h"

#include <new>

#include "kernel/big/resourcetypetable.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"

namespace big {

FileHeader::FileHeader(bool skipReferences) : mb_SkipReferences(skipReferences) {}

FileHeader::~FileHeader() { FreeRefTable(); }

void FileHeader::FreeRefTable() {
  delete[] m_RefTable.mp_Entries;
  m_RefTable = RefTable();
}

// There is nothing left to fetch in a cleared header, so its references count as read. The start
// position and the table's storage stay as they are.
void FileHeader::Clear() {
  mu32_TypeKey = mu32_Version = mu32_PayloadSize = mu32_Word3 = mu32_Word0 = 0;
  mu32_RefCount = 0;
  mu16_Half14 = 0;
  mb_ReferencesRead = true;
}

// Sets the count to exactly the one asked for and reallocates only beyond the capacity. With
// capacity 8 and count 3, a request for 5 resets entries 3 and 4 and allocates nothing.
bool FileHeader::GrowRefTable(uint32_t count) {
  if (count <= m_RefTable.mu32_Capacity) {
    for (uint32_t i = m_RefTable.mu32_Count; i < count; ++i) m_RefTable.mp_Entries[i] = Ref();
    m_RefTable.mu32_Count = count;
    return true;
  }
  Ref* entries = new (std::nothrow) Ref[count];  // each an empty reference
  // The old table is still whole here, because it is deleted only after its entries have been
  // copied.
  if (!entries) return false;
  for (uint32_t i = 0; i < m_RefTable.mu32_Count; ++i) entries[i] = m_RefTable.mp_Entries[i];
  delete[] m_RefTable.mp_Entries;
  m_RefTable.mp_Entries = entries;
  m_RefTable.mu32_Count = count;
  m_RefTable.mu32_Capacity = count;
  return true;
}

uint32_t FileHeader::Read(StreamReader& reader) {
  ResourceStream* stream = reader.GetStream();
  // ReadRefTable works out the table's place from this position.
  mu32_StartPosition = stream->Tell();
  uint8_t raw[kSize];
  if (stream->Read(raw, kSize, "big::FileHeader") < kSize) {
    Clear();
    return 0;
  }
  // The header is little-endian whatever the payload's byte order.
  MemoryStream memory(raw, kSize);
  StreamReader header(&memory, false);
  StoredFileHeader stored;
  uint32_t read = header.Read32(&stored.mu32_Word0, "fileHeader.word0");
  read += header.Read32(&stored.mu32_PayloadSize, "fileHeader.payloadSize");
  read += header.Read32(&stored.mu32_RefTableSize, "fileHeader.refSize");
  read += header.Read32(&stored.mu32_Word3, "fileHeader.word3");
  read += header.Read32(&stored.mu32_Word4, "fileHeader.word4");
  read += header.Read32(&stored.mu32_TypeKey, "fileHeader.typeKey");
  read += header.Read32(&stored.mu32_Version, "fileHeader.version");
  read += header.ReadU16(&stored.mu16_Half14, "fileHeader.half14");
  read += header.ReadU16(&stored.mu16_Half15, "fileHeader.half15");
  mu32_TypeKey = stored.mu32_TypeKey;
  mu32_Version = stored.mu32_Version;
  mu32_PayloadSize = stored.mu32_PayloadSize;
  mu32_Word3 = stored.mu32_Word3;
  mu32_Word0 = stored.mu32_Word0;
  mu16_Half14 = stored.mu16_Half14;
  const uint32_t referenceBytes = stored.mu32_RefTableSize;
  // Only whole entries count; leftover bytes are dropped.
  mu32_RefCount = referenceBytes / Ref::kStoredSize;
  mb_ReferencesRead = mu32_RefCount == 0;

  // A header that declares more than the stream holds is malformed: it reads
  // as an empty header, so the loader's check fails.
  const uint64_t end = uint64_t{mu32_StartPosition} + kSize + mu32_PayloadSize +
                       uint64_t{mu32_RefCount} * Ref::kStoredSize;
  // The sum is 64-bit because a 32-bit one could wrap: start 0x20 plus payload 0xFFFFFFF0 would
  // come out as 0x10 and pass.
  if (end > stream->GetSize()) {
    Clear();
    return 0;
  }
  // A zero count is ruled out first, since ReadRefTable returns 0 for an empty table as well as
  // for a failure.
  if (mu32_RefCount != 0 && !mb_SkipReferences && ReadRefTable(reader) == 0) {
    Clear();
    return 0;
  }
  return read;
}

uint32_t FileHeader::ReadRefTable(StreamReader& reader) {
  mb_ReferencesRead = true;
  if (mu32_RefCount == 0) return 0;
  ResourceStream* stream = reader.GetStream();
  // This cannot overflow, as the count came from dividing a 32-bit byte size by the same
  // kStoredSize.
  const uint32_t tableBytes = mu32_RefCount * Ref::kStoredSize;
  const uint64_t tableStart = uint64_t{mu32_StartPosition} + kSize + mu32_PayloadSize;
  if (tableStart + tableBytes > stream->GetSize() || !GrowRefTable(mu32_RefCount)) return 0;
  const uint32_t position = stream->Tell();
  if (!stream->Seek(static_cast<uint32_t>(tableStart))) return 0;
  void* block = mem::GetAllocator()->AllocTemp(tableBytes);
  uint32_t parsed = 0;
  if (block && stream->Read(block, tableBytes, "big::FileHeader refs") == tableBytes) {
    MemoryStream memory(block, tableBytes);
    StreamReader entries(&memory, false);
    for (uint32_t i = 0; i < mu32_RefCount; ++i) {
      Ref& ref = m_RefTable.mp_Entries[i];
      uint32_t object = 0;
      parsed += entries.Read32(&ref.m_Key, "big::RefSerializer(&fileHeader, tmpRef)");
      parsed += entries.Read32(&ref.mu32_State, "ref.state");
      parsed += entries.Read32(&object, "ref.object");
      // The stored third word is kept as it stands for the preloader.
      ref.mp_Object = reinterpret_cast<void*>(static_cast<uintptr_t>(object));
    }
  }
  if (block) mem::GetAllocator()->FreeTemp(block);
  // Goes back even after a failed read, so the caller carries on from where it was, after Read at
  // the payload.
  stream->Seek(position);
  return parsed;
}

uint32_t FileHeader::Check(uint32_t expectedIndex) const {
  if (mu32_PayloadSize == 0 && mu32_RefCount == 0) return kEmpty;
  // Find yields the first row of a key, so a later duplicate never matches: VISU is in rows 44 and
  // 71, and expecting 71 gives kOtherType.
  if (expectedIndex >= ResourceTypeTable::kRowCount || ResourceTypeTable::Find(mu32_TypeKey) != expectedIndex)
    return kOtherType;
  if (mu32_Version > ResourceTypeTable::GetVersion(expectedIndex)) return kVersionTooNew;
  return kValid;
}

}  // namespace big
