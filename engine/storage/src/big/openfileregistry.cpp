/*
 * Hands out numbered opens on files found through a FileSys and keeps a read position for every
 * open. Open checks a request against the opens already held on the same key, then records it
 * twice: by id for reading and seeking, and by key for the sharing check. Close undoes both
 * records. The public calls take the mutex behind mp_Lock for their whole length, and switching
 * the FileSys drops all opens.
 */
#include "storage/big/openfileregistry.h"

#include "win32/sync.h"

namespace big {

namespace {

bool Reads(uint32_t flags) { return (flags & 1u) != 0; }
bool Writes(uint32_t flags) { return (flags & 6u) != 0; }

// Folds both write bits into bit 1 and keeps the bits from 0x100 up. Flags 0x10004 give 0x10000,
// plus 2 for writing, plus 4 for bit 0x10000, so 0x10006.
uint32_t ModeOf(uint32_t flags) {
  uint32_t mode = flags & 0xFFFFFF00u;
  if (Reads(flags)) mode |= 1u;
  if (Writes(flags)) mode |= 2u;
  if (flags & 0x10000u) mode |= 4u;
  return mode;
}

}  // namespace

OpenFileRegistry::Guard::Guard(win32::HANDLE* lock) : mp_Lock(lock) {
  // A null pointer or null handle means no locking, and the destructor repeats the same test so
  // that it releases only what was waited for.
  if (mp_Lock && *mp_Lock) win32::WaitForSingleObject(*mp_Lock, win32::INFINITE);
}
OpenFileRegistry::Guard::~Guard() {
  if (mp_Lock && *mp_Lock) win32::ReleaseMutex(*mp_Lock);
}

void OpenFileRegistry::ShareRecord::Recompute() {
  mu32_Mode = 0;
  // The AND below needs all ones to start from; a right survives only if every open on the key
  // grants it.
  mu32_Share = m_Entries.empty() ? 0 : 0xFFFFFFFFu;
  for (const ShareEntry& e : m_Entries) {
    mu32_Mode |= e.mu32_Open;
    mu32_Share &= e.mu32_Share;
  }
}

// Sharing must agree both ways: the held opens must allow what the new one does, and the new one
// must allow what they do. With a reader held that shares reading only, a second reader sharing
// reading passes, but a writer fails on kShareWrite.
bool OpenFileRegistry::Passes(const ShareRecord& share, uint32_t openFlags, uint32_t shareFlags) {
  const bool r = Reads(openFlags), w = Writes(openFlags);
  const bool heldR = Reads(share.mu32_Mode), heldW = Writes(share.mu32_Mode);
  if (!(r || w) || !(heldR || heldW)) return false;
  if (r && !(share.mu32_Share & kShareRead)) return false;
  if (w && !(share.mu32_Share & kShareWrite)) return false;
  if (heldR && !(shareFlags & kShareRead)) return false;
  if (heldW && !(shareFlags & kShareWrite)) return false;
  return true;
}

void OpenFileRegistry::SetFileSys(FileSys* fs) {
  Guard guard(mp_Lock);
  // The records hold file handles of the old FileSys, so they go before the new one is set. The id
  // counter runs on.
  m_Opens.clear();
  m_Shares.clear();
  mp_FileSys = fs;
}

bool OpenFileRegistry::Open(Key key, uint32_t* openId, uint32_t openFlags, uint32_t shareFlags) {
  Guard guard(mp_Lock);
  auto share = m_Shares.find(key);
  if (share != m_Shares.end() && !Passes(share->second, openFlags, shareFlags)) return false;
  const uint32_t file = mp_FileSys ? mp_FileSys->FindFile(key) : kInvalidFileHandle;
  if (!mp_FileSys || !mp_FileSys->HasKey(file)) {
    if (openId) *openId = 0;
    return false;
  }
  const uint32_t id = mu32_NextId++;
  m_Opens[id] = OpenRecord{file, 0, ModeOf(openFlags)};
  ShareRecord& record = m_Shares[key];
  // The raw flags are kept here, not ModeOf's result, because Recompute merges them and Passes
  // tests them again.
  record.m_Entries.push_back(ShareEntry{id, openFlags, shareFlags});
  record.Recompute();
  if (openId) *openId = id;
  return true;
}

void OpenFileRegistry::Close(uint32_t openId) {
  Guard guard(mp_Lock);
  auto it = m_Opens.find(openId);
  if (it == m_Opens.end() || !mp_FileSys) return;
  // The open record holds only the file handle, so the key for the share record is asked back from
  // the FileSys.
  Key key = InvalidKey;
  mp_FileSys->GetKey(&key, it->second.mu32_File);
  auto share = m_Shares.find(key);
  if (share != m_Shares.end()) {
    auto& entries = share->second.m_Entries;
    for (auto e = entries.begin(); e != entries.end(); ++e) {
      if (e->mu32_OpenId == openId) {
        entries.erase(e);
        break;
      }
    }
    share->second.Recompute();
    // An empty record would make Passes refuse the next Open, so it is removed. The entries
    // reference dies with it.
    if (entries.empty()) m_Shares.erase(share);
  }
  m_Opens.erase(it);
}

uint64_t OpenFileRegistry::Read(uint32_t openId, void* destination, uint64_t length) {
  Guard guard(mp_Lock);
  auto it = m_Opens.find(openId);
  if (it == m_Opens.end() || !mp_FileSys || !(it->second.mu32_Mode & 1u)) return 0;
  OpenRecord& r = it->second;
  const uint64_t size = mp_FileSys->GetFileSize(r.mu32_File);
  if (r.mu64_Position >= size) return 0;
  // Comparing with the bytes left avoids overflow in position plus length. With size 100, position
  // 90 and length 20 the end is 100, so 10 bytes are read.
  const uint64_t end = length < size - r.mu64_Position ? r.mu64_Position + length : size;
  const uint64_t n = mp_FileSys->Read(r.mu32_File, r.mu64_Position, destination, end - r.mu64_Position);
  r.mu64_Position += n;
  return n;
}

// Origin 1 counts from the current position, 2 from the end, and other values from the start. A
// target past the end is accepted, and Read then returns 0. A refused seek also rewinds to 0.
bool OpenFileRegistry::Seek(uint32_t openId, int64_t offset, uint32_t origin) {
  Guard guard(mp_Lock);
  auto it = m_Opens.find(openId);
  if (it == m_Opens.end() || !mp_FileSys) return false;
  OpenRecord& r = it->second;
  // Positions are 64-bit; a sum that would overflow is refused as negative.
  int64_t base = 0;
  if (origin == 1) base = static_cast<int64_t>(r.mu64_Position);
  if (origin == 2) base = static_cast<int64_t>(mp_FileSys->GetFileSize(r.mu32_File));
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    r.mu64_Position = 0;
    return false;
  }
  r.mu64_Position = static_cast<uint64_t>(target);
  return true;
}

