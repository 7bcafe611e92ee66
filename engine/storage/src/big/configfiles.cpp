/*
 * Gives configuration readers two kinds of file on top of the open-file registry. ConfigStreamFile
 * opens its file at once and passes each read and seek on to the registry. ConfigBufferedFile
 * keeps the beginning of the file in memory, opens it when bytes are first missing, and lets Fill
 * extend that buffer as reads move forward.
 */
#include "storage/big/configfiles.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace big {

ConfigStreamFile::ConfigStreamFile(OpenFileRegistry* registry, Key key) : mp_Registry(registry) {
  const uint64_t size = registry->GetFileSize(key);
  // Stream positions are 32-bit: a file of 4 GiB or more stays closed.
  if (size >= 0xFFFFFFFFull) return;
  if (!registry->Open(key, &mu32_OpenId, kOpenRead, kShareRead)) {
    // Zero marks the file as not open, so the destructor will not close it.
    mu32_OpenId = 0;
    return;
  }
  mu32_Size = static_cast<uint32_t>(size);
}

ConfigStreamFile::~ConfigStreamFile() {
  if (mu32_OpenId) mp_Registry->Close(mu32_OpenId);
}

uint32_t ConfigStreamFile::Read(void* buffer, uint32_t bytes) {
  if (!IsOpen()) return 0;
  // A null buffer moves the position forward but returns 0, whereas ConfigBufferedFile returns the
  // byte count in that case.
  if (!buffer) {
    mp_Registry->Seek(mu32_OpenId, bytes, 1);
    return 0;
  }
  return static_cast<uint32_t>(mp_Registry->Read(mu32_OpenId, buffer, bytes));
}

bool ConfigStreamFile::Skip(int32_t bytes) { return IsOpen() && mp_Registry->Seek(mu32_OpenId, bytes, 1); }
bool ConfigStreamFile::Seek(uint32_t position) { return IsOpen() && mp_Registry->Seek(mu32_OpenId, position, 0); }

uint32_t ConfigStreamFile::Tell() const {
  return IsOpen() ? static_cast<uint32_t>(mp_Registry->Tell(mu32_OpenId)) : 0;
}

bool ConfigStreamFile::IsAtEnd() const { return IsOpen() && mp_Registry->Tell(mu32_OpenId) == mu32_Size; }

ConfigBufferedFile::ConfigBufferedFile(OpenFileRegistry* registry, Key key, void* staged, uint32_t stagedSize)
    : mp_Registry(registry), m_Key(key) {
  // Takes ownership of the staged block: it is copied and freed here, so it must come from the
  // same allocator and the caller must not use it afterwards.
  if (staged) {
    m_Buffer.assign(static_cast<uint8_t*>(staged), static_cast<uint8_t*>(staged) + stagedSize);
    mem::GetAllocator()->Free(staged);
    mu32_Size = stagedSize;
    mu32_State = 3;
    return;
  }
  if (!registry->HasKey(key)) return;
  const uint64_t size = registry->GetFileSize(key);
  if (size >= 0xFFFFFFFFull) return;  // stream positions are 32-bit
  mu32_Size = static_cast<uint32_t>(size);
  mu32_State = 3;
}

ConfigBufferedFile::~ConfigBufferedFile() {
  if (mu32_OpenId) mp_Registry->Close(mu32_OpenId);
}

// m_Buffer always holds the file from offset 0 without gaps. The target is rounded up to a
// multiple of kStep, then limited to the file size, so small reads do not each reach the registry.
bool ConfigBufferedFile::Fill(uint64_t end) {
  if (end <= m_Buffer.size()) return true;
  if (!mu32_OpenId && !mp_Registry->Open(m_Key, &mu32_OpenId, kOpenRead, kShareRead)) {
    mu32_OpenId = 0;
    return false;
  }
  uint64_t target = (end + kStep - 1) / kStep * kStep;
  if (target > mu32_Size) target = mu32_Size;
  const size_t held = m_Buffer.size();
  m_Buffer.resize(target);
  mp_Registry->Seek(mu32_OpenId, static_cast<int64_t>(held), 0);
  const uint64_t got = mp_Registry->Read(mu32_OpenId, m_Buffer.data() + held, target - held);
  // Shrinks to what really arrived, so a short read never leaves filler bytes counted as file
  // data.
  m_Buffer.resize(held + got);
  return m_Buffer.size() >= end;
}

uint32_t ConfigBufferedFile::Read(void* buffer, uint32_t bytes) {
  if (mu32_State == kFailed) return 0;
  if (!buffer) {
    mu32_Position += bytes;
    return bytes;
  }
  // Skip and Seek do not check their range, so the position may lie past the end. This test also
  // keeps the subtraction below from wrapping.
  if (mu32_Position >= mu32_Size) return 0;
  const uint32_t n = bytes < mu32_Size - mu32_Position ? bytes : mu32_Size - mu32_Position;
  Fill(uint64_t{mu32_Position} + n);
  // Fill may have fallen short, so only bytes actually held are copied and counted.
  const uint32_t held = m_Buffer.size() > mu32_Position ? static_cast<uint32_t>(m_Buffer.size()) - mu32_Position : 0;
  const uint32_t copied = n < held ? n : held;
  if (copied) std::memcpy(buffer, m_Buffer.data() + mu32_Position, copied);
  mu32_Position += copied;
  return copied;
}

bool ConfigBufferedFile::Skip(int32_t bytes) {
  if (mu32_State == kFailed) return false;
  // Unsigned addition also moves backwards: position 10 with -4 gives 6.
  mu32_Position += static_cast<uint32_t>(bytes);
  return true;
}

bool ConfigBufferedFile::Seek(uint32_t position) {
  if (mu32_State == kFailed) return false;
  mu32_Position = position;
  return true;
}

}  // namespace big
