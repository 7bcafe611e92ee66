/*
 * Holds SoundHeaders.bin in one memory block and finds records in it by key. The file is a 32-bit
 * count followed by records of key, byte count and bytes. Load reads it whole, Index builds a
 * table of pointers into the block and a map from key to table index, and Find uses both. Unload
 * frees block, table and map together, since the table is useless without the block.
 */
#include "slib/soundheaders.h"

#include <cstring>

#include "kernel/app/options.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/platform/format.h"
#include "kernel/platform/sysfile.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace slib {

namespace {

constexpr uint32_t kPathSize = 1024;
constexpr uint32_t kRecordHead = 8;  // key and byte count

// Assembled byte by byte, low byte first, so p needs no alignment: 01 02 00 00 gives 513.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void SoundHeaders::Unload() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (allocator) {
    allocator->Free(m_pEntries);
    allocator->Free(m_pImage);
  }
  m_pEntries = nullptr;
  m_pImage = nullptr;
  m_ImageSize = 0;
  m_EntryCount = 0;
  m_KeyMap.Free();
}

void SoundHeaders::Load(const char* folder) {
  if (!folder) folder = app::g_Options.m_BigName;
  char path[kPathSize];
  if (Str_FormatN(path, sizeof(path), kPathSize - 1, "%s\\%s", folder, "SoundHeaders.bin") < 0) return;
  win32::HANDLE file = SYS_OpenFileRead(path);
  if (file == win32::INVALID_HANDLE_VALUE || !file) return;
  win32::DWORD high = 0;
  const win32::DWORD size = win32::GetFileSize(file, &high);
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // Sizes and offsets of the file are 32-bit: a larger file is not ours.
  if (high == 0 && size > 0 && allocator) {
    // The former contents go only once a new file is open and has a usable size; a missing file
    // leaves them in place.
    Unload();
    m_pImage = static_cast<uint8_t*>(allocator->Alloc(size));
    m_ImageSize = m_pImage ? size : 0;
    const bool read = m_pImage && SYS_SeekFile(file, 0, 0, 1) == 0 && SYS_ReadFile(file, m_pImage, size);
    if (!read || !Index(size)) Unload();
  }
  win32::CloseHandle(file);
}

bool SoundHeaders::Index(uint32_t imageSize) {
  if (imageSize < 4) return true;  // no count: nothing to find
  const uint32_t count = ReadU32(m_pImage);
  // Every record needs its head: the file cannot hold more than this.
  const uint32_t fits = (imageSize - 4) / kRecordHead;
  // A 28-byte file claiming 1000 records gets (28 - 4) / 8 = 3 entries at most.
  const uint32_t entries = count < fits ? count : fits;
  if (entries == 0) return true;
  m_pEntries = static_cast<Entry*>(mem::GetAllocator()->Alloc(sizeof(Entry) * entries));
  if (!m_pEntries) return false;
  std::memset(m_pEntries, 0, sizeof(Entry) * entries);
  if (!m_KeyMap.Init(sizeof(uint32_t), 256, false)) return false;
  uint32_t offset = 4;
  for (uint32_t i = 0; i < entries; ++i) {
    // Offset never passes imageSize, so these subtractions cannot wrap.
    if (imageSize - offset < kRecordHead) break;
    const uint32_t key = ReadU32(m_pImage + offset);
    const uint32_t bytes = ReadU32(m_pImage + offset + 4);
    offset += kRecordHead;
    if (bytes > imageSize - offset) break;  // runs past the end of the file
    m_pEntries[i] = {m_pImage + offset, bytes};
    offset += bytes;
    // A later record of the same key replaces the earlier one.
    if (!m_KeyMap.Insert(key, &i)) return false;
    // Counted only once indexed, so a file cut short keeps the records before the break.
    m_EntryCount = i + 1;
  }
  return true;
}

bool SoundHeaders::Find(big::Key key, const uint8_t** bytes, uint32_t* size) {
  if (!m_pImage) {
    if (!m_LoadOnFirstUse) return false;
    // Cleared before loading, so a missing file is not looked for again at every lookup.
    m_LoadOnFirstUse = false;
    Load(nullptr);
    if (!m_pImage) return false;
  }
  const uint32_t* index = static_cast<const uint32_t*>(m_KeyMap.Find(key, nullptr));
  if (!index || *index >= m_EntryCount) return false;
  const Entry& e = m_pEntries[*index];
  // An empty record counts as not found.
  if (e.size == 0 || !e.bytes) return false;
  if (bytes) *bytes = e.bytes;
  if (size) *size = e.size;
  return true;
}

}  // namespace slib