uint64_t OpenFileRegistry::Tell(uint32_t openId) {
  Guard guard(mp_Lock);
  auto it = m_Opens.find(openId);
  return it == m_Opens.end() ? 0 : it->second.mu64_Position;
}

uint64_t OpenFileRegistry::GetFileSize(Key key) {
  Guard guard(mp_Lock);
  return mp_FileSys ? mp_FileSys->GetFileSize(mp_FileSys->FindFile(key)) : 0;
}

bool OpenFileRegistry::GetFileName(Key key, char* destination) {
  Guard guard(mp_Lock);
  if (!mp_FileSys || !mp_FileSys->HasKey(key)) {
    if (destination) *destination = 0;
    return false;
  }
  return mp_FileSys->GetFileName(mp_FileSys->FindFile(key), destination);
}

bool OpenFileRegistry::HasKey(Key key) {
  Guard guard(mp_Lock);
  return mp_FileSys && mp_FileSys->HasKey(key);
}

// The result is preset to InvalidKey, which is what the caller gets while no FileSys is set; out
// must not be null.
Key* OpenFileRegistry::GetRootKey(Key* out) {
  Guard guard(mp_Lock);
  *out = InvalidKey;
  return mp_FileSys ? mp_FileSys->GetRootKey(out) : out;
}

}  // namespace big
